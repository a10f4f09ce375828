#include "platform/containment.h"

#include <sys/stat.h>

#include "base/paths.h"

namespace vantorel::platform {

bool folder_inside(const std::string& inner, const std::string& outer) {
    struct stat target {};
    if (::stat(outer.c_str(), &target) != 0) return false;
    // `inner` or a folder above it is `outer` itself.
    for (std::string path = inner;; path = parent_of(path)) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && st.st_dev == target.st_dev &&
            st.st_ino == target.st_ino)
            return true;
        if (path == "/" || path.empty() || path == ".") break;
    }
    return bound_inside(inner, outer);
}

bool has_mount_inside(const std::string& folder, std::uint64_t device, std::uint64_t inode) {
    for (const MountEntry& mount : mount_table()) {
        if (mount.point == folder || mount.point == "/") continue;
        if (is_under_normalized(mount.point, folder)) return true;
        // A point in a folder above this one (such as /proc in /) lies beside it.
        const std::string holder = parent_of(mount.point);
        if (is_under_normalized(folder, holder)) continue;
        // Reached at another place: walk up from the folder the point lies in while the way
        // stays on the folder's device. The highest mount inside a folder lies in a folder of
        // the folder's own device, so a mount whose way up leaves that device first is either
        // outside or below another mount inside, which is found on its own.
        for (std::string path = holder;; path = parent_of(path)) {
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != device)
                break;
            if (static_cast<std::uint64_t>(st.st_ino) == inode) return true;
            if (path == "/" || path.empty() || path == ".") break;
        }
    }
    return false;
}

}  // namespace vantorel::platform
