#pragma once

// The user's Trash on this platform: the freedesktop.org Trash. Items on the home volume go
// to the home Trash ($XDG_DATA_HOME/Trash, by default ~/.local/share/Trash); items on another
// volume go to that volume's own Trash ($topdir/.Trash/$uid or $topdir/.Trash-$uid), never
// copied across volumes. Every trashed entry `files/NAME` has its `info/NAME.trashinfo`
// naming the original path and the deletion time, so the desktop's file manager can restore
// it. Paths are bytes throughout.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"

namespace vantorel::platform {

/// The names of other volumes' Trash folders: "<top>/.Trash" (shared; its per-user folders
/// are named by the uid), and "<top>/.Trash-" followed by the uid.
inline constexpr std::string_view kSharedTrashName = ".Trash";
inline constexpr std::string_view kOwnTrashPrefix = ".Trash-";
/// The folder of a Trash that holds the trashed entries themselves.
inline constexpr std::string_view kTrashFiles = "files";
/// The folder of a Trash (beside files/ and info/) that holds this program's booking lists.
inline constexpr std::string_view kTrashBookings = ".vantorel-bookings";

/// True when the first `count` components of an absolute path (`parts`, as
/// base/paths.h's path_components gives them) name a Trash folder: `home_trash` (the home
/// Trash in use, resolved and normalised), or another volume's known by its name
/// ("<top>/.Trash/<uid>" or "<top>/.Trash-<uid>", any uid). Pure.
[[nodiscard]] bool names_trash_folder(std::span<const std::string_view> parts, std::size_t count,
                                      const std::optional<std::string>& home_trash);

/// Where an item lies inside a Trash's files/ folder.
struct TrashedItem {
    /// The Trash folder.
    std::string trash;
    /// The entry of files/ that is the item or holds it.
    std::string entry_name;
    /// True when the item is that entry itself (not something inside it).
    bool is_entry = false;
};

/// The Trash whose files/ folder holds `path` (absolute, normalised, its parent resolved
/// through symbolic links), at any depth; nothing when it lies in no Trash's files/ folder
/// (files/ itself included). `home_trash` as for `names_trash_folder`. Pure.
[[nodiscard]] std::optional<TrashedItem> trashed_item(std::string_view path,
                                                      const std::optional<std::string>& home_trash);

/// The home Trash for the home folder `home`: XDG_DATA_HOME/Trash when that variable is an
/// absolute path, else `home`/.local/share/Trash. Nothing is created.
[[nodiscard]] std::string home_trash_dir(std::string_view home);

/// The files/ folder of a Trash, open and listed.
struct TrashFiles {
    /// TRASH/files as a path.
    std::string path;
    /// The folder, open for reading; none while the Trash has no files/ folder (it is empty).
    UniqueFd folder;
    /// Its entries' names, in the order the system lists them.
    std::vector<std::string> names;
};

/// Why a Trash could not be listed.
struct TrashRefusal {
    /// The folder that is a link, when one is.
    std::string path;
    /// Set when its files/ or info/ is a link: that is not a folder of the Trash, and sizing
    /// or emptying what it leads to would treat another folder as the Trash. A finished
    /// sentence naming the link. Empty when the folder cannot be opened or listed.
    std::string reason;
};

/// Opens and lists `trash`/files. The Trash folder itself may be reached through links;
/// its files/ and info/ may not be links, and files/ is opened without following one at
/// that moment, so a link put there after a check leads nowhere. A Trash that does not exist
/// yet, or has no files/ folder, is empty.
[[nodiscard]] std::expected<TrashFiles, TrashRefusal> open_trash_files(std::string_view trash);

/// One process's bookings in one Trash: its info/ and files/ folders, open as they were checked,
/// and the list (in the Trash's folder of booking lists) of the records it booked there, each by
/// name and by file. Shared by every move of the process into that Trash while any of them is
/// under way or a call holds it, so a run of any number of moves holds the same three
/// descriptors per Trash.
struct TrashBookings;

/// One call's hold on the Trashes it moves items into, however many items go one at a time:
/// while it lives, each Trash keeps this process's one booking list of the call and what its
/// file system was found to refuse (learned at the first refusal, not tried again per item).
/// The names given are remembered for the whole process (see `move_to_trash`).
/// Moves given none hold their Trash only while they are under way.
class TrashCall {
public:
    TrashCall();
    ~TrashCall();
    TrashCall(const TrashCall&) = delete;
    TrashCall& operator=(const TrashCall&) = delete;

    /// Keeps `bookings` until the call ends.
    void keep(const std::shared_ptr<TrashBookings>& bookings);

    /// The Trash chosen for the items of one mount: its folder, and the mount's top folder
    /// (empty for the home Trash).
    struct Place {
        std::string folder;
        std::string topdir;
    };
    /// The Trash chosen earlier in the call for `known` (a mount and the home Trash in use).
    [[nodiscard]] std::optional<Place> place(const std::string& known);
    void remember(const std::string& known, const Place& place);

private:
    /// Guards everything below.
    std::mutex lock_;
    std::vector<std::shared_ptr<TrashBookings>> held_;
    std::map<std::string, Place> places_;
};

/// A move into a Trash whose name has been booked: its record is written whole under
/// info/NAME.trashinfo and its file is in the process's booking list of that Trash (written
/// there before the record had its name, and held with a lock until the last move or call
/// sharing it has ended), so tidying never takes it for the record of an entry that is gone;
/// the item has not moved yet.
struct TrashMove {
    /// The item: its parent resolved through symbolic links, its own name kept.
    std::string source;
    /// Where it goes: TRASH/files/NAME, a name no other entry or record of that Trash had.
    std::string destination;
    /// TRASH/info/NAME.trashinfo, already written.
    std::string info_file;
    /// The Trash's bookings; none once the move has ended.
    std::shared_ptr<TrashBookings> bookings;
    /// The record's device and inode, so that only the record booked is ever taken back.
    std::uint64_t record_device = 0;
    std::uint64_t record_inode = 0;
    /// What the record says, to write it again should it be dropped before the move ends.
    std::string record_text;
};

/// Picks the Trash of the item's volume (creating its folders when needed, and tidying it at the
/// first move of this process into it), books a name that neither an entry nor a record of that
/// Trash has, and writes its record. Fails with a description when the path has no parent, the
/// parent cannot be resolved, the item cannot be examined, the volume has no usable Trash (its
/// files/ or info/ a link: "{path} could not be moved to the Trash: {folder} is a link, not the
/// Trash's own folder"), or the item already lies in a Trash's files/ folder ("{path} could not
/// be moved to the Trash: it is in the Trash already"; trashing it again would leave its restore
/// record without its file).
[[nodiscard]] std::expected<TrashMove, std::string> prepare_trash_move(std::string_view path,
                                                                       TrashCall* call = nullptr);

/// The move of a booked name did not happen: removes its record (only while it is still the
/// one booked) and lets go of it.
void abandon_trash_move(TrashMove& move);

/// The item has arrived at the booked name: makes sure its record is there (written again when
/// something dropped it while the move was under way) and lets go of it.
void finish_trash_move(TrashMove& move);

/// Why the rename of `move`'s item into its Trash failed with `error_number`, in the words a
/// move of the user's own gives: a cross-device refusal between two folders of one mount (an
/// overlay's lower layer) is the file system's refusal, not another volume.
[[nodiscard]] std::string trash_move_failure(const TrashMove& move, std::string_view display,
                                             int error_number);

/// Moves `path` into the Trash of its volume with one rename that replaces nothing (a name taken
/// meanwhile means the next free one); on success the item has left its path and the result
/// is where it went. A failure's description names the item; a
/// refusal for lack of permission contains "Permission" or "permission". Nothing is copied.
/// The Trash is the one of the item's mount (the home Trash for the mount holding it), at that
/// mount's mount point; an item the rename cannot bring there (a subvolume apart) fails saying
/// so. `call`, when given, holds the Trash for a run of moves.
[[nodiscard]] std::expected<std::string, std::string> move_to_trash(std::string_view path,
                                                                    TrashCall* call = nullptr);

/// `move_to_trash` of the entry `name` of the open folder `parent_fd` (which may be opened
/// with O_PATH), whose resolved path is `parent`: the info file records `parent`/`name`, and
/// the entry moves with one renameat from that folder into the Trash's files/ folder, so
/// nothing on the way to it is looked up again. `display` names the item in failures. The
/// entry moved must be the one found at `name` when the move began (see
/// `move_judged_to_trash_at`).
[[nodiscard]] std::expected<std::string, std::string> move_to_trash_at(int parent_fd,
                                                                       std::string_view parent,
                                                                       std::string_view name,
                                                                       std::string_view display,
                                                                       TrashCall* call = nullptr);

/// The entry a move was judged by: its device and inode.
struct TrashItemId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const TrashItemId&) const = default;
};

/// Why the move of a judged entry did not happen.
struct TrashMoveFailure {
    /// A description naming the item, as `move_to_trash` gives it.
    std::string text;
    /// The entry at the item's name is not the one judged (another was put in its place): it
    /// was left where it is, or, when it had already gone into the Trash, put back there.
    bool item_changed = false;
};

/// `move_to_trash_at` of the entry `judged` only: the entry at `name` must be that entry when it
/// is looked at just before the rename, and what arrives in the Trash must be it too, or it goes
/// back to its name (without replacing anything that took the name since; should it not go back,
/// it stays in the Trash with its record, so it can be put back from there). A folder of the
/// user's own that had to be lent its owner's write bit for the move keeps that bit in the Trash,
/// its only change: the desktop's tools need it to move the folder back out.
[[nodiscard]] std::expected<std::string, TrashMoveFailure> move_judged_to_trash_at(
    int parent_fd, std::string_view parent, std::string_view name, std::string_view display,
    TrashItemId judged, TrashCall* call = nullptr);

/// Test seam: the moments of a move between its first look at the item and the rename.
enum class TrashMoveMoment : std::uint8_t {
    /// Its name in the Trash is booked; the item is looked at once more next.
    BeforeLastLook,
    /// The item was looked at for the last time; it is renamed next.
    BeforeRename,
};
void set_trash_move_pause_for_testing(std::function<void(TrashMoveMoment)> pause);

/// The record of an entry of a Trash's files/ folder, noted before the entry is deleted.
struct TrashEntryRecord {
    /// The Trash folder, and the entry as the caller names it (absolute, normalised, its parent
    /// resolved).
    std::string trash;
    std::string entry;
    /// The record's name in info/, its file (device and inode), and what it said: its length and
    /// the digest of its text.
    std::string record;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::uint64_t digest = 0;
};

/// Entries of Trashes deleted in one call take their records with them: each entry's record is
/// noted before the delete and, once the entry is gone, that record (the same file, and
/// nobody holding it) is removed; never a record written since, such as another tool's that
/// took the free name before moving its item in. The record noted is booked in a booking list
/// of the call's own, which holds only the record of the entry being deleted: a process killed
/// between the delete and the record's removal leaves it booked by a process that is gone, so
/// the next tidying takes it. Reads no booking list and no whole info/ folder, so emptying a
/// Trash of any size costs a few calls per entry. Used on one thread.
class TrashEntryRecords {
public:
    /// `home_trash`: the home Trash in use, resolved and normalised.
    explicit TrashEntryRecords(std::optional<std::string> home_trash);
    ~TrashEntryRecords();
    TrashEntryRecords(const TrashEntryRecords&) = delete;
    TrashEntryRecords& operator=(const TrashEntryRecords&) = delete;

    /// Before `path` (absolute, normalised, its parent resolved) is deleted: its record when it
    /// is an entry of a Trash's files/ folder, known by its path (see `trashed_item`) or by
    /// device and inode (the files/ of `home_trash` or of a Trash of a mounted volume, reached
    /// at another place). Nothing for anything else, or an info/ that is a link.
    [[nodiscard]] std::optional<TrashEntryRecord> note(std::string_view path);

    /// After the delete: when the entry is gone, removes its record while it is still the file
    /// noted.
    void forget(const TrashEntryRecord& record);

private:
    std::optional<std::string> home_trash_;
    /// The info/ folders of the Trashes met, open (invalid: a link, or none).
    std::map<std::string, UniqueFd> info_folders_;
    /// The booking list of the call in each of those Trashes (none where it cannot be written).
    std::map<std::string, std::shared_ptr<TrashBookings>> in_flight_;
    /// The Trashes where a deleted entry's record could not be removed (held by another
    /// process meanwhile): their bookings are added to for the rest of the call, not replaced,
    /// so that record stays booked for the next tidying.
    std::set<std::string> kept_;
};

/// Removes the info files of `trash` whose entry is known to be gone (the system says it does
/// not exist; a refused look proves nothing) when this program's own move or emptying booked
/// them (by name, file and text) and its process is gone, or when they are older than a day
/// (another tool writes its record before it moves its item in); never one a move in progress
/// booked (judged by the file, not its name), nor any while a booking list cannot be read.
/// Also temporary records and booking lists left by a killed writer, and the size-cache lines
/// of entries that are gone. Nothing when files/ or info/ is a link. Once `stop` (when given)
/// is set, it ends within a few hundred records, leaving the rest, and the lists that booked
/// them, to the next tidying.
void tidy_trash(std::string_view trash, const std::atomic<bool>* stop = nullptr);

/// Runs `seam` in every tidying between reading the booking lists and listing the records (an
/// empty one: nothing), to show what happens in between.
void set_tidy_seam_for_testing(std::function<void()> seam);

/// The moments at which a test may stop a move into the Trash or the removal of a deleted
/// entry's record (by killing the process): a record whole and booked before it has its name
/// (one claimed under its name: created, before its text is written); the record just named;
/// an entry of a Trash deleted, before its record goes.
enum class TrashMoment { RecordBeforeName, RecordNamed, EntryDeleted };
void set_trash_seam_for_testing(std::function<void(TrashMoment)> seam);

/// The text of a .trashinfo file for `original` (an absolute path, or a path relative to
/// the volume's top folder for a volume Trash) deleted at `deleted_at` (seconds since the
/// epoch, written in local time).
[[nodiscard]] std::string trash_info_text(std::string_view original, long long deleted_at);

/// `bytes` with every byte outside [A-Za-z0-9-_.~/] written as %XX (upper-case hex).
[[nodiscard]] std::string percent_encode_path(std::string_view bytes);
/// The inverse of `percent_encode_path`; a malformed escape is kept as it stands.
[[nodiscard]] std::string percent_decode(std::string_view text);

}  // namespace vantorel::platform
