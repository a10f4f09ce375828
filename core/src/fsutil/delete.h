#pragma once

// Deleting one entry of an open folder, with everything inside it: never following a link,
// never entering another volume or a mount inside it.

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "fsutil/guard.h"

namespace vantorel::fsutil {

/// Why deleting one item failed: the error number of the failing call, or a volume mounted
/// inside a folder (which is never entered), a file bound over one of its entries included, or
/// a folder that changed while it was removed (moved away, or another put in its place, which
/// is left alone), or the caller's stop.
struct DeleteFailure {
    int error_number = 0;
    bool mounted_volume = false;
    bool folder_changed = false;
    /// With `mounted_volume`: what was met is a subvolume of the item's own file system (a
    /// device of its own, mounted nowhere), never entered either.
    bool subvolume = false;
    /// The caller's stop flag was set before the whole item went: what was not yet removed
    /// stays.
    bool stopped = false;
    /// Whether anything of the item went before the failure (false: it is as it was).
    bool removed_some = false;
    /// The item itself is a mount point (a volume, or a file or folder bound over it), or is no
    /// longer the entry the caller examined: nothing of it was changed.
    bool mount_point = false;
};

/// What deleting one item did.
struct DeleteOutcome {
    /// Why it stopped, when it did not remove the whole item.
    std::optional<DeleteFailure> failure;
    /// The allocated bytes of what went (512-byte blocks, each file with several links at its
    /// first link met, as du counts the item), wherever the walk could read only after opening
    /// a folder up; part of the item when it stopped short.
    std::uint64_t removed_bytes = 0;
};

/// Deletes the entry `name` of the open folder `parent_fd` (which may be opened with O_PATH):
/// a folder with everything inside it, depth first, or any other entry with one unlink (a
/// link goes, its target stays). Entries are examined and opened relative to their open
/// folder without following links; an entry its folder's listing types as no folder is not
/// examined at all but unlinked at once (an unlink never follows a link, and refuses a folder,
/// which is then examined). What went is counted as it goes (`removed_bytes`). The walk
/// goes to any depth on a stack of bounded size. A folder's entries are removed on the general pool
/// (a large folder in chunks, its subfolders side by side); after a failure no entry is started any
/// more, what was not yet removed stays, and the failure reported is the first in listing order
/// among those met.
///
/// A folder of the item that the user running the walk owns, and whose entries cannot be read
/// or removed for want of its owner's read, write or search permission (a tool's read-only
/// cache), is given them (its owner's bits only) and the removal goes on; a folder owned by
/// anyone else is never changed, nor is the folder holding the item, nor a folder that is not
/// the one the walk holds open and has checked.
///
/// `stop`, when given, is read before every entry: once it is set no entry is started any more
/// and, unless the item is gone, the failure is `stopped`. The walk's waits for descriptors
/// share one budget and end at once when `stop` is set.
///
/// The item, once open, must be the entry `judged` (what the caller examined, when given) and
/// no mount root, before anything in it is changed or removed: a volume or a folder bound over
/// it since is refused (`mount_point`) and left as it is.
[[nodiscard]] DeleteOutcome delete_entry(int parent_fd, std::string_view name,
                                         const std::atomic<bool>* stop = nullptr,
                                         std::optional<FileId> judged = std::nullopt);

/// The failure of an item left because a subvolume lies inside it (`DeleteFailure::subvolume`):
/// kind "io", in this system's words, the item's path in them.
[[nodiscard]] CommandError subvolume_inside_error(std::string_view path);

/// Test seam: `pause(depth)` runs each time the walk enters a folder of the item, before it
/// removes anything in it (the item is at depth 0), and once with `kBeforeOpeningItem` before
/// the item itself is examined and opened; null: nothing runs.
inline constexpr std::size_t kBeforeOpeningItem = static_cast<std::size_t>(-1);
void set_delete_walk_pause_for_testing(std::function<void(std::size_t depth)> pause);

}  // namespace vantorel::fsutil
