/*
 * Splits paths into components and rebuilds them, all as text with no file-system access.
 * path_components is the base that normalize_path, lexically_normal_path, same_path and last_name
 * build on, and join_components writes a component list back out, with a leading slash for
 * absolute paths. The views it returns point into the caller's string, so that string must outlive
 * them.
 */
#include "base/paths.h"

#include "base/text.h"

namespace vantorel {

std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        const std::size_t start = i;
        while (i < path.size() && path[i] != '/') ++i;
        const std::string_view piece = path.substr(start, i - start);
        if (piece.empty() || piece == ".") continue;
        parts.push_back(piece);
    }
    return parts;
}

namespace {

// "/" followed by `parts` joined with "/" for an absolute path, the parts joined with "/" for
// a relative one ("." when there are none).
std::string join_components(bool absolute, const std::vector<std::string_view>& parts,
                            std::size_t reserve) {
    std::string out;
    out.reserve(reserve);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        // A slash goes before every part of an absolute path but only between the parts of a
        // relative one, so {"a","b"} gives "/a/b" or "a/b".
        if (absolute || k > 0) out.push_back('/');
        out.append(parts[k]);
    }
    if (out.empty()) out.push_back(absolute ? '/' : '.');
    return out;
}

}  // namespace

std::string normalize_path(std::string_view path) {
    const bool absolute = !path.empty() && path.front() == '/';
    return join_components(absolute, path_components(path), path.size());
}

std::string lexically_normal_path(std::string_view path) {
    std::vector<std::string_view> kept;
    for (const std::string_view part : path_components(path)) {
        if (part != "..") {
            kept.push_back(part);
        } else if (!kept.empty()) {
            kept.pop_back();
        }
    }
    return join_components(!path.empty() && path.front() == '/', kept, path.size());
}

bool same_path(std::string_view a, std::string_view b) {
    return normalize_path(a) == normalize_path(b);
}

bool is_under_normalized(std::string_view path, std::string_view folder) {
    // Every absolute path lies under the root; the prefix test below would reject it, since "/usr"
    // has 'u', not '/', after the one-byte folder "/".
    if (folder == "/") return !path.empty() && path.front() == '/';
    if (path.size() < folder.size() || path.substr(0, folder.size()) != folder) return false;
    // A whole-component check: "/usrx" shares the prefix "/usr", but its next byte is 'x', so it
    // is not under "/usr".
    return path.size() == folder.size() || path[folder.size()] == '/';
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

std::string parent_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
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

}  // namespace vantorel
