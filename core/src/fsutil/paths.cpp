/*
 * Pure string helpers over byte paths, plus one folder listing. path_components is the shared
 * split: normalize_path and last_name build on it (path_display_name goes through last_name), so
 * all of them agree on what a component is. join_path supplies the separator rule that list_dir
 * uses to turn each entry name into a full path. Only list_dir touches the file system.
 */
#include "fsutil/paths.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace vantorel::fsutil {

// The returned views point into the caller's buffer, so `path` must outlive them. Example:
// "a//./b/" gives "a" and "b", and the trailing slash yields an empty piece that is skipped.
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        const std::size_t start = i;
        while (i < path.size() && path[i] != '/') ++i;
        const std::string_view piece = path.substr(start, i - start);
        // An empty piece comes from repeated slashes or from a trailing slash once the scan
        // reaches the end.
        if (piece.empty() || piece == ".") continue;
        parts.push_back(piece);
    }
    return parts;
}

std::string normalize_path(std::string_view path) {
    const bool absolute = !path.empty() && path.front() == '/';
    const auto parts = path_components(path);
    std::string out;
    out.reserve(path.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
        // A leading slash is written only for absolute paths, so "a/./b" becomes "a/b" and
        // "//a//b/" becomes "/a/b".
        if (absolute || k > 0) out.push_back('/');
        out.append(parts[k]);
    }
    // With no components left the result is "/" for absolute input such as "///", and "." for ""
    // or "./.".
    if (out.empty()) out.push_back(absolute ? '/' : '.');
    return out;
}

bool is_under_normalized(std::string_view path, std::string_view folder) {
    // "/" is special-cased because it is the only normalised folder that ends in a slash, so the
    // boundary test below would not apply to it.
    if (folder == "/") return !path.empty() && path.front() == '/';
    if (path.size() < folder.size() || path.substr(0, folder.size()) != folder) return false;
    // The prefix must end on a component boundary: for folder "/usr", "/usr/bin" passes at the
    // slash, while "/usrx" fails because path[4] is 'x'.
    return path.size() == folder.size() || path[folder.size()] == '/';
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    // An empty folder still gets a slash, so joining "" and "x" gives "/x".
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

std::string_view last_name(std::string_view path) {
    const auto parts = path_components(path);
    if (parts.empty() || parts.back() == "..") return {};
    return parts.back();
}

std::string path_display_name(std::string_view path) {
    const std::string_view name = last_name(path);
    return lossy_utf8(name.empty() ? path : name);
}

std::vector<std::string> list_dir(std::string_view folder) {
    std::vector<std::string> entries;
    const std::string dir_path(folder);
    // A NUL byte would cut the C string short and open a different folder, so such a path gives an
    // empty list.
    if (dir_path.find('\0') != std::string::npos) return entries;
    DIR* dir = ::opendir(dir_path.c_str());
    if (dir == nullptr) return entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;  // end of the folder, or a failing read: keep what we have
        const char* name = entry->d_name;
        // Entries are kept in readdir order, unsorted.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        entries.push_back(join_path(dir_path, name));
    }
    ::closedir(dir);
    return entries;
}

}  // namespace vantorel::fsutil
