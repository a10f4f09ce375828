/*
 * Wraps realpath and stat for string views. Each call copies the view into a NUL-terminated string
 * first, and resolve_parent resolves only the folder above the last name.
 */
#include "platform/resolve.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/paths.h"

namespace vantorel::platform {

std::optional<std::string> resolve_links(std::string_view path) {
    // A NUL inside the view would cut the path short at the C call, so it is refused with EINVAL.
    if (path.empty() || path.find('\0') != std::string_view::npos) {
        errno = path.empty() ? ENOENT : EINVAL;
        return std::nullopt;
    }
    const std::string given(path);
    // realpath given a null buffer allocates its result, which the unique_ptr frees on every
    // return.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(given.c_str(), nullptr),
                                                               &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

std::optional<std::string> resolve_parent(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // "/a/b/" ends in an empty name and is refused here.
    if (name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return std::nullopt;
    }
    auto parent = resolve_links(parent_of(path));
    if (!parent) return std::nullopt;
    return join_path(*parent, name);
}

bool path_exists(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return false;
    const std::string given(path);
    struct stat info {};
    return ::stat(given.c_str(), &info) == 0;
}

}  // namespace vantorel::platform
