#include <sys/mount.h>
#include <sys/param.h>
#include <sys/stat.h>

#include "platform/containment.h"

namespace vantorel::platform {

std::optional<std::vector<MountEntry>> mount_table() {
    std::vector<MountEntry> mounts;
    struct statfs* table = nullptr;
    const int count = ::getmntinfo(&table, MNT_NOWAIT);
    if (count <= 0) return std::nullopt;
    for (int i = 0; i < count; ++i) {
        struct stat st {};
        if (::stat(table[i].f_mntonname, &st) != 0) continue;
        // Every file system is shown whole, at one place.
        mounts.push_back({static_cast<std::uint64_t>(st.st_dev), "/", table[i].f_mntonname});
    }
    return mounts;
}

// The system marks no change on its table: it is read anew for every question.
UniqueFd open_mount_table() {
    return UniqueFd();
}

std::optional<std::vector<MountEntry>> read_mount_table(int) {
    return mount_table();
}

bool mount_table_changed(int) {
    return true;
}

// No folder is mounted at a second place here: the folders above one are all there is.
bool bound_inside(const std::string&, const std::string&) {
    return false;
}

}  // namespace vantorel::platform
