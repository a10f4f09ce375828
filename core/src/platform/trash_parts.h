#pragma once

// The parts of the Trash shared by its files (trash.h is the facility's interface): choosing
// the Trash and its folders (trash_place.cpp), writing records (trash_records.cpp), bookings
// and tidying (trash_bookings.cpp), moves (trash.cpp) and the record's text (trash_encoding.cpp).
// Used by those files only.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/fd.h"
#include "base/hash.h"
#include "platform/durable.h"
#include "platform/trash.h"

namespace vantorel::platform {
namespace trash_detail {

inline constexpr std::string_view kInfoSuffix = ".trashinfo";
inline constexpr std::string_view kTrashInfo = "info";
inline constexpr std::string_view kSizeCache = "directorysizes";
/// The names records are written under before they are whole (never ending in ".trashinfo",
/// so no reader of the Trash takes one for a record).
inline constexpr std::string_view kTempRecordPrefix = ".vantorel-record-";
/// The names of booking lists: the records one process booked in a Trash during one call, each
/// "NAME/DEVICE/INODE/SIZE/wDIGEST" (the record's name, its file's identity, and what it says:
/// its length and the hexadecimal FNV-1a digest of its text) ended by a NUL byte, held with an
/// exclusive flock while the call goes on; "c" in place of "w" books a record created under
/// its name before its text was written, "d" the record of an entry being deleted. Lists of earlier
/// versions lie in info/ and hold names alone, or in this folder without what the record says.
inline constexpr std::string_view kBookingPrefix = ".vantorel-bookings-";
/// How old a record without its entry must be before tidying takes it, unless this program's
/// own move booked it: another tool writes its record first and moves the item after, and no
/// move takes this long.
inline constexpr long long kOrphanAgeSeconds = 24 * 60 * 60;
/// How many names a move tries when the one it booked is taken before it arrives.
inline constexpr int kNameTries = 100;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

inline std::string_view name_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// Why a move failed, worded so that a refusal for lack of permission says "permission".
[[nodiscard]] std::string failure_text(std::string_view path, std::string_view what,
                                       int error_number);

// --- Choosing the Trash and reaching its folders (trash_place.cpp). ---------------------------

/// Creates `path` and its missing parents as private folders (for XDG_DATA_HOME/Trash).
[[nodiscard]] bool ensure_folders(const std::string& path);
/// True when `a` and `b` lie on one mount: by the mounts' ids, or where the system gives none,
/// by device. Both must be examined: a refused or failed look is never an answer.
[[nodiscard]] bool one_mount(const MountPlace& a, const MountPlace& b);
/// The mount point of the mount holding `folder` (resolved): the highest folder above it on
/// that mount, where the mount changes. A subvolume or another device inside one mount is part
/// of it. Nothing when a folder on the way cannot be examined.
[[nodiscard]] std::optional<std::string> mount_point_of(const std::string& folder);
/// The Trash of a volume other than the home's, following the freedesktop.org rules: the
/// shared $topdir/.Trash (a real folder with the sticky bit) holding $uid, else
/// $topdir/.Trash-$uid. Either must be a real folder owned by this user.
[[nodiscard]] std::optional<std::string> volume_trash(const std::string& topdir);
/// The home Trash in use, resolved through symbolic links; nothing while it does not exist.
[[nodiscard]] std::optional<std::string> home_trash_in_use();
/// "{path} is a link, not the Trash's own folder": why a Trash whose files/ or info/ is a
/// link is not used.
[[nodiscard]] std::string linked_folder_text(std::string_view path);
/// The Trash folder `trash`, open to reach its folders by name (through links: a Trash folder
/// reached through a link is still the Trash). Invalid when it cannot be opened.
[[nodiscard]] UniqueFd open_trash_top(std::string_view trash);
/// The folder `part` (files or info) of the open Trash folder `top` (or a whole path, with
/// AT_FDCWD), opened with `flags` without following a link at its own name.
[[nodiscard]] UniqueFd open_trash_part(int top, std::string_view part, int flags);
/// The folder `part` of the Trash folder `trash` (which may be reached through links), created
/// when missing, open (O_PATH) as its own folder: a link there is refused, saying so.
[[nodiscard]] std::expected<UniqueFd, std::string> prepare_trash_part(const std::string& trash,
                                                                      std::string_view part,
                                                                      std::string_view display);
/// The Trash whose files/ folder is `folder` (resolved), judged by device and inode: the home
/// Trash in use, or, for a folder named "files", this user's Trash of a volume of the folder's
/// device (wherever that volume is shown whole). Catches a Trash reached at a second place
/// through a bind mount, whose path names no Trash.
[[nodiscard]] std::optional<std::string> trash_of_files_folder(
    const std::string& folder, const std::optional<std::string>& home_trash);

// --- Writing records (trash_records.cpp). ----------------------------------------------------

/// How records are written into one Trash: what its file system was found to refuse.
struct RecordWays {
    RenameRefusals renames;
    /// Files without a name (O_TMPFILE), or naming them through /proc.
    std::atomic<bool> no_unnamed_files{false};
    /// Neither a rename nor a link that refuses a taken name (FAT, exFAT): records are created
    /// under their own names.
    std::atomic<bool> claim_by_name{false};
};

/// Given a record's file (open, and its status) before it gets its name, and whether its text is
/// in it yet (a record claimed by creating it under its name is given before it is written); 0,
/// or an error number that refuses it.
using BeforeNaming = std::function<int(int fd, const struct stat& file, bool written)>;

/// Writes `text` as the record `record` of the open info/ folder `info`, whole or not at all,
/// and locked for the caller: the file is written without a name (or, where the file system
/// cannot make one, under a temporary name) and only then linked in under its own, which
/// fails rather than replace, so a name taken meanwhile gives EEXIST and a process killed on
/// the way leaves no record. Where the file system can refuse a taken name neither in a rename
/// nor with a link, the record is created under its name instead (see `RecordWays`).
/// `before_naming` is given the whole file before it gets its name. The open record, or the
/// error number.
[[nodiscard]] std::expected<UniqueFd, int> write_record(int info, const std::string& record,
                                                        std::string_view text, RecordWays* ways,
                                                        const BeforeNaming& before_naming);

/// Removes the entry `name` of the folder `dir` while it is still the file open as `fd`.
void unlink_if_held(int dir, const std::string& name, int fd);

/// Cuts `name` so that `name` + suffix + ".trashinfo" fits in one file name, keeping whole
/// UTF-8 characters.
[[nodiscard]] std::string fitting_name(std::string_view name, std::string_view suffix);

/// What a record says, as its booking names it: its length and the FNV-1a digest of its text.
/// A file made at the record's name since, even one given its inode again, says something else
/// (another item's path, or another time), so this with the name, device and inode is the very
/// record; unlike a change time, which some file systems move when a file is closed (NTFS).
struct RecordText {
    std::uint64_t size = 0;
    std::uint64_t digest = 0;

    static RecordText of(std::string_view text) { return {text.size(), fnv1a_64(text)}; }
    bool operator==(const RecordText&) const = default;
};

/// The largest record read back: a record names one path, percent-encoded.
inline constexpr std::size_t kRecordMaxBytes = 64 * 1024;

/// The text of the regular file open as `fd` (readable, of the status `file`); nothing when it
/// is no regular file, is larger than `kRecordMaxBytes` or cannot be read.
[[nodiscard]] std::optional<std::string> read_record_text(int fd, const struct stat& file);

/// True when the file open as `fd` (of the status `file`) says `text`: as long, and the same
/// digest. A file that cannot be read says nothing.
[[nodiscard]] bool record_says(int fd, const struct stat& file, const RecordText& text);

/// The test seam of trash.h's `set_trash_seam_for_testing`; called at each `TrashMoment`.
void at_trash_moment(TrashMoment moment);

}  // namespace trash_detail

// --- Bookings and tidying (trash_bookings.cpp). -----------------------------------------------

/// One process's bookings in one Trash; see trash.h.
struct TrashBookings {
    std::string trash;
    /// The Trash's info/ and files/ folders, open (O_PATH) as they were checked.
    UniqueFd info;
    UniqueFd files;
    /// The folder of the booking lists, open until the list has its name there.
    UniqueFd lists;
    /// The booking list, locked, and the name it has (or will have) in that folder.
    UniqueFd list;
    std::string list_name;
    /// Guards `lists`, `list`, `list_end` and `named`: moves of several jobs may book at once.
    std::mutex lock;
    off_t list_end = 0;
    /// False while the list has no name yet (it is named at its first booking, once that is
    /// written, so a process killed before that leaves nothing).
    bool named = false;
    /// What the Trash's file system was found to refuse, for records and items alike.
    trash_detail::RecordWays ways;

    TrashBookings() = default;
    TrashBookings(const TrashBookings&) = delete;
    TrashBookings& operator=(const TrashBookings&) = delete;
    ~TrashBookings();

    /// Whether a booking is added to the list or replaces everything booked before.
    enum class Booking { Add, Only };
    /// What is booked: a move's record, whole before it has its name, or claimed under its name
    /// before its text is written; or the record of an entry being deleted.
    enum class Booked : char { Whole = 'w', Claimed = 'c', Deleting = 'd' };

    /// Books the record `record`, whose file has the status `file` and says `text` (or will,
    /// once written), by its name, its file and its text. A move books its record before it has
    /// its name: while the list is held, tidying keeps off that file; once the list's process
    /// is gone, tidying takes that very record as this program's own. 0, or the error number
    /// when the list cannot be written.
    int book(const std::string& record, const struct stat& file, std::string_view text, Booked what,
             Booking how);
};

namespace trash_detail {

/// A booking list of this process of its own in the Trash `trash`, without its info/ and files/
/// folders.
[[nodiscard]] std::expected<std::shared_ptr<TrashBookings>, int> new_bookings(
    const std::string& trash);

/// This process's bookings in the Trash `trash`, whose info/ and files/ folders were just
/// checked and opened as `info` and `files`: the bookings of a move still under way when they
/// hold these same folders, else new ones, kept by `call` (when given) until it ends. The Trash
/// is tidied at the first move of this process into it.
[[nodiscard]] std::expected<std::shared_ptr<TrashBookings>, int> bookings_for(
    const std::string& trash, UniqueFd info, UniqueFd files, TrashCall* call);

// --- Moves (trash.cpp). ---------------------------------------------------------------------

/// Lets go of the numbers of names this process gave items moved into `trash`, once it was
/// tidied (as after Empty Trash): names freed there are given again from the first.
void forget_name_numbers(const std::string& trash);

}  // namespace trash_detail
}  // namespace vantorel::platform
