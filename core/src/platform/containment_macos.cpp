#include <sys/mount.h>
#include <sys/param.h>
#include <sys/stat.h>

#include "platform/containment.h"

namespace vantorel::platform {

std::vector<MountEntry> mount_table() {
    std::vector<MountEntry> mounts;
    struct statfs* table = nullptr;
    const int count = ::getmntinfo(&table, MNT_NOWAIT);
    for (int i = 0; i < count; ++i) {
        struct stat st {};
        if (::stat(table[i].f_mntonname, &st) != 0) continue;
        // Every file system is shown whole, at one place.
        mounts.push_back({static_cast<std::uint64_t>(st.st_dev), "/", table[i].f_mntonname});
    }
    return mounts;
}

// No folder is mounted at a second place here: the folders above one are all there is.
bool bound_inside(const std::string&, const std::string&) {
    return false;
}

}  // namespace vantorel::platform
