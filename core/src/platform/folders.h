#pragma once

// Opening folders for work relative to a descriptor, and telling mount roots apart, on this
// system.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/fd.h"

namespace vantorel::platform {

/// Opens the absolute folder `path` for *at calls (no read access needed) without following
/// any symbolic link on the way. A link on the way fails (ELOOP or ENOTDIR); any other failure
/// is the system's error number.
[[nodiscard]] std::expected<UniqueFd, int> open_folder_without_links(const std::string& path);

/// The walk behind `open_folder_without_links`: from "/", one component at a time, each opened
/// with `flags` | O_NOFOLLOW. For the per-system files, where the system has no faster way.
[[nodiscard]] std::expected<UniqueFd, int> open_folder_walking(const std::string& path, int flags);

/// True when the system marks the open folder `fd` as the root of a mount, which also catches
/// a bind mount of a folder of the same device. False when it cannot tell.
[[nodiscard]] bool is_mount_root(int fd);

/// What the open folder `fd` is: its device and inode, and whether it is the root of a mount
/// (as `is_mount_root`). One status call; the errno when it fails.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool mount_root = false;
};
[[nodiscard]] std::expected<FolderIdentity, int> folder_identity(int fd);

/// The same for `path`, its final link not followed. False when the status call fails.
[[nodiscard]] bool is_mount_root_path(const std::string& path);

/// Where a file lies: the mount showing it (by the mount's id, where the system gives one) and
/// its device.
struct MountPlace {
    std::optional<std::uint64_t> mount;
    std::uint64_t device = 0;
};

/// The place of the entry `name` of the folder `dir_fd` (AT_FDCWD with a path; "" for the open
/// folder itself), links followed. Nothing when it cannot be examined (errno says why).
[[nodiscard]] std::optional<MountPlace> mount_place(int dir_fd, const char* name);

/// True when the entry `name` of the open folder `dir_fd`, its final link not followed, is the
/// root of a mount: a volume, or a file or folder bound over it from another place. False when
/// the system cannot tell.
[[nodiscard]] bool is_mount_root_at(int dir_fd, const char* name);

/// True when the entry `name` of the folder open as `dir_fd` (AT_FDCWD with a whole path in
/// `name`), its final link not followed, is the root of a mount: a folder whose device is not
/// `above_device`, or any entry (a file bound over it too) the system marks as a mount's root.
/// One status call. False when it cannot be examined.
[[nodiscard]] bool is_volume_root_at(int dir_fd, const std::string& name, dev_t above_device);

/// True when the system says that the open folder `fd` (O_PATH will do) is not the root of a
/// mount. A folder whose device is not its parent's and that is no mount root is a subvolume of
/// the parent's file system (a btrfs subvolume). False when it is a mount root or the system
/// cannot tell.
[[nodiscard]] bool is_known_not_mount_root(int fd);

/// Sets the mode of the open file `fd` (O_PATH will do: the file it holds, never one a link
/// points to) to `mode`. 0 or the system's error number.
[[nodiscard]] int change_mode_of_open(int fd, mode_t mode);

}  // namespace vantorel::platform
