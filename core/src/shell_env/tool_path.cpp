/*
 * Keeps the captured login-shell PATH in a process-wide set-once cell and builds the tool path
 * from it: captured entries first, then fixed well-known folders with "~/" expanded, each kept
 * once by `same_path`, unless VANTOREL_TOOL_PATH replaces the whole list. `find_tool` and
 * `discover_tools` search that list with `stat`, so what they find can differ before and after the
 * capture has been published.
 */
#include "shell_env/tool_path.h"

#include <sys/stat.h>

#include <array>

#include "base/paths.h"
#include "platform/env.h"

namespace vantorel::shell_env {
namespace {

// Never destroyed: the capture runs on a detached thread that may still publish, and readers
// may still look, while the process exits.
SetOnceCell<std::vector<std::string>>& captured_cell() {
    static auto* const cell = new SetOnceCell<std::vector<std::string>>;
    return *cell;
}

}  // namespace

// The first occurrence is kept, so an earlier entry keeps its precedence; each append scans the
// whole list.
void append_unique(std::vector<std::string>& list, std::string folder) {
    for (const auto& existing : list)
        if (same_path(existing, folder)) return;
    list.push_back(std::move(folder));
}

// Absolute folders only: a relative entry would be searched from whatever the working folder
// happens to be.
std::vector<std::string> split_folders(std::string_view value) {
    std::vector<std::string> folders;
    std::size_t start = 0;
    // The `<=` also handles the piece after the last ':'; for "/a::/b" the pieces are "/a", ""
    // (dropped) and "/b", and the final `start = end + 1` passes the size and ends the loop.
    while (start <= value.size()) {
        std::size_t end = value.find(':', start);
        if (end == std::string_view::npos) end = value.size();
        const std::string_view piece = value.substr(start, end - start);
        if (!piece.empty() && piece.front() == '/') append_unique(folders, std::string(piece));
        start = end + 1;
    }
    return folders;
}

bool publish_captured_path(std::vector<std::string> entries) {
    // Only the first call stores its entries; any later call returns false.
    return captured_cell().set(std::move(entries));
}

const std::vector<std::string>* captured_path() {
    return captured_cell().get();
}

std::vector<std::string> fixed_tool_folders(std::string_view home) {
    // A leading "~/" stands for the home folder.
    constexpr std::array<std::string_view, 16> kFolders{
        "/opt/homebrew/bin", "/opt/homebrew/sbin",
        "/usr/local/bin",    "~/.bun/bin",
        "~/Library/pnpm",    "~/.local/share/pnpm",
        "~/.cargo/bin",      "~/.local/bin",
        "~/.volta/bin",      "~/.deno/bin",
        "~/go/bin",          "~/.pyenv/shims",
        "/usr/bin",          "/bin",
        "/usr/sbin",         "/sbin",
    };
    std::vector<std::string> folders;
    folders.reserve(kFolders.size());
    for (const std::string_view folder : kFolders) {
        // "~/.cargo/bin" becomes `join_path(home, ".cargo/bin")`.
        if (folder.starts_with("~/"))
            folders.push_back(join_path(home, folder.substr(2)));
        else
            folders.emplace_back(folder);
    }
    return folders;
}

std::vector<std::string> compose_tool_path(std::span<const std::string> captured,
                                           std::string_view home) {
    std::vector<std::string> list;
    // Captured entries come first, so they win over a fixed folder naming the same place.
    for (const auto& entry : captured) append_unique(list, entry);
    for (auto& folder : fixed_tool_folders(home)) append_unique(list, std::move(folder));
    return list;
}

std::vector<std::string> tool_path() {
    // An empty value counts as unset; a set one ignores both the captured entries and the fixed
    // folders.
    if (auto fixed = platform::env_var("VANTOREL_TOOL_PATH"); fixed && !fixed->empty())
        return split_folders(*fixed);
    const std::vector<std::string>* captured = captured_path();
    return compose_tool_path(
        captured ? std::span<const std::string>(*captured) : std::span<const std::string>(),
        platform::home_or_no_home());
}

bool is_executable_file(const std::string& path) {
    // A path with an embedded NUL would be cut short by `c_str()`, so it is refused.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    // 0111 is any of the owner, group or other execute bits; `S_ISREG` keeps out folders, which
    // carry those bits too.
    return S_ISREG(status.st_mode) && (status.st_mode & 0111) != 0;
}

std::optional<std::string> find_tool(std::string_view name) {
    if (name.empty()) return std::nullopt;
    // A name with a slash is checked as given, without searching the tool path.
    if (name.find('/') != std::string_view::npos) {
        std::string path(name);
        if (is_executable_file(path)) return path;
        return std::nullopt;
    }
    // The list is rebuilt on each call, and the first folder holding an executable match wins.
    for (const auto& folder : tool_path()) {
        std::string candidate = folder + "/" + std::string(name);
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

ToolMap discover_tools() {
    ToolMap tools;
    for (const char* name : {"xcrun", "pnpm", "brew", "go", "docker"})
        if (auto path = find_tool(name)) tools.emplace(name, std::move(*path));
    return tools;
}

}  // namespace vantorel::shell_env
