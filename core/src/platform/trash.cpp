#include "platform/trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/fd.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/containment.h"
#include "platform/durable.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "platform/regular_file.h"
#include "platform/resolve.h"
#include "platform/trash_parts.h"

namespace vantorel::platform {
namespace trash_detail {

/// Why a move failed, worded so that a refusal for lack of permission says "permission".
std::string failure_text(std::string_view path, std::string_view what, int error_number) {
    const bool refused = error_number == EACCES || error_number == EPERM;
    return fmt::format("{} could not be moved to the Trash: {}{}{}", lossy_utf8(path), what,
                       refused && error_number == EPERM ? "permission refused, " : "",
                       os_error_text(error_number));
}

}  // namespace trash_detail

using namespace trash_detail;

namespace {

/// One Trash: its folder, and the top folder of its volume (empty for the home Trash, whose
/// info files hold absolute paths).
struct TrashPlace {
    std::string folder;
    std::string topdir;
};

/// By Trash folder and name, the last number this process gave an item of that name ("name.n";
/// 1: the name itself), so that items of one name, moved in one call or one call each, do not
/// try every name taken before again. Only names that needed a number are kept, and at most
/// `kKeptNames` of them. Guarded by `name_numbers_lock`.
std::mutex name_numbers_lock;
constexpr std::size_t kKeptNames = 4096;
std::map<std::pair<std::string, std::string>, unsigned>& name_numbers() {
    static std::map<std::pair<std::string, std::string>, unsigned> numbers;
    return numbers;
}

/// The number of the name to try first for an item named `name` going into the Trash `trash`:
/// one past the last one given to such an item.
unsigned first_name_number(const std::string& trash, std::string_view name) {
    const std::lock_guard guard(name_numbers_lock);
    const auto found = name_numbers().find({trash, std::string(name)});
    return found == name_numbers().end() ? 1 : found->second + 1;
}

void used_name_number(const std::string& trash, std::string_view name, unsigned number) {
    if (number < 2) return;
    const std::lock_guard guard(name_numbers_lock);
    auto& numbers = name_numbers();
    if (numbers.size() >= kKeptNames) numbers.clear();
    numbers[{trash, std::string(name)}] = number;
}

/// The item `path` names, its parent resolved through symbolic links and its own name kept
/// (the item itself is never followed); a description when it has none.
std::expected<std::string, std::string> locate_item(std::string_view path) {
    const std::string text = lossy_utf8(path);
    if (path.empty())
        return std::unexpected(std::string("An empty path cannot be moved to the Trash"));
    const std::string_view name = name_of(path);
    if (path.find('\0') != std::string_view::npos || name.empty() || name == "." || name == ".." ||
        path.find('/') == std::string_view::npos)
        return std::unexpected(
            fmt::format("{} has no parent folder and cannot be moved to the Trash", text));
    std::string parent = parent_of(path);
    if (parent.front() != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            return std::unexpected(failure_text(path, "the current folder is unknown: ", errno));
        parent = join_path(cwd, parent);
    }
    auto resolved = resolve_parent(join_path(parent, name));
    if (!resolved)
        return std::unexpected(failure_text(path, "its folder cannot be resolved: ", errno));
    return std::move(*resolved);
}

/// Picks the Trash of the mount holding the resolved folder `parent` (creating its folders
/// when needed), reserves a collision-free name for its entry `name` and writes the info file.
/// `display` names the item in failures.
std::expected<TrashMove, std::string> reserve_in_trash(const std::string& parent,
                                                       std::string_view name,
                                                       std::string_view display, TrashCall* call) {
    const std::string text = lossy_utf8(display);
    const std::string source = join_path(parent, name);

    // Safety: an item of a Trash's files/ folder is never trashed again. It would take a new
    // name in the Trash with a record pointing inside the Trash, and its own record, which
    // says where it came from, would be left without it.
    if (trashed_item(normalize_path(source), home_trash_in_use()))
        return std::unexpected(
            fmt::format("{} could not be moved to the Trash: it is in the Trash already", text));

    // The home Trash serves the mount that holds it; every other mount has its own, at its
    // mount point (a subvolume inside a mount is no volume of its own: the move from it fails
    // and says so, never a Trash no tool lists).
    const std::string home_trash = home_trash_dir(home_or_no_home());
    const auto item_mount = mount_place(AT_FDCWD, parent.c_str());
    if (!item_mount)
        return std::unexpected(failure_text(display, "its volume cannot be examined: ", errno));
    // A call chooses once per mount: later items of that mount go where the first went (its
    // folders are opened and checked again for each).
    const std::string known =
        fmt::format("{}:{}", item_mount->mount.value_or(item_mount->device), home_trash);
    std::optional<TrashCall::Place> chosen = call ? call->place(known) : std::nullopt;
    if (!chosen) {
        if (!ensure_folders(home_trash))
            return std::unexpected(
                failure_text(display, "the Trash folder cannot be created: ", errno));
        const auto home_mount = mount_place(AT_FDCWD, home_trash.c_str());
        if (!home_mount)
            return std::unexpected(failure_text(display, "its volume cannot be examined: ", errno));
        if (one_mount(*home_mount, *item_mount)) {
            chosen = TrashCall::Place{home_trash, std::string()};
        } else {
            const auto top = mount_point_of(parent);
            if (!top)
                return std::unexpected(
                    failure_text(display, "its volume cannot be examined: ", errno));
            auto trash = volume_trash(*top);
            if (!trash)
                return std::unexpected(fmt::format(
                    "{} could not be moved to the Trash: its volume ({}) has no Trash this "
                    "user may use",
                    text, lossy_utf8(*top)));
            chosen = TrashCall::Place{*trash, *top};
        }
        if (call) call->remember(known, *chosen);
    }
    const TrashPlace place{chosen->folder, chosen->topdir};
    UniqueFd files_folder = TRY(prepare_trash_part(place.folder, kTrashFiles, display));
    UniqueFd info_folder = TRY(prepare_trash_part(place.folder, kTrashInfo, display));
    auto bookings =
        bookings_for(place.folder, std::move(info_folder), std::move(files_folder), call);
    if (!bookings)
        return std::unexpected(
            failure_text(display, "its Trash cannot be written: ", bookings.error()));
    TrashBookings& held = **bookings;
    const int info = held.info.get();
    const int files = held.files.get();

    std::string original = source;
    if (!place.topdir.empty()) {
        // A volume Trash records the path relative to the volume's top folder.
        original = place.topdir == "/" ? source.substr(1) : source.substr(place.topdir.size() + 1);
    }
    std::string content = trash_info_text(original, static_cast<long long>(std::time(nullptr)));

    // The record is linked in whole: whoever links it owns the name. Within one call, items of
    // one name start after the last name given, not at the name itself.
    const unsigned first = first_name_number(place.folder, name);
    for (unsigned attempt = first; attempt < first + 100000; ++attempt) {
        const std::string candidate =
            fitting_name(name, attempt == 1 ? std::string() : fmt::format(".{}", attempt));
        const std::string record_name = candidate + std::string(kInfoSuffix);
        // An entry without a record already holds this name. Looked at before the record is
        // linked: a process killed after linking it must not leave it on that entry, which a
        // restore would then put back as the item.
        struct stat existing {};
        if (::fstatat(files, candidate.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) continue;
        if (errno != ENOENT)
            return std::unexpected(failure_text(display, "its Trash cannot be read: ", errno));
        // Safety: the record is in the booking list, by its file and its text, before it has
        // its name, so tidying never takes it for one whose entry is gone while the move is
        // under way, and takes that very record (and no later file at its name) once this
        // process is gone before the item arrived.
        struct stat written {};
        auto record = write_record(
            info, record_name, content, &held.ways, [&](int, const struct stat& file, bool whole) {
                written = file;
                const int error_number =
                    held.book(record_name, file, content,
                              whole ? TrashBookings::Booked::Whole : TrashBookings::Booked::Claimed,
                              TrashBookings::Booking::Add);
                if (error_number == 0) at_trash_moment(TrashMoment::RecordBeforeName);
                return error_number;
            });
        if (!record) {
            if (record.error() == EEXIST) continue;
            return std::unexpected(
                failure_text(display, "its Trash cannot be written: ", record.error()));
        }
        at_trash_moment(TrashMoment::RecordNamed);
        TrashMove move{source,
                       join_path(join_path(place.folder, kTrashFiles), candidate),
                       join_path(join_path(place.folder, kTrashInfo), record_name),
                       *bookings,
                       static_cast<std::uint64_t>(written.st_dev),
                       static_cast<std::uint64_t>(written.st_ino),
                       content};
        // An entry may have taken the name since the look above.
        if (::fstatat(files, candidate.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            abandon_trash_move(move);
            continue;
        }
        used_name_number(place.folder, name, attempt);
        return move;
    }
    return std::unexpected(
        fmt::format("{} could not be moved to the Trash: no free name is left", text));
}

/// The description of a failed rename of an entry of the folder `from` into the files/ folder
/// `files`.
std::string rename_failure(std::string_view display, int error_number, int from, int files) {
    if (error_number == EXDEV) {
        const auto a = mount_place(from, "");
        const auto b = mount_place(files, "");
        // One mount is no other volume: a subvolume of it (another device) cannot be renamed
        // into the mount's Trash, and an overlay may refuse to move a folder of its lower layer.
        if (a && b && a->mount && b->mount && *a->mount == *b->mount) {
            if (a->device != b->device)
                return failure_text(display,
                                    "it lies in a subvolume apart from its volume's Trash, which "
                                    "cannot take it: ",
                                    error_number);
            return failure_text(
                display, "the file system refused to move it into the Trash: ", error_number);
        }
        return failure_text(display, "it lies on another volume than its Trash: ", error_number);
    }
    return failure_text(display, "", error_number);
}

}  // namespace

namespace trash_detail {

void forget_name_numbers(const std::string& trash) {
    const std::lock_guard guard(name_numbers_lock);
    std::erase_if(name_numbers(), [&](const auto& entry) { return entry.first.first == trash; });
}

}  // namespace trash_detail

TrashCall::TrashCall() = default;
TrashCall::~TrashCall() = default;

std::expected<TrashMove, std::string> prepare_trash_move(std::string_view path, TrashCall* call) {
    const std::string source = TRY(locate_item(path));
    struct stat item {};
    if (::lstat(source.c_str(), &item) != 0) return std::unexpected(failure_text(path, "", errno));
    return reserve_in_trash(parent_of(source), name_of(path), path, call);
}

namespace {

/// A folder of the user's own lent its owner's write bit: held open, with its own mode.
struct LentWriteBit {
    UniqueFd folder;
    mode_t mode = 0;
};

/// Lends the entry `name` of the open folder `parent_fd` its owner's write bit, when it is the
/// folder `judged` describes, the user's own and without that bit. Safety: what is changed is
/// what this open holds and has checked: the entry itself (never through a link), the item
/// judged (device and inode), a folder of the user running the move, on the volume of the
/// folder holding it and no mount root; and only while that folder lets the user take entries
/// away, so the bit is never lent for a move that cannot happen. Nothing when it is not such a
/// folder or its mode cannot be changed.
std::optional<LentWriteBit> lend_write_bit(int parent_fd, const std::string& name,
                                           const struct stat& judged) {
    const uid_t user = ::geteuid();
    if (!S_ISDIR(judged.st_mode) || judged.st_uid != user || (judged.st_mode & S_IWUSR) != 0)
        return std::nullopt;
    UniqueFd held(::openat(parent_fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    struct stat above {};
    if (!held.valid() || ::fstat(held.get(), &st) != 0 || ::fstat(parent_fd, &above) != 0)
        return std::nullopt;
    if (!S_ISDIR(st.st_mode) || st.st_dev != judged.st_dev || st.st_ino != judged.st_ino ||
        st.st_uid != user || st.st_dev != above.st_dev || is_mount_root(held.get()))
        return std::nullopt;
    if (::faccessat(parent_fd, ".", W_OK | X_OK, AT_EACCESS) != 0) return std::nullopt;
    const mode_t mode = st.st_mode & 07777;
    if (change_mode_of_open(held.get(), mode | S_IWUSR) != 0) return std::nullopt;
    return LentWriteBit{std::move(held), mode};
}

/// Gives the folder lent its write bit its own mode back, wherever it now is: one that did not
/// move after all.
void give_mode_back(const LentWriteBit& lent) {
    (void)change_mode_of_open(lent.folder.get(), lent.mode);
}

/// True while the record of `move` is the one it booked.
bool holds_its_record(const TrashMove& move) {
    struct stat named {};
    const std::string record(name_of(move.info_file));
    return ::fstatat(move.bookings->info.get(), record.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           static_cast<std::uint64_t>(named.st_dev) == move.record_device &&
           static_cast<std::uint64_t>(named.st_ino) == move.record_inode;
}

}  // namespace

void abandon_trash_move(TrashMove& move) {
    if (!move.bookings) return;
    const int info = move.bookings->info.get();
    const std::string record(name_of(move.info_file));
    // Only the record booked: another may have taken the name since it was dropped.
    struct stat named {};
    if (::fstatat(info, record.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        static_cast<std::uint64_t>(named.st_dev) == move.record_device &&
        static_cast<std::uint64_t>(named.st_ino) == move.record_inode)
        ::unlinkat(info, record.c_str(), 0);
    move.bookings.reset();
}

void finish_trash_move(TrashMove& move) {
    if (!move.bookings) return;
    const int info = move.bookings->info.get();
    const std::string record(name_of(move.info_file));
    struct stat named {};
    if (::fstatat(info, record.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        // Its record was dropped while the move was under way (by a tool that does not read
        // the booking lists): the entry that arrived gets it again, so it can still be put
        // back. Should another record have taken the name since, that one stays.
        (void)write_record(info, record, move.record_text, &move.bookings->ways,
                           [](int, const struct stat&, bool) { return 0; });
    }
    move.bookings.reset();
}

std::string trash_move_failure(const TrashMove& move, std::string_view display, int error_number) {
    const UniqueFd from(::open(parent_of(move.source).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int files = move.bookings ? move.bookings->files.get() : -1;
    return rename_failure(display, error_number, from.get(), files);
}

std::expected<std::string, std::string> move_to_trash(std::string_view path, TrashCall* call) {
    const std::string source = TRY(locate_item(path));
    const std::string parent = parent_of(source);
    const UniqueFd parent_fd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd.valid()) return std::unexpected(failure_text(path, "", errno));
    return move_to_trash_at(parent_fd.get(), parent, name_of(path), path, call);
}

namespace {

/// Runs at the moments of a move before its rename (tests only); `pause_set` tells whether
/// there is one.
std::atomic<bool> pause_set{false};
std::mutex pause_lock;
std::function<void(TrashMoveMoment)> pause_hook;

void pause_at(TrashMoveMoment moment) {
    if (!pause_set.load(std::memory_order_acquire)) return;
    std::function<void(TrashMoveMoment)> hook;
    {
        const std::lock_guard guard(pause_lock);
        hook = pause_hook;
    }
    if (hook) hook(moment);
}

TrashItemId id_of(const struct stat& st) {
    return TrashItemId{static_cast<std::uint64_t>(st.st_dev),
                       static_cast<std::uint64_t>(st.st_ino)};
}

std::unexpected<TrashMoveFailure> item_changed(std::string_view display) {
    return std::unexpected(TrashMoveFailure{
        fmt::format("{} could not be moved to the Trash: another item took its place",
                    lossy_utf8(display)),
        true});
}

std::unexpected<TrashMoveFailure> move_failure(std::string text) {
    return std::unexpected(TrashMoveFailure{std::move(text), false});
}

/// Moves the entry `entry` of `parent_fd` into the Trash, only while it is `judged` (the entry
/// found there first when none is given).
std::expected<std::string, TrashMoveFailure> move_entry(int parent_fd, std::string_view parent,
                                                        std::string_view name,
                                                        std::string_view display,
                                                        std::optional<TrashItemId> judged,
                                                        TrashCall* call) {
    const std::string entry(name);
    if (entry.empty() || entry == "." || entry == ".." ||
        entry.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        return move_failure(fmt::format("{} has no parent folder and cannot be moved to the Trash",
                                        lossy_utf8(display)));
    struct stat item {};
    if (::fstatat(parent_fd, entry.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0)
        return move_failure(failure_text(display, "", errno));
    const TrashItemId wanted = judged.value_or(id_of(item));
    if (id_of(item) != wanted) return item_changed(display);
    for (int tries = 0; tries < kNameTries; ++tries) {
        auto reserved = reserve_in_trash(std::string(parent), name, display, call);
        if (!reserved) return move_failure(std::move(reserved).error());
        TrashMove& move = *reserved;
        // Safety: where the file system can only look at the new name before a plain rename,
        // what keeps every other writer off that name is the record this move created; the
        // item goes only while that record is still this move's.
        if (move.bookings->ways.claim_by_name.load(std::memory_order_relaxed) &&
            !holds_its_record(move)) {
            abandon_trash_move(move);
            continue;
        }
        // Safety: the entry is looked at once more just before the rename, so that the booking
        // of its name (which may take a while) leaves no room to put another in its place.
        pause_at(TrashMoveMoment::BeforeLastLook);
        struct stat now {};
        if (::fstatat(parent_fd, entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
            std::string failure = failure_text(display, "", errno);
            abandon_trash_move(move);
            return move_failure(std::move(failure));
        }
        if (id_of(now) != wanted) {
            abandon_trash_move(move);
            return item_changed(display);
        }
        pause_at(TrashMoveMoment::BeforeRename);
        // The entry goes from the open folder into the open files/ folder: no path is looked
        // up again between the check and the move.
        const int files = move.bookings->files.get();
        const std::string target(name_of(move.destination));
        const auto rename_item = [&] {
            return rename_at_without_replacing(parent_fd, entry.c_str(), files, target.c_str(),
                                               &move.bookings->ways.renames);
        };
        int error_number = rename_item();
        // A folder moves into another only with the right to write in itself (its ".."
        // changes): one of the user's own that lacks it is lent its owner's write bit for the
        // move. Moved, it keeps that bit, so the desktop's tools can move it back out of the
        // Trash; left where it was, it has its own mode back.
        std::optional<LentWriteBit> lent;
        if (error_number == EACCES) {
            lent = lend_write_bit(parent_fd, entry, item);
            if (lent) error_number = rename_item();
        }
        if (error_number == 0) {
            // Safety: what arrived must be the entry judged. Another put in its place after the
            // last look goes back to its name; the item judged was not moved.
            struct stat arrived {};
            if (::fstatat(files, target.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) != 0 ||
                id_of(arrived) == wanted) {
                finish_trash_move(move);
                return move.destination;
            }
            if (lent) give_mode_back(*lent);
            if (rename_at_without_replacing(files, target.c_str(), parent_fd, entry.c_str(),
                                            &move.bookings->ways.renames) == 0)
                abandon_trash_move(move);
            else
                finish_trash_move(move);
            return item_changed(display);
        }
        if (lent) give_mode_back(*lent);
        // A refusal met by another entry put in the item's place is no refusal of the item.
        if (error_number != EEXIST) {
            struct stat after {};
            if (::fstatat(parent_fd, entry.c_str(), &after, AT_SYMLINK_NOFOLLOW) == 0 &&
                id_of(after) != wanted) {
                abandon_trash_move(move);
                return item_changed(display);
            }
        }
        // Worded while the Trash's folders are still held.
        std::string failure = error_number == EEXIST
                                  ? std::string()
                                  : rename_failure(display, error_number, parent_fd, files);
        abandon_trash_move(move);
        // Safety: what took the booked name since stays where it is; the item takes the
        // next free name.
        if (error_number != EEXIST) return move_failure(std::move(failure));
    }
    return move_failure(fmt::format("{} could not be moved to the Trash: no free name is left",
                                    lossy_utf8(display)));
}

}  // namespace

std::expected<std::string, std::string> move_to_trash_at(int parent_fd, std::string_view parent,
                                                         std::string_view name,
                                                         std::string_view display,
                                                         TrashCall* call) {
    auto moved = move_entry(parent_fd, parent, name, display, std::nullopt, call);
    if (!moved) return std::unexpected(std::move(moved).error().text);
    return std::move(*moved);
}

std::expected<std::string, TrashMoveFailure> move_judged_to_trash_at(
    int parent_fd, std::string_view parent, std::string_view name, std::string_view display,
    TrashItemId judged, TrashCall* call) {
    return move_entry(parent_fd, parent, name, display, judged, call);
}

void set_trash_move_pause_for_testing(std::function<void(TrashMoveMoment)> pause) {
    const std::lock_guard guard(pause_lock);
    pause_set.store(static_cast<bool>(pause), std::memory_order_release);
    pause_hook = std::move(pause);
}

}  // namespace vantorel::platform
