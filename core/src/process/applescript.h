#pragma once

// Asking the system to do, under the administrator password, what the application itself may
// not: quoting text for scripts, running a script, and checking afterwards which paths a
// removal script really removed.
//
// Scripts are written in AppleScript form. On this platform, which has no AppleScript, the
// runner reads the two forms the removal writes and carries them out itself, under pkexec
// (the desktop's authentication agent asks for the password):
//   tell application "Finder" to delete {POSIX file "…", …}
//       each item is moved into the Trash of its volume: the Trash name and its info file are
//       reserved as the user, then one privileged rename per item (perl's rename, never a
//       copy);
//   do shell script "…" with administrator privileges
//       the command runs as `pkexec /bin/sh -c COMMAND`.
// Test seams: VANTOREL_TOOL_PKEXEC and VANTOREL_TOOL_PERL replace /usr/bin/pkexec and
// /usr/bin/perl when they are absolute paths.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/removal.h"
#include "fsutil/guard.h"

namespace vantorel::process {

/// `text` as a script string literal: backslashes doubled, then double quotes escaped, then
/// enclosed in double quotes. Nothing else is escaped.
[[nodiscard]] std::string applescript_quote(std::string_view text);

/// `path` for a POSIX shell: enclosed in single quotes, each single quote written '\''.
[[nodiscard]] std::string shell_single_quote(std::string_view path);

/// tell application "Finder" to delete {POSIX file "…", …}
[[nodiscard]] std::string finder_delete_script(std::span<const std::string> paths);
/// do shell script "/bin/rm -rf -- '…' '…'" with administrator privileges
[[nodiscard]] std::string admin_delete_script(std::span<const std::string> paths);

/// A script read back into what it asks for.
struct FinderDelete {
    std::vector<std::string> paths;
};
struct AdminShell {
    std::string command;
};
using ScriptRequest = std::variant<FinderDelete, AdminShell>;

/// Reads one of the two script forms above; "invalid" for anything else.
[[nodiscard]] Result<ScriptRequest> read_script(std::string_view script);

/// Runs `script` and waits, without a time limit, for it to end (a password prompt may stay
/// open). Fails with the start error ("{program}: {system text}"), "cancelled"/"Cancelled"
/// when the user dismissed the prompt (exit status 126 or "-128" in standard error), a clear
/// message when no authentication agent runs, else "io" with standard error trimmed.
[[nodiscard]] Result<void> run_applescript(std::string_view script);

/// One path a removal script was given, with its size measured before the script ran.
struct VerifiedItem {
    std::string path;
    std::uint64_t bytes = 0;
};

/// Appends one row per item, in order. An item counts as removed only when it is really gone
/// (`lstat` says ENOENT or ENOTDIR). Otherwise, after a failed script it fails with the
/// script's kind and message; after a successful one with "{} could not be removed" when
/// still present, or the error of the check.
void verify_removed(RemovalReport& report, std::vector<VerifiedItem> items, RemovalMethod method,
                    const Result<void>& outcome);

/// The administrator retry: guards every item, measures it, then runs one Trash script for the
/// trash items and one administrator delete script for the delete items (at most two password
/// prompts), each on the items' resolved paths after guarding them again, and verifies every
/// item. Never reads a cancel flag and sends no progress.
[[nodiscard]] RemovalReport remove_as_admin(std::span<const RemovalItem> items,
                                            const fsutil::SafetyContext& context,
                                            RemovalScope scope);

}  // namespace vantorel::process
