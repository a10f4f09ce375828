#pragma once

// Asking the system to do, under the administrator password, what the application itself may
// not: quoting text for scripts, running a script, and checking afterwards which paths a
// removal script really removed.
//
// Scripts are written in AppleScript form. On this platform, which has no AppleScript, the
// runner reads the two forms the removal writes back into the paths they name and hands those,
// as whole arguments, to the privileged removal program (process/admin_remove.h) under pkexec
// (the desktop's authentication agent asks for the password); no shell ever runs:
//   tell application "Finder" to delete {POSIX file "…", …}
//       each item is moved into the Trash of its volume: the Trash name and its info file are
//       booked as the user (the record held locked until the move has ended), then
//       `vantorel-admin-remove --rename` makes one rename per item (never a copy, never
//       replacing what took the name meanwhile) between the item's folder and the Trash's
//       files/ folder, each reached without following a link and checked to be the folder
//       seen before the prompt; a folder holding a mounted volume (or any folder, while the
//       mount table cannot be read) is judged as root right before its rename and left where
//       it is, failing as the removal executor words it;
//   do shell script "/bin/rm -rf -- '…' '…'" with administrator privileges
//       `vantorel-admin-remove -- PATH...` deletes each path, staying on its file system: a
//       volume mounted inside an item is left untouched and the item fails with "{path}: a
//       volume mounted inside it was left untouched".
// The program reports on each path; a path is counted as removed only when it is really gone,
// and never when the program left it alone because its folder had changed.
// Test seams: VANTOREL_TOOL_PKEXEC replaces /usr/bin/pkexec and VANTOREL_TOOL_ADMIN_REMOVE the
// removal program, when they are absolute paths.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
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
struct AdminDelete {
    std::vector<std::string> paths;
};
using ScriptRequest = std::variant<FinderDelete, AdminDelete>;

/// Reads one of the two script forms above (the administrator form only with the removal
/// command of `admin_delete_script`); "invalid" for anything else.
[[nodiscard]] Result<ScriptRequest> read_script(std::string_view script);

/// Runs `script` and waits, without a time limit, for it to end (a password prompt may stay
/// open). Fails with the start error ("{program}: {system text}"), "cancelled"/"Cancelled"
/// when the user dismissed the prompt (exit status 126 or "-128" in standard error), a clear
/// message when nobody can be asked for the password (no authentication agent, or no polkit
/// service), the first path the removal program could not handle, else "io" with standard
/// error trimmed.
[[nodiscard]] Result<void> run_applescript(std::string_view script);

/// The outcome of one script: its own, and per path what the privileged program reported.
struct ScriptRun {
    Result<void> outcome = ok();
    /// One entry per path of the script, in order, when the program reported on each: nothing
    /// for a path it removed, else why it did not. Empty when nothing was reported.
    std::vector<std::optional<CommandError>> item_errors;
    /// Per path, when the program reported on each: 1 where it left the path alone because
    /// the folder it lies in was no longer the one judged, so whatever is at the path now,
    /// the script did not remove it.
    std::vector<char> folder_changed;
    /// Per path, when the program reported on each: what its delete removed (allocated bytes),
    /// where it said; 0 for a move that found nothing left to move.
    std::vector<std::optional<std::uint64_t>> removed_bytes;
};

/// What was judged of one path of a script before the password was asked for.
struct JudgedIdentity {
    /// The folder it lies in, as the guard judged it (`fsutil::RemovalTarget::parent_id`).
    std::optional<fsutil::FileId> folder;
    /// The item itself, looked at without following a link; nothing where it could not be.
    std::optional<fsutil::FileId> item;
};

/// Runs `script` as `run_applescript` does, keeping what the program said about each path.
/// `judged` is empty, or holds per path of the script what was judged of it; the privileged
/// program then touches a path only inside that very folder, and only while it is that very
/// item. Where no identity is given, the folder and the item as they are when the script
/// starts count (a Trash move), or only the walk without links guards it (a delete).
[[nodiscard]] ScriptRun run_script(std::string_view script,
                                   std::span<const JudgedIdentity> judged = {});

}  // namespace vantorel::process
