#pragma once

// The privileged removal program, `vantorel-admin-remove`: what the application passes to it,
// what it does as the administrator, and what it prints back, in one place.
//
//   vantorel-admin-remove -- PATH FOLDER ITEM...
//       deletes each path with the removal executor's walk: relative to the opened parent,
//       never following links, never entering another volume; an item that is itself a mount
//       point (a volume, or a file or folder bound over it) is not touched either
//       ("mount-point"); a path already gone counts as done, with nothing removed ("ok 0");
//   vantorel-admin-remove --rename -- SOURCE FOLDER ITEM DESTINATION FOLDER - ...
//       moves each source to its destination with one rename (never a copy), for the Trash;
//       a folder with a volume mounted inside it is not moved ("mounted"), nor any folder while
//       the mount table cannot be read ("no-mount-table"), nor an item that is itself a mount
//       point ("mount-point"), judged right before its rename.
// Each path is followed by two identities as the application saw them before the password was
// asked for, each "DEVICE:INODE" (decimal) or "-" for none: the folder it lies in ("-" for a
// deleted path whose folder the application could not examine; a rename needs both folders),
// then the item itself ("-" where the application could not look at it; always "-" for a
// destination, where nothing stands yet). Paths must be absolute and normalised, ending in a
// name. Safety: the folder a path lies in is opened from "/" without following any link and
// must still be that folder, and the item found there must still be that item; otherwise the
// path is left alone ("changed"), so neither a folder swapped for a link nor another item put
// in the chosen one's place while the prompt was open can redirect the work. No shell is
// involved and every path is a whole argument.
// It prints one result line per path (per pair), in order: "ok", "mounted", "no-mount-table",
// "mount-point", "changed" or "error N" (N an error number); paths never appear in its output. Exit
// status: 0 when every line is "ok", 1 otherwise, 2 for arguments it does not understand (then it
// prints nothing).
//
// Test seam: VANTOREL_TOOL_ADMIN_REMOVE (the `AdminRemove` row of `kSystemTools`).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fsutil/guard.h"

namespace vantorel::process {

/// The program's file name, looked for beside the application's executable.
inline constexpr std::string_view kAdminRemoveName = "vantorel-admin-remove";

/// What the program did with one path.
struct AdminResult {
    enum class Status : std::uint8_t {
        Done,
        MountedInside,
        MountsUnknown,
        FolderChanged,
        Failed,
        MountPoint,
        SubvolumeInside
    };
    Status status = Status::Done;
    /// The error number of a `Failed` result.
    int error_number = 0;
    /// Of a `Done` delete: the allocated bytes its walk removed, as du counts them, also inside
    /// folders the user could not read; of a delete that stopped short (`part_removed`), what
    /// went of it. Nothing for a move, which frees nothing.
    std::optional<std::uint64_t> removed_bytes = std::nullopt;
    /// A delete that did not remove the whole item removed part of it.
    bool part_removed = false;
    bool operator==(const AdminResult&) const = default;
};

/// The program's work: `args` are its arguments after its own name. Appends one result line
/// per path to `out` and returns the exit status.
[[nodiscard]] int admin_remove_main(std::span<const std::string> args, std::string& out);

/// The program's output read back: exactly `count` result lines, or nothing when the output is
/// anything else (the program did not run, or did not finish).
[[nodiscard]] std::optional<std::vector<AdminResult>> read_admin_results(std::string_view output,
                                                                         std::size_t count);

/// How an identity (of a folder or an item) is written in the program's arguments:
/// "DEVICE:INODE", or "-" for none.
[[nodiscard]] std::string identity_text(const std::optional<fsutil::FileId>& id);

/// The failure of an item whose result is not `Done`, in the removal executor's words
/// ("{path}: a volume mounted inside it was left untouched", "{path}: the system's list of
/// mounted volumes could not be read, so the folder was left untouched", "{path}: the folder
/// changed while it was being removed", "{path} is protected and was left untouched" for a mount
/// point), or the system's text for the error number.
[[nodiscard]] CommandError admin_result_error(const AdminResult& result, std::string_view path);

/// The failure of the items of a run whose output was cut short (fewer result lines than
/// paths) with no error text to say why, such as a program that was killed: kind "io", "The
/// administrator's run ended without doing it".
[[nodiscard]] CommandError admin_run_ended_error();

/// The program to run: VANTOREL_TOOL_ADMIN_REMOVE when it is an absolute path, else the file
/// beside the running executable when there is one, else its installed place.
[[nodiscard]] std::string admin_remove_program();

}  // namespace vantorel::process
