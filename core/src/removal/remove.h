#pragma once

// The one removal executor: every file or folder the system itself deletes or moves to the
// Trash goes through `remove_items`, item by item, each through the path-safety guard.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/progress.h"
#include "base/removal.h"
#include "fsutil/guard.h"

namespace vantorel::fsutil {

/// Removes `items` one at a time, in order, each by its own method, and reports every item
/// exactly once: removed (with its allocated bytes measured just before) or failed (with a
/// kind and a finished message). Never fails as a whole. Between items the handle's cancel
/// flag is read; once set, every item not yet started fails "cancelled". Sends throttled
/// "removing" updates and one final "done" update. Runs on the calling thread.
///
/// Each item is removed as the guard judged it: its parent folder (resolved when the guard
/// checked it) is opened once without following any symbolic link and must still be the
/// folder the guard examined, else the item fails "io" with "{path}: the folder changed while
/// it was being removed"; the item is then examined, measured, deleted or moved to the Trash
/// relative to that open folder. A trailing slash or "." components make no difference: a
/// link is removed and measured as the link. Reports keep each path as the caller gave it.
///
/// A refused removal of an item outside the home folder is "needs-admin"; inside it,
/// "permission-denied". A folder is deleted never following links and never entering another
/// volume or a bind mount inside it ("{path}: a volume mounted inside it was left
/// untouched"). A delete that stops part-way is a failed row, and what it did remove counts
/// in `freed_bytes`.
[[nodiscard]] RemovalReport remove_items(std::span<const RemovalItem> items,
                                         const SafetyContext& context, RemovalScope scope,
                                         const ProgressHandle& progress);

/// Why deleting one item failed: the error number of the failing call, or a volume mounted
/// inside a folder (which is never entered).
struct DeleteFailure {
    int error_number = 0;
    bool mounted_volume = false;
};

/// What deleting one item did.
struct DeleteOutcome {
    /// Allocated bytes of what was removed (folders included, each multiply-linked file
    /// once), also when the delete stopped part-way.
    std::uint64_t freed_bytes = 0;
    /// Why it stopped, when it did not remove the whole item.
    std::optional<DeleteFailure> failure;
};

/// Deletes the entry `name` of the open folder `parent_fd` (which may be opened with O_PATH):
/// a folder with everything inside it, depth first, or any other entry with one unlink (a
/// link goes, its target stays). Entries are examined and opened relative to their open
/// folder without following links; stops at the first failure, leaving what was not yet
/// removed.
[[nodiscard]] DeleteOutcome delete_entry(int parent_fd, std::string_view name);

/// True when `path` lies within `home` by whole components (the home folder itself counts).
[[nodiscard]] bool is_within_home(std::string_view path, std::string_view home);

}  // namespace vantorel::fsutil
