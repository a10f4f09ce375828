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

namespace vantorel::removal {

/// Removes `items` one at a time, in order, each by its own method, and reports every item
/// exactly once: removed (with its allocated bytes: measured just before a move to the Trash,
/// counted by the delete walk as it removed them for a delete) or failed (with a
/// kind and a finished message). Never fails as a whole. Between items the handle's cancel
/// flag is read; once set, every item not yet started fails "cancelled". Sends throttled
/// "removing" updates and one final "done" update. Runs on the calling thread; the inside of
/// a folder being deleted is removed on the general work-stealing pool (large folders in
/// chunks, subfolders side by side), under the same rules.
///
/// Each item is removed as the guard judged it: its parent folder (resolved when the guard
/// checked it) is opened once without following any symbolic link and must still be the
/// folder the guard examined, else the item fails "io" with "{path}: the folder changed while
/// it was being removed"; the item is then examined, measured, deleted or moved to the Trash
/// relative to that open folder. A trailing slash or "." components make no difference: a
/// link is removed and measured as the link. Reports keep each path as the caller gave it.
///
/// A refused removal of an item outside the home folder is "needs-admin"; inside it,
/// "permission-denied". A process that already runs as the administrator gets the item's own
/// error for every refusal ("permission-denied"): no password would change it. A folder is
/// deleted never following links and never entering another volume or a bind mount inside it
/// ("{path}: a volume mounted inside it was left untouched"). A delete that stops part-way is
/// a failed row, and what it did remove counts in `freed_bytes`.
///
/// The Trash stays whole: an item lying in a Trash's files/ folder is never moved to the
/// Trash again (it fails "io", "…: it is in the Trash already", and nothing moves), and
/// deleting an entry of files/ also removes its info file. A folder with a volume mounted
/// inside it is not moved to the Trash either (it fails "io", "{path}: a volume mounted inside
/// it was left untouched", and nothing moves): the volume would go along, mounted in the Trash.
/// While the system's mount table cannot be read, no folder moves to the Trash ("io", "{path}:
/// the system's list of mounted volumes could not be read, so the folder was left
/// untouched"); a file still does. The table is read once per call, and again only after the
/// system marks a change of the mounts.
[[nodiscard]] RemovalReport remove_items(std::span<const RemovalItem> items,
                                         const fsutil::SafetyContext& context, RemovalScope scope,
                                         const ProgressHandle& progress);

/// `remove_items` of entries of one folder, `folder` (its identity, as the caller opened it
/// without following links, such as a Trash's files/): an item whose parent the guard finds
/// to be any other folder (one swapped for a link since) fails "io" with "{path}: the folder
/// changed while it was being removed", and nothing of it is examined or removed. An entry
/// already gone when its turn comes, or gone by the time its delete stopped (another remover
/// took it meanwhile), has no row: it is neither removed nor failed here.
[[nodiscard]] RemovalReport remove_items_in(const fsutil::FileId& folder,
                                            std::span<const RemovalItem> items,
                                            const fsutil::SafetyContext& context,
                                            RemovalScope scope, const ProgressHandle& progress);

/// True when `path` lies within `home` by whole components (the home folder itself counts).
[[nodiscard]] bool is_within_home(std::string_view path, std::string_view home);

}  // namespace vantorel::removal
