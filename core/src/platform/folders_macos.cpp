#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folders.h"

namespace vantorel::platform {

std::expected<UniqueFd, int> open_folder_without_links(const std::string& path) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    return open_folder_walking(path, kFlags);
}

// The device comparison of the callers finds every mount here: there are no bind mounts.
bool is_mount_root(int) {
    return false;
}

// Another volume has a device of its own: the callers compare it.
std::expected<FolderIdentity, int> folder_identity(int fd) {
    struct stat own {};
    if (::fstat(fd, &own) != 0) return std::unexpected(errno);
    return FolderIdentity{.device = own.st_dev, .inode = own.st_ino, .mount_root = false};
}

// Only a volume is mounted here, and only on a folder: its device tells it apart.
bool is_mount_root_at(int, const char*) {
    return false;
}

bool is_mount_root_path(const std::string&) {
    return false;
}

// Every volume here is mounted: a folder on another device is never a subvolume.
bool is_known_not_mount_root(int) {
    return false;
}

int change_mode_of_open(int fd, mode_t mode) {
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

bool is_volume_root_at(int dir_fd, const std::string& name, dev_t above_device) {
    struct stat own {};
    if (::fstatat(dir_fd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISDIR(own.st_mode) && own.st_dev != above_device;
}

// No mount ids here, and no bind mounts: the device tells the mount.
std::optional<MountPlace> mount_place(int dir_fd, const char* name) {
    struct stat st {};
    const int looked = name[0] == '\0' ? ::fstat(dir_fd, &st) : ::fstatat(dir_fd, name, &st, 0);
    if (looked != 0) return std::nullopt;
    return MountPlace{std::nullopt, static_cast<std::uint64_t>(st.st_dev)};
}

}  // namespace vantorel::platform
