#pragma once

// Deleting one entry of an open folder, with everything inside it: never following a link,
// never entering another volume or a mount inside it.

#include <optional>
#include <string_view>

namespace vantorel::fsutil {

/// Why deleting one item failed: the error number of the failing call, or a volume mounted
/// inside a folder (which is never entered), a file bound over one of its entries included, or
/// a folder that changed while it was removed (moved away, or another put in its place, which
/// is left alone).
struct DeleteFailure {
    int error_number = 0;
    bool mounted_volume = false;
    bool folder_changed = false;
};

/// What deleting one item did.
struct DeleteOutcome {
    /// Why it stopped, when it did not remove the whole item.
    std::optional<DeleteFailure> failure;
};

/// Deletes the entry `name` of the open folder `parent_fd` (which may be opened with O_PATH):
/// a folder with everything inside it, depth first, or any other entry with one unlink (a
/// link goes, its target stays). Entries are examined and opened relative to their open
/// folder without following links; an entry its folder's listing types as no folder is not
/// examined at all but unlinked at once (an unlink never follows a link, and refuses a folder,
/// which is then examined). Nothing is measured: what went is the caller's to measure. The walk
/// goes to any depth on a stack of bounded size. A folder's entries are removed on the general pool
/// (a large folder in chunks, its subfolders side by side); after a failure no entry is started any
/// more, what was not yet removed stays, and the failure reported is the first in listing order
/// among those met.
[[nodiscard]] DeleteOutcome delete_entry(int parent_fd, std::string_view name);

}  // namespace vantorel::fsutil
