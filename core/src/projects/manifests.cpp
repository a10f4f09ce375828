/*
 * Reads a project folder's manifests to name the project and to pick its install commands. The
 * name readers (JSON, a line-by-line TOML section scan, and a pubspec "name:" line) all read
 * through read_text_file, so a file that cannot be read or is not valid UTF-8 gives nothing, and
 * so does a malformed one. project_name tries them in a fixed order, and project_display_name
 * falls back on folder names. js_package_manager looks for lock files from a folder upward,
 * bounded by a root, and venv_restore_command builds on python_install_command.
 */
#include "projects/manifests.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>

#include "base/paths.h"
#include "base/text.h"
#include "json/read.h"
#include "platform/regular_file.h"

namespace vantorel::projects {
namespace {

// The manifests whose presence in a parent folder makes it the owner of a nameless folder.
constexpr std::array<std::string_view, 5> kManifests{"package.json", "Cargo.toml", "pyproject.toml",
                                                     "pubspec.yaml", "composer.json"};

// Lock files by package manager, in the order they are tried within one folder.
struct LockRow {
    std::string_view file;
    JsPackageManager manager;
};
// Within one folder the first row whose file exists wins. A folder holding both pnpm-lock.yaml and
// yarn.lock is therefore Pnpm.
constexpr std::array<LockRow, 5> kLockFiles{{
    {"bun.lock", JsPackageManager::Bun},
    {"bun.lockb", JsPackageManager::Bun},
    {"pnpm-lock.yaml", JsPackageManager::Pnpm},
    {"yarn.lock", JsPackageManager::Yarn},
    {"package-lock.json", JsPackageManager::Npm},
}};
// The project folder and at most this many folders above it hold lock files that count.
constexpr int kLockFolders = 5;

// Python files in the order they decide the install command.
struct PythonRow {
    std::string_view file;
    std::string_view command;
};
// The first file present decides. A folder with both uv.lock and requirements.txt gets "uv sync".
constexpr std::array<PythonRow, 6> kPythonFiles{{
    {"uv.lock", "uv sync"},
    {"poetry.lock", "poetry install"},
    {"Pipfile", "pipenv install"},
    {"requirements.txt", "pip install -r requirements.txt"},
    {"pyproject.toml", "pip install -e ."},
    {"setup.py", "pip install -e ."},
}};

// The next line of `text` from `at` ("\n" ends a line, a "\r" before it is dropped).
std::string_view next_line(std::string_view text, std::size_t& at) {
    // Without a newline the line runs to the end of the text.
    const std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
    // Setting `at` past the end stops the callers' `at <= size` loops. For "a\nb" this gives "a"
    // (at 2), then "b" (at 4 > 3). Text ending in "\n" yields one last empty line.
    at = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

// stat follows symbolic links, so a link to a regular file counts. A path with a NUL would be cut
// short by c_str, so it is refused first.
bool is_file(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return false;
    struct stat status {};
    return ::stat(std::string(path).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::optional<std::string> read_text_file(std::string_view path) {
    auto content = platform::read_regular_file(std::string(path));
    if (!content || !is_valid_utf8(*content)) return std::nullopt;
    return std::move(*content);
}

std::optional<std::string> json_name_field(std::string_view path) {
    const std::optional<std::string> text = read_text_file(path);
    if (!text) return std::nullopt;
    const auto document = json::parse(*text);
    if (!document || document->kind != json::Value::Kind::Object) return std::nullopt;
    // The last "name" counts, as for any reader that keeps one value per member.
    const json::Value* name = nullptr;
    for (const auto& [key, value] : document->members)
        if (key == "name") name = &value;
    // An empty name counts as no name.
    if (name == nullptr || name->kind != json::Value::Kind::String || name->text.empty())
        return std::nullopt;
    return name->text;
}

bool json_has_script(std::string_view path, std::string_view script) {
    const std::optional<std::string> text = read_text_file(path);
    if (!text) return false;
    const auto document = json::parse(*text);
    if (!document || document->kind != json::Value::Kind::Object) return false;
    // The last member of a name counts, as for the package managers' own readers.
    const json::Value* scripts = nullptr;
    for (const auto& [key, value] : document->members)
        if (key == "scripts") scripts = &value;
    if (scripts == nullptr || scripts->kind != json::Value::Kind::Object) return false;
    const json::Value* command = nullptr;
    for (const auto& [key, value] : scripts->members)
        if (key == script) command = &value;
    // A script whose command is empty, or is not a string, counts as absent.
    return command != nullptr && command->kind == json::Value::Kind::String &&
           !command->text.empty();
}

std::optional<std::string> toml_name_field(std::string_view path, std::string_view section,
                                           std::string_view key) {
    const std::optional<std::string> text = read_text_file(path);
    if (!text) return std::nullopt;
    const std::string_view all(*text);
    bool in_section = false;
    for (std::size_t at = 0; at <= all.size();) {
        const std::string_view line = trim_unicode(next_line(all, at));
        // Each header resets in_section, and its inside is trimmed, so "[ package ]" matches
        // "package". "[[bin]]" compares "[bin]" and so never matches a plain section name.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            in_section = trim_unicode(line.substr(1, line.size() - 2)) == section;
            continue;
        }
        if (!in_section) continue;
        const std::size_t equals = line.find('=');
        // Only the text before the first "=" is compared, after trimming, so `name = "x"` matches
        // the key "name".
        if (equals == std::string_view::npos || trim_unicode(line.substr(0, equals)) != key)
            continue;
        // The first line with the key decides, whether or not its value is usable.
        std::string_view value = line.substr(equals + 1);
        // Drops a trailing comment before the quotes are checked.
        if (const std::size_t hash = value.find('#'); hash != std::string_view::npos)
            value = value.substr(0, hash);
        value = trim_unicode(value);
        // Fewer than three characters cannot hold a quote pair around a non-empty value. `""`
        // gives nothing.
        if (value.size() < 3) return std::nullopt;
        const char quote = value.front();
        // Both ends must carry the same quote character. `'demo'` gives demo, and the inside is
        // returned without unescaping.
        if ((quote != '"' && quote != '\'') || value.back() != quote) return std::nullopt;
        return std::string(value.substr(1, value.size() - 2));
    }
    return std::nullopt;
}

std::optional<std::string> pubspec_name(std::string_view path) {
    const std::optional<std::string> text = read_text_file(path);
    if (!text) return std::nullopt;
    const std::string_view all(*text);
    constexpr std::string_view kKey = "name:";
    for (std::size_t at = 0; at <= all.size();) {
        const std::string_view line = next_line(all, at);
        // Only a line beginning with "name:" at its very first column counts, so an indented name
        // under another key is skipped.
        if (line.size() < kKey.size() || !line.starts_with(kKey)) continue;
        std::string_view value = trim_unicode(line.substr(kKey.size()));
        // Any run of single or double quotes is stripped from each end, with no check that they
        // match, so `name: "app"` gives app.
        while (!value.empty() && (value.front() == '\'' || value.front() == '"'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\'' || value.back() == '"'))
            value.remove_suffix(1);
        // The first "name:" line decides. An empty value ends the search instead of trying later
        // lines.
        if (value.empty()) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> project_name(std::string_view folder) {
    // The first reader that gives a name wins, in this order: package.json, Cargo.toml [package],
    // pyproject.toml [project] then [tool.poetry], pubspec.yaml, composer.json.
    if (auto name = json_name_field(join_path(folder, "package.json"))) return name;
    if (auto name = toml_name_field(join_path(folder, "Cargo.toml"), "package", "name"))
        return name;
    const std::string pyproject = join_path(folder, "pyproject.toml");
    if (auto name = toml_name_field(pyproject, "project", "name")) return name;
    if (auto name = toml_name_field(pyproject, "tool.poetry", "name")) return name;
    if (auto name = pubspec_name(join_path(folder, "pubspec.yaml"))) return name;
    return json_name_field(join_path(folder, "composer.json"));
}

std::string project_display_name(std::string_view folder) {
    if (auto name = project_name(folder)) return *std::move(name);
    const std::string own = path_display_name(folder);
    // A folder with no last component has no parent to look at.
    if (last_name(folder).empty()) return own;
    const std::string parent = parent_of(normalize_path(folder));
    // The first manifest found in the parent makes it the owner even when no name can be read from
    // it. The parent's display name then stands in. With /src/app/package.json naming "shop", the
    // folder /src/app/web shows as "shop/" followed by the folder's own display name.
    for (const std::string_view manifest : kManifests) {
        if (!is_file(join_path(parent, manifest))) continue;
        std::optional<std::string> parent_name = project_name(parent);
        return (parent_name ? *parent_name : path_display_name(parent)) + "/" + own;
    }
    return own;
}

JsPackageManager js_package_manager(std::string_view folder, std::string_view root) {
    std::string current = normalize_path(folder);
    const std::string top = normalize_path(root);
    // Examines the folder itself and then up to four parents, five folders in all.
    for (int examined = 0; examined < kLockFolders; ++examined) {
        for (const LockRow& row : kLockFiles)
            if (is_file(join_path(current, row.file))) return row.manager;
        // Nothing above the scan root is examined.
        if (current == top || current == "/" || !is_under_normalized(current, top)) break;
        current = parent_of(current);
    }
    // When no lock file is found, Npm is the default.
    return JsPackageManager::Npm;
}

std::optional<std::string> python_install_command(std::string_view folder) {
    for (const PythonRow& row : kPythonFiles)
        if (is_file(join_path(folder, row.file))) return std::string(row.command);
    return std::nullopt;
}

std::optional<std::string> venv_restore_command(std::string_view folder, std::string_view venv) {
    std::optional<std::string> command = python_install_command(folder);
    // pip alone installs into whichever Python runs it (or is refused by one the system
    // manages): the environment is made again where it was, and the install goes into it.
    if (command && command->starts_with("pip "))
        return fmt::format("python3 -m venv {0} && {0}/bin/{1}", venv, *command);
    return command;
}

}  // namespace vantorel::projects
