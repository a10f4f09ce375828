#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/folders.h"

namespace vantorel::platform {
namespace {

// Asks for no field at all: the system marks a mount's root whatever is asked, and a FUSE mount
// answers a call asking for nothing even to a user it refuses everything else (another user's
// mount made without allow_other refuses root too).
bool statx_mount_root(int dir_fd, const char* path, int flags) {
    struct statx ext {};
    return ::statx(dir_fd, path, flags, 0, &ext) == 0 &&
           (ext.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (ext.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

}  // namespace

std::expected<UniqueFd, int> open_folder_without_links(const std::string& path) {
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    open_how how{};
    how.flags = kFlags;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // Kernels before 5.6, or a sandbox that filters the call, fall back to the walk.
    if (errno != ENOSYS && errno != EPERM) return std::unexpected(errno);

    return open_folder_walking(path, kFlags);
}

bool is_mount_root(int fd) {
    return statx_mount_root(fd, "", AT_EMPTY_PATH);
}

std::expected<FolderIdentity, int> folder_identity(int fd) {
    struct statx ext {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO, &ext) != 0) return std::unexpected(errno);
    return FolderIdentity{
        .device = makedev(ext.stx_dev_major, ext.stx_dev_minor),
        .inode = static_cast<ino_t>(ext.stx_ino),
        .mount_root = (ext.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                      (ext.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0,
    };
}

bool is_mount_root_at(int dir_fd, const char* name) {
    return statx_mount_root(dir_fd, name, AT_SYMLINK_NOFOLLOW);
}

bool is_mount_root_path(const std::string& path) {
    return statx_mount_root(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW);
}

bool is_known_not_mount_root(int fd) {
    struct statx ext {};
    return ::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &ext) == 0 &&
           (ext.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (ext.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0;
}

int change_mode_of_open(int fd, mode_t mode) {
    if (::fchmod(fd, mode) == 0) return 0;
    if (errno != EBADF) return errno;
    // A descriptor opened with O_PATH takes no fchmod; its link in /proc names the very file it
    // holds, so the change cannot land anywhere else.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::chmod(self.c_str(), mode) == 0 ? 0 : errno;
}

bool is_volume_root_at(int dir_fd, const std::string& name, dev_t above_device) {
    struct statx ext {};
    if (::statx(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &ext) != 0) return false;
    // Only a folder is judged by its device too: a file of an overlay may report the device
    // of the layer it comes from.
    if (S_ISDIR(ext.stx_mode) && makedev(ext.stx_dev_major, ext.stx_dev_minor) != above_device)
        return true;
    return (ext.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (ext.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

std::optional<MountPlace> mount_place(int dir_fd, const char* name) {
    struct statx ext {};
    unsigned mask = STATX_INO;
#ifdef STATX_MNT_ID
    mask |= STATX_MNT_ID;
#endif
    if (::statx(dir_fd, name, name[0] == '\0' ? AT_EMPTY_PATH : 0, mask, &ext) != 0)
        return std::nullopt;
    MountPlace out;
    out.device = makedev(ext.stx_dev_major, ext.stx_dev_minor);
#ifdef STATX_MNT_ID
    if ((ext.stx_mask & STATX_MNT_ID) != 0) out.mount = ext.stx_mnt_id;
#endif
    return out;
}

}  // namespace vantorel::platform
