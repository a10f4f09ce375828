#include "fsutil/guard.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "base/paths.h"
#include "base/text.h"
#include "platform/env.h"

namespace vantorel::fsutil {
namespace {

std::optional<std::string> resolve(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
}

std::optional<std::string> resolve_temp() {
    auto resolved = resolve(platform::temp_dir());
    if (!resolved) return std::nullopt;
    return normalize_path(*resolved);
}

std::string resolve_home(std::string_view home) {
    if (home.empty()) return std::string(platform::kNoHome);
    const std::string given(home);
    auto resolved = resolve(given);
    return normalize_path(resolved ? *resolved : given);
}

// A table entry written with a leading "~" names a place in the home folder.
std::string expand_home(std::string_view entry, std::string_view home) {
    if (entry.empty() || entry.front() != '~') return std::string(entry);
    return normalize_path(join_path(home, entry.substr(1)));
}

bool equals_any(std::string_view path, std::span<const std::string_view> table,
                std::string_view home) {
    for (const std::string_view entry : table)
        if (path == expand_home(entry, home)) return true;
    return false;
}

bool under_any(std::string_view path, std::span<const std::string_view> table) {
    for (const std::string_view entry : table)
        if (is_under_normalized(path, entry)) return true;
    return false;
}

bool equals_home_name(std::string_view path, std::string_view home,
                      std::span<const std::string_view> names) {
    for (const std::string_view name : names)
        if (path == (name.empty() ? std::string(home) : normalize_path(join_path(home, name))))
            return true;
    return false;
}

std::string parent_of(std::string_view normalized) {
    const std::size_t slash = normalized.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(normalized.substr(0, slash));
}

CommandError protected_error(std::string_view given) {
    return {CommandErrorKind::ProtectedPath,
            fmt::format("{} is protected and was left untouched", lossy_utf8(given))};
}

// True when `candidate` is the root folder of another mounted volume: a directory (its final
// link not followed) whose device differs from its parent's, or one the kernel marks as the
// root of a mount (which also catches bind mounts of the same device). A failing status call
// answers false; the removal itself then reports a missing item.
bool is_mount_point(const std::string& candidate, const std::string& parent) {
    struct stat own {};
    struct stat above {};
    if (::lstat(candidate.c_str(), &own) != 0) return false;
    if (::stat(parent.c_str(), &above) != 0) return false;
    if (!S_ISDIR(own.st_mode)) return false;
    if (own.st_dev != above.st_dev) return true;
#if defined(__linux__) && defined(STATX_ATTR_MOUNT_ROOT)
    struct statx ext {};
    if (::statx(AT_FDCWD, candidate.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &ext) == 0 &&
        (ext.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
        (ext.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
        return true;
#endif
    return false;
}

}  // namespace

PlatformRows platform_rows() {
#if defined(__linux__)
    return {kLinuxProtectedPaths, kLinuxProtectedSubtrees, kLinuxProtectedParents,
            kLinuxProtectedHomeNames, kLinuxProtectedHomeSubtrees};
#else
    return {};
#endif
}

SafetyContext SafetyContext::current() {
    return {resolve_home(platform::home_or_no_home()), resolve_temp()};
}

SafetyContext SafetyContext::for_home(std::string_view home) {
    return {resolve_home(home), resolve_temp()};
}

SafetyContext SafetyContext::for_home_2(std::string_view home) {
    return for_home(home);
}

bool is_photos_library_path(std::string_view path) {
    const std::string_view name = last_name(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    constexpr std::string_view kExtension = "photoslibrary";
    if (ext.size() != kExtension.size()) return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kExtension[i]) return false;
    }
    return true;
}

bool is_under_any(std::string_view path, std::string_view home,
                  std::span<const std::string_view> names) {
    const std::string normalized = normalize_path(path);
    const std::string home_normalized = normalize_path(home);
    for (const std::string_view name : names)
        if (is_under_normalized(normalized, normalize_path(join_path(home_normalized, name))))
            return true;
    return false;
}

bool is_protected_path(const SafetyContext& context, std::string_view path, RemovalScope scope) {
    const std::string p = normalize_path(path);
    const std::string home = normalize_path(context.home);
    const std::optional<std::string> temp =
        context.temp ? std::optional<std::string>(normalize_path(*context.temp)) : std::nullopt;
    const PlatformRows platform = platform_rows();

    // 1. Vital locations, exactly.
    if (equals_any(p, kProtectedPaths, home) || equals_any(p, platform.exact, home)) return true;
    // 2. The temporary folder itself.
    if (temp && p == *temp) return true;
    // 3. System subtrees, except what lives under /usr/local or the temporary folder.
    const bool exempt =
        is_under_normalized(p, "/usr/local") || (temp && is_under_normalized(p, *temp));
    if (!exempt && (under_any(p, kProtectedSubtrees) || under_any(p, platform.subtrees)))
        return true;
    // 4. Direct children of /Library, ~/Library and /Users (and the platform's own).
    if (p != "/") {
        const std::string parent = parent_of(p);
        if (equals_any(parent, kProtectedParents, home) ||
            equals_any(parent, platform.parents, home))
            return true;
    }
    // 5. The home folder itself and its vital folders.
    if (equals_home_name(p, home, kProtectedHomeNames) ||
        equals_home_name(p, home, platform.home_names))
        return true;
    // 6. Secrets and personal data in the home folder, with everything under them.
    if (is_under_any(p, home, kProtectedHomeSubtrees) ||
        is_under_any(p, home, platform.home_subtrees))
        return true;
    // 7. Cloud storage, unless the user chose the items.
    if (scope == RemovalScope::Automated && is_under_any(p, home, kCloudStorageNames)) return true;
    // 8. Nothing inside a Photos library, whatever the scope.
    const auto parts = path_components(p);
    for (std::size_t k = parts.size(); k-- > 1;)
        if (is_photos_library_path(parts[k - 1])) return true;
    // 9. The library itself only when a whole library is being removed.
    if (scope != RemovalScope::PhotosLibrary && is_photos_library_path(p)) return true;
    return false;
}

Result<void> check_removable(const SafetyContext& context, std::string_view path,
                             RemovalScope scope) {
    // Only absolute, normalised paths that end in a name are judged. A NUL byte would make the
    // system calls below see a shorter path than the one removed later, so it is refused too.
    const auto parts = path_components(path);
    bool valid = !path.empty() && path.front() == '/' && !parts.empty() &&
                 path.find('\0') == std::string_view::npos;
    for (const std::string_view part : parts)
        if (part == "..") valid = false;
    if (!valid)
        return std::unexpected(CommandError::invalid(
            fmt::format("{} is not an absolute, normalised path", lossy_utf8(path))));

    // The parent is resolved through links so that a link cannot carry a protected location
    // past the tables; the last component is judged as itself.
    const std::string normalized = normalize_path(path);
    const std::string parent = parent_of(normalized);
    const std::string name(parts.back());
    const std::string resolved_parent = resolve(parent).value_or(parent);
    const std::string candidate = join_path(resolved_parent, name);

    // Both the resolved candidate and the path as given face the tables.
    if (is_protected_path(context, candidate, scope) ||
        is_protected_path(context, normalized, scope))
        return std::unexpected(protected_error(path));

    // The root folder of another volume is never removed.
    if (is_mount_point(candidate, resolved_parent)) return std::unexpected(protected_error(path));
    return ok();
}

}  // namespace vantorel::fsutil
