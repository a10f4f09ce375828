#pragma once

// Whether a slim rebuild (the library to the Trash, a new one filled from iCloud) may be
// offered for one library, and otherwise the one sentence that says why not. Pure.

#include <cstdint>
#include <optional>
#include <string>

#include "photos/database.h"
#include "platform/words.h"

namespace vantorel::photos {

/// Sent to the page as {rebuildAllowed, rebuildBlockedReason}.
struct OffloadVerdict {
    bool rebuild_allowed = false;
    /// Why not; absent exactly when the rebuild is allowed.
    std::optional<std::string> rebuild_blocked_reason;

    bool operator==(const OffloadVerdict&) const = default;
};

/// The first of nine rules that applies: access, an unreadable database, not the System
/// Photo Library, iCloud off, local-only figures unknown, local-only photos, local-only
/// bytes, allowed when the library keeps originals iCloud also has, else nothing to gain.
/// The reasons are this system's words.
[[nodiscard]] OffloadVerdict photos_rebuild_verdict(const DatabaseFindings& findings,
                                                    bool is_system_library);
/// The same, with the reasons from `words`.
[[nodiscard]] OffloadVerdict photos_rebuild_verdict(const DatabaseFindings& findings,
                                                    bool is_system_library,
                                                    const platform::PlatformWords& words);

/// `value` in decimal with "," between groups of three digits (1234567 gives "1,234,567").
[[nodiscard]] std::string format_count(std::uint64_t value);

}  // namespace vantorel::photos
