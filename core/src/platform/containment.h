#pragma once

// Whether one folder lies inside another as the file system sees it, not as two path texts
// compare: a folder reached through another mount of the same file system is still the folder.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"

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
/// covers an earlier one). Nothing when the table cannot be read (a table the system gives
/// lists at least the root).
[[nodiscard]] std::optional<std::vector<MountEntry>> mount_table();

/// Whether volumes are mounted inside a folder.
enum class MountsInside : std::uint8_t {
    None,
    Some,
    /// The mount table could not be read, so nobody can tell.
    Unknown,
};

/// The mount table of one piece of work, such as one removal of many folders: read at the
/// first question and read again only when the system marks it changed (a volume mounted or
/// unmounted since), so that a mount appearing during the work is still seen while a long list
/// of folders costs one reading, however many volumes the machine has. Made for one piece of
/// work and dropped after it: moving a folder that holds a mount point changes the paths in
/// the table, and the system marks no change for that. Safe to share between threads.
class MountWatch {
public:
    MountWatch();
    ~MountWatch();
    MountWatch(const MountWatch&) = delete;
    MountWatch& operator=(const MountWatch&) = delete;

    /// Whether a volume or a folder bound at a second place is mounted anywhere below the
    /// folder `folder` (a canonical path) whose device and inode are `device` and `inode`.
    /// Judged by device and inode: the folder a mount point lies in is `folder` or lies below
    /// it, so the folder reached at another place (a bind mount of it or of a folder above it)
    /// counts too. `folder` itself being a mount point does not count. `Unknown` when the
    /// mount table cannot be read.
    [[nodiscard]] MountsInside inside(const std::string& folder, std::uint64_t device,
                                      std::uint64_t inode);

private:
    struct Table;
    /// The table as it is now: the one held, or one read anew when the system marked a change
    /// since. Null when it cannot be read.
    std::shared_ptr<const Table> current();

    std::mutex lock_;
    /// Guarded by `lock_`: the table kept open where the system marks its changes on it.
    UniqueFd source_;
    /// Guarded by `lock_`: the last table read from `source_`.
    std::shared_ptr<const Table> table_;
};

/// The system's side of `MountWatch`: the mount table opened to be read again and watched;
/// invalid when it cannot be opened, or where the system marks no changes on it.
[[nodiscard]] UniqueFd open_mount_table();
/// The table read from its start through `source`, or read anew when `source` is invalid.
/// Nothing when it cannot be read.
[[nodiscard]] std::optional<std::vector<MountEntry>> read_mount_table(int source);
/// False only when the system says the table open as `source` has not changed since this was
/// last asked (or since it was opened); a change is told once.
[[nodiscard]] bool mount_table_changed(int source);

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
