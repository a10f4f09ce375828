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

}  // namespace vantorel::platform
