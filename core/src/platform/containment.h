#pragma once

// Whether one folder lies inside another as the file system sees it, not as two path texts
// compare: a folder reached through another mount of the same file system is still the folder.

#include <cstdint>
#include <string>
#include <vector>

namespace vantorel::platform {

/// One mounted file system as this process sees it.
struct MountEntry {
    /// The device number of the file system.
    std::uint64_t device = 0;
    /// The folder of the file system shown at `point` ("/" when it is shown whole).
    std::string root;
    /// Where it is shown.
    std::string point;
};

/// This process's mounts, in the order the system lists them (a later mount at the same place
/// covers an earlier one). Empty when the table cannot be read.
[[nodiscard]] std::vector<MountEntry> mount_table();

/// True when a volume or a folder bound at a second place is mounted anywhere below the folder
/// `folder` (a canonical path) whose device and inode are `device` and `inode`. Judged by
/// device and inode: the folder a mount point lies in is `folder` or lies below it, so the
/// folder reached at another place (a bind mount of it or of a folder above it) counts too.
/// `folder` itself being a mount point does not count. False when the mount table cannot be
/// read.
[[nodiscard]] bool has_mount_inside(const std::string& folder, std::uint64_t device,
                                    std::uint64_t inode);

/// True when the folder `inner` is `outer` or lies anywhere below it. Both are canonical paths
/// (every link resolved). Judged by device and inode: `inner` or one of the folders above it is
/// `outer` itself; and, where the system can bind one folder at a second place, `inner` seen in
/// its own file system (through the mount that shows it) lies below `outer` seen the same way.
/// A path that cannot be examined counts as not inside.
[[nodiscard]] bool folder_inside(const std::string& inner, const std::string& outer);

/// The system's half of `folder_inside`: true when `inner` lies below `outer` in the file
/// system they share, seen through the mounts that show them (a folder bound at a second
/// place). Always false where no folder can be shown at a second place.
[[nodiscard]] bool bound_inside(const std::string& inner, const std::string& outer);

}  // namespace vantorel::platform
