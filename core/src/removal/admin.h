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

/// One path a removal script was given, with its size measured before the script ran.
struct VerifiedItem {
    std::string path;
    std::uint64_t bytes = 0;
};

/// Appends one row per item, in order. An item counts as removed only when it is really gone
/// (`lstat` says ENOENT or ENOTDIR). Otherwise it fails with its own entry of `item_errors`
/// when there is one (what the removal program said about that path); else, after a failed
/// script, with the script's kind and message; after a successful one with "{} could not be
/// removed" when still present, or the error of the check.
void verify_removed(RemovalReport& report, std::vector<VerifiedItem> items, RemovalMethod method,
                    const Result<void>& outcome,
                    std::span<const std::optional<CommandError>> item_errors = {});

/// The administrator retry: guards every item, measures it, then runs one Trash script for the
/// trash items and one administrator delete script for the delete items (at most two password
/// prompts), each on the items' resolved paths after guarding them again, and verifies every
/// item. Never reads a cancel flag and sends no progress.
[[nodiscard]] RemovalReport remove_as_admin(std::span<const RemovalItem> items,
                                            const fsutil::SafetyContext& context,
                                            RemovalScope scope);

}  // namespace vantorel::removal
