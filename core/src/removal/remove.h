#pragma once

// The one removal executor: every file or folder the system itself deletes or moves to the
// Trash goes through `remove_items`, item by item, each through the path-safety guard.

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
/// A refused removal of an item outside the home folder is "needs-admin"; inside it,
/// "permission-denied". A folder is deleted relative to its opened parent, never following
/// links and never entering another volume mounted inside it.
[[nodiscard]] RemovalReport remove_items(std::span<const RemovalItem> items,
                                         const SafetyContext& context, RemovalScope scope,
                                         const ProgressHandle& progress);

/// Why deleting one item failed: the error number of the failing call, or a volume mounted
/// inside a folder (which is never entered).
struct DeleteFailure {
    int error_number = 0;
    bool mounted_volume = false;
};

/// Deletes `path` (bytes): a folder with everything inside it, depth first, or any other
/// item with one unlink. Works relative to the opened parent folder; links inside are
/// removed as links; stops at the first failure, leaving what was not yet removed.
[[nodiscard]] std::expected<void, DeleteFailure> delete_path(std::string_view path);

/// True when `path` lies within `home` by whole components (the home folder itself counts).
[[nodiscard]] bool is_within_home(std::string_view path, std::string_view home);

}  // namespace vantorel::fsutil
