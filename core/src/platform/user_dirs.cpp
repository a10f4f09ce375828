#include "platform/user_dirs.h"

#include "base/paths.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/regular_file.h"

namespace vantorel::platform {
namespace {

constexpr std::string_view kPrefix = "XDG_";
constexpr std::string_view kSuffix = "_DIR";
constexpr std::string_view kHomeVariable = "$HOME";

// The value between the double quotes of `text`, which must begin with one, with `\` escapes
// undone; nothing when the closing quote is missing or something other than blanks or a
// comment follows it.
std::optional<std::string> quoted_value(std::string_view text) {
    if (text.empty() || text.front() != '"') return std::nullopt;
    std::string value;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            value.push_back(text[++i]);
        } else if (c == '"') {
            const std::string_view rest = trim_ascii(text.substr(i + 1));
            if (!rest.empty() && rest.front() != '#') return std::nullopt;
            return value;
        } else {
            value.push_back(c);
        }
    }
    return std::nullopt;
}

std::optional<UserDir> parse_line(std::string_view line, std::string_view home) {
    line = trim_ascii(line);
    if (!line.starts_with(kPrefix)) return std::nullopt;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view variable = trim_ascii(line.substr(0, equals));
    if (!variable.ends_with(kSuffix) || variable.size() <= kPrefix.size() + kSuffix.size())
        return std::nullopt;
    const auto value = quoted_value(trim_ascii(line.substr(equals + 1)));
    if (!value) return std::nullopt;

    // Normalised by the text, "." and ".." included, as the folder is written: every path
    // handed out below it is then one the guard can judge.
    std::string path;
    if (*value == kHomeVariable || value->starts_with(std::string(kHomeVariable) + "/")) {
        path = lexically_normal_path(
            join_path(home, std::string_view(*value).substr(kHomeVariable.size())));
    } else if (!value->empty() && value->front() == '/') {
        path = lexically_normal_path(*value);
    } else {
        return std::nullopt;
    }
    // A folder set to the home folder itself ("$HOME", "$HOME/", "$HOME/x/..") is turned off.
    if (path == lexically_normal_path(home)) return std::nullopt;
    const std::string_view key =
        variable.substr(kPrefix.size(), variable.size() - kPrefix.size() - kSuffix.size());
    return UserDir{std::string(key), std::move(path)};
}

}  // namespace

std::vector<UserDir> parse_user_dirs(std::string_view text, std::string_view home) {
    std::vector<UserDir> dirs;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (auto dir = parse_line(text.substr(start, end - start), home))
            dirs.push_back(std::move(*dir));
        start = end + 1;
    }
    return dirs;
}

std::string user_dirs_file() {
    return join_path(xdg_config_home(), "user-dirs.dirs");
}

std::optional<std::vector<UserDir>> read_user_dirs(std::string_view home) {
    const auto text = read_regular_file(user_dirs_file());
    if (!text) return std::nullopt;
    return parse_user_dirs(*text, home);
}

std::optional<std::string> user_dir(std::span<const UserDir> dirs, std::string_view key) {
    std::optional<std::string> found;
    for (const UserDir& dir : dirs)
        if (dir.key == key) found = dir.path;
    return found;
}

}  // namespace vantorel::platform
