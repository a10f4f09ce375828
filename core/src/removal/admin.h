#pragma once

// The administrator retry of a removal: the items the removal executor reported as needing an
// administrator go to the system's password prompt, and afterwards each path is checked.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/removal.h"
#include "fsutil/guard.h"

namespace vantorel::removal {

/// One item a removal script was given, with its size measured before the script ran.
struct VerifiedItem {
    /// The item's path as the caller gave it; the report keeps it.
    std::string path;
    std::uint64_t bytes = 0;
    /// The path the script was given, looked at afterwards: the item as the guard judged it
    /// (its folder resolved, no trailing "/" or "."). Empty: `path` itself.
    std::string target = {};
};

/// Appends one row per item, in order. An item counts as removed only when it is really gone
/// (`lstat` of its target says ENOENT or ENOTDIR) and the removal program did not report
/// leaving it alone because its folder had changed (`folder_changed`, per item like
/// `item_errors`). Otherwise it fails with its own entry of `item_errors` when there is one
/// (what the removal program said about that path); else, after a failed script, with the
/// script's kind and message; after a successful one with "{} could not be removed" when still
/// present, or the error of the check. A removed item counts the bytes the removal program
/// said its delete removed (`removed_bytes`, per item like `item_errors`) where it said, else
/// what was measured before.
void verify_removed(RemovalReport& report, std::vector<VerifiedItem> items, RemovalMethod method,
                    const Result<void>& outcome,
                    std::span<const std::optional<CommandError>> item_errors = {},
                    std::span<const char> folder_changed = {},
                    std::span<const std::optional<std::uint64_t>> removed_bytes = {});

/// The administrator retry: guards every item, notes its identity and measures it as the guard
/// judged it, then runs one Trash script for the trash items and one administrator delete
/// script for the delete items (at most two password prompts), and verifies every item. Right
/// before its script each item is guarded again and must be judged as before (the same
/// resolved path in the same folder, and the same item there), else it fails "{path}: the
/// folder changed while it was being removed"; an item gone by then is not given to the script
/// and counts 0 bytes. The script gets the judged paths (one spelling: no trailing "/" or ".")
/// with the identities of each one's folder and of the item itself, which the privileged
/// program checks again after the prompt, before it changes anything. Never reads a cancel
/// flag and sends no progress.
[[nodiscard]] RemovalReport remove_as_admin(std::span<const RemovalItem> items,
                                            const fsutil::SafetyContext& context,
                                            RemovalScope scope);

}  // namespace vantorel::removal
