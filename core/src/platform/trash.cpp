#include "platform/trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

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

namespace vantorel::platform {
namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr std::string_view kTrashInfo = "info";
constexpr std::string_view kSizeCache = "directorysizes";
/// The names records are written under before they are whole (never ending in ".trashinfo",
/// so no reader of the Trash takes one for a record).
constexpr std::string_view kTempRecordPrefix = ".vantorel-record-";
/// The names of booking lists: the records one process booked in a Trash during one call, each
/// "NAME/DEVICE/INODE" (the record's name and its file's identity) ended by a NUL byte, held
/// with an exclusive flock while the call goes on. Lists of earlier versions lie in info/ and
/// hold names alone.
constexpr std::string_view kBookingPrefix = ".vantorel-bookings-";
/// How old a record without its entry must be before tidying takes it, unless this program's
/// own move booked it: another tool writes its record first and moves the item after, and no
/// move takes this long.
constexpr long long kOrphanAgeSeconds = 24 * 60 * 60;
/// How many names a move tries when the one it booked is taken before it arrives.
constexpr int kNameTries = 100;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

std::string_view name_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// Why a move failed, worded so that a refusal for lack of permission says "permission".
std::string failure_text(std::string_view path, std::string_view what, int error_number) {
    const bool refused = error_number == EACCES || error_number == EPERM;
    return fmt::format("{} could not be moved to the Trash: {}{}{}", lossy_utf8(path), what,
                       refused && error_number == EPERM ? "permission refused, " : "",
                       os_error_text(error_number));
}

/// Creates `path` as a private folder unless it exists; true when a real folder (not a
/// link) is there afterwards.
bool ensure_private_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// Creates `path` and its missing parents as private folders (for XDG_DATA_HOME/Trash).
bool ensure_folders(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    const std::string parent = parent_of(path);
    if (parent != path && parent != "/" && parent != ".") ensure_folders(parent);
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

/// One Trash: its folder, and the top folder of its volume (empty for the home Trash, whose
/// info files hold absolute paths).
struct TrashPlace {
    std::string folder;
    std::string topdir;
};

/// True when `a` and `b` lie on one mount: by the mounts' ids, or where the system gives none,
/// by device. Both must be examined: a refused or failed look is never an answer.
bool one_mount(const MountPlace& a, const MountPlace& b) {
    if (a.mount && b.mount) return *a.mount == *b.mount;
    return a.device == b.device;
}

/// The mount point of the mount holding `folder` (resolved): the highest folder above it on
/// that mount, where the mount changes. A subvolume or another device inside one mount is part
/// of it. Nothing when a folder on the way cannot be examined.
std::optional<std::string> mount_point_of(const std::string& folder) {
    const auto own = mount_place(AT_FDCWD, folder.c_str());
    if (!own) return std::nullopt;
    std::string top = folder;
    while (top != "/") {
        const std::string up = parent_of(top);
        const auto above = mount_place(AT_FDCWD, up.c_str());
        if (!above) return std::nullopt;
        if (!one_mount(*own, *above)) break;
        top = up;
    }
    return top;
}

/// The Trash of a volume other than the home's, following the freedesktop.org rules: the
/// shared $topdir/.Trash (a real folder with the sticky bit) holding $uid, else
/// $topdir/.Trash-$uid. Either must be a real folder owned by this user.
std::optional<std::string> volume_trash(const std::string& topdir) {
    const auto uid = ::getuid();
    const auto owned_folder = [uid](const std::string& path) {
        if (!ensure_private_folder(path)) return false;
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
    };
    const std::string shared = join_path(topdir, ".Trash");
    struct stat st {};
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const std::string mine = join_path(shared, std::to_string(uid));
        if (owned_folder(mine)) return mine;
    }
    const std::string own = join_path(topdir, fmt::format(".Trash-{}", uid));
    if (owned_folder(own)) return own;
    return std::nullopt;
}

std::string deletion_date_text(long long seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&t, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
    return buffer;
}

/// Cuts `name` so that `name` + suffix + ".trashinfo" fits in one file name, keeping whole
/// UTF-8 characters.
std::string fitting_name(std::string_view name, std::string_view suffix) {
    const std::size_t room = NAME_MAX - kInfoSuffix.size() - suffix.size();
    std::size_t cut = std::min(name.size(), room);
    // A cut before a continuation byte would split a character: step back to its first byte
    // (a UTF-8 character has at most three continuation bytes).
    const auto continues = [name](std::size_t at) {
        return (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80;
    };
    for (int back = 0; back < 3 && cut > 0 && cut < name.size() && continues(cut); ++back) --cut;
    return std::string(name.substr(0, cut)) + std::string(suffix);
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

/// The home Trash in use, resolved through symbolic links; nothing while it does not exist.
std::optional<std::string> home_trash_in_use() {
    auto resolved = resolve_links(home_trash_dir(home_or_no_home()));
    if (!resolved) return std::nullopt;
    return normalize_path(*resolved);
}

/// "{path} is a link, not the Trash's own folder": why a Trash whose files/ or info/ is a
/// link is not used.
std::string linked_folder_text(std::string_view path) {
    return fmt::format("{} is a link, not the Trash's own folder", lossy_utf8(path));
}

/// The Trash folder `trash`, open to reach its folders by name (through links: a Trash folder
/// reached through a link is still the Trash). Invalid when it cannot be opened.
UniqueFd open_trash_top(std::string_view trash) {
    return UniqueFd(::open(std::string(trash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

/// The folder `part` (files or info) of the open Trash folder `top` (or a whole path, with
/// AT_FDCWD), opened with `flags` without following a link at its own name.
UniqueFd open_trash_part(int top, std::string_view part, int flags) {
    return UniqueFd(
        ::openat(top, std::string(part).c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

/// The folder `part` of the Trash folder `trash` (which may be reached through links), created
/// when missing, open (O_PATH) as its own folder: a link there is refused, saying so.
std::expected<UniqueFd, std::string> prepare_trash_part(const std::string& trash,
                                                        std::string_view part,
                                                        std::string_view display) {
    const std::string path = join_path(trash, part);
    UniqueFd folder = open_trash_part(AT_FDCWD, path, O_PATH);
    if (folder.valid()) return folder;
    if (errno == ENOENT) {
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(failure_text(display, "its Trash cannot be prepared: ", errno));
        folder = open_trash_part(AT_FDCWD, path, O_PATH);
        if (folder.valid()) return folder;
    }
    const int error_number = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return std::unexpected(fmt::format("{} could not be moved to the Trash: {}",
                                           lossy_utf8(display), linked_folder_text(path)));
    return std::unexpected(failure_text(display, "its Trash cannot be prepared: ", error_number));
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

/// Gives the whole temporary record `temp` of the folder `info` its name `record`, never
/// replacing a record that has it. 0, or the error number (EEXIST: the name is taken;
/// EOPNOTSUPP: the file system can refuse a taken name neither in the rename nor with a link).
int publish_record(int info, const std::string& temp, const std::string& record,
                   RenameRefusals* learned) {
    return rename_at_without_replacing(info, temp.c_str(), info, record.c_str(), learned,
                                       WithoutRefusal::Unsupported);
}

/// How records are written into one Trash: what its file system was found to refuse.
struct RecordWays {
    RenameRefusals renames;
    /// Files without a name (O_TMPFILE), or naming them through /proc.
    std::atomic<bool> no_unnamed_files{false};
    /// Neither a rename nor a link that refuses a taken name (FAT, exFAT): records are created
    /// under their own names.
    std::atomic<bool> claim_by_name{false};
};

/// Removes the entry `name` of the folder `dir` while it is still the file open as `fd`.
void unlink_if_held(int dir, const std::string& name, int fd);

/// Writes `text` as the record `record` of the open info/ folder `info` by creating it under
/// that name, exclusively: the way every writer of a Trash claims a name, so whoever created it
/// owns it, and no writer (this program or another tool) ever loses a record it created to a
/// rename onto the name. Booked by `before_naming` as soon as it exists, before its text is
/// written; a writer killed on the way leaves a record with no entry, taken by tidying once a
/// day old. The open record, or the error number (EEXIST: the name is taken).
template <typename BeforeNaming>
std::expected<UniqueFd, int> claim_record(int info, const std::string& record,
                                          std::string_view text,
                                          const BeforeNaming& before_naming) {
    UniqueFd fd(
        ::openat(info, record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return std::unexpected(errno);
    struct stat st {};
    int error_number = 0;
    if (::flock(fd.get(), LOCK_EX) != 0 || ::fstat(fd.get(), &st) != 0) error_number = errno;
    if (error_number == 0) error_number = before_naming(fd.get(), st);
    if (error_number == 0 && !write_all(fd.get(), text)) error_number = errno;
    if (error_number == 0) return fd;
    unlink_if_held(info, record, fd.get());
    return std::unexpected(error_number);
}

/// Writes `text` as the record `record` of the open info/ folder `info`, whole or not at all,
/// and locked for the caller: the file is written without a name (or, where the file system
/// cannot make one, under a temporary name) and only then linked in under its own, which
/// fails rather than replace, so a name taken meanwhile gives EEXIST and a process killed on
/// the way leaves no record. `before_naming` is given the whole file (open, and its status)
/// before it gets its name, and may refuse it with an error number. The open record, or the
/// error number.
template <typename BeforeNaming>
std::expected<UniqueFd, int> write_record(int info, const std::string& record,
                                          std::string_view text, RecordWays* ways,
                                          const BeforeNaming& before_naming) {
    if (ways && ways->claim_by_name.load(std::memory_order_relaxed))
        return claim_record(info, record, text, before_naming);
    const auto ready = [&](int fd) -> int {
        struct stat st {};
        if (::flock(fd, LOCK_EX) != 0 || !write_all(fd, text) || ::fstat(fd, &st) != 0)
            return errno;
        return before_naming(fd, st);
    };
#ifdef O_TMPFILE
    if ((!ways || !ways->no_unnamed_files.load(std::memory_order_relaxed)) &&
        !rename_seams().refuse_unnamed_files) {
        if (UniqueFd fd(::openat(info, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)); fd.valid()) {
            if (const int error_number = ready(fd.get()); error_number != 0)
                return std::unexpected(error_number);
            const std::string self = fmt::format("/proc/self/fd/{}", fd.get());
            if (::linkat(AT_FDCWD, self.c_str(), info, record.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return fd;
            if (errno == EEXIST) return std::unexpected(EEXIST);
            // Without /proc the unnamed file cannot be given a name: a temporary one serves.
        }
        if (ways) ways->no_unnamed_files.store(true, std::memory_order_relaxed);
    }
#endif
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        const std::string temp =
            fmt::format("{}{}-{}", kTempRecordPrefix, ::getpid(), serial.fetch_add(1));
        UniqueFd fd(::openat(info, temp.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            return std::unexpected(errno);
        }
        int error_number = ready(fd.get());
        if (error_number == 0)
            error_number = publish_record(info, temp, record, ways ? &ways->renames : nullptr);
        if (error_number == 0) return fd;
        ::unlinkat(info, temp.c_str(), 0);
        // Tidying took the temporary record before it was locked: write it again.
        if (error_number == ENOENT) continue;
        // Safety: a look at the name and a plain rename would replace a record created in
        // between (another tool's, or one of another process of ours), leaving its entry
        // without one; the name is claimed by creating it instead.
        if (error_number == EOPNOTSUPP) {
            if (ways) ways->claim_by_name.store(true, std::memory_order_relaxed);
            return claim_record(info, record, text, before_naming);
        }
        return std::unexpected(error_number);
    }
    return std::unexpected(EAGAIN);
}

/// True when the entry `name` of the open files/ folder `files` (-1: the Trash has no files/
/// folder) is known not to exist. A look that fails for any other reason proves nothing.
bool entry_known_gone(int files, const std::string& name) {
    if (files < 0) return true;
    struct stat st {};
    return ::fstatat(files, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

void unlink_if_held(int dir, const std::string& name, int fd) {
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        ::unlinkat(dir, name.c_str(), 0);
}

/// A file's identity: device and inode, and the time its status last changed (a number used
/// again by a later file has a later change).
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changed_s = 0;
    std::int64_t changed_ns = 0;

    static FileStamp of(const struct stat& st) {
        return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                static_cast<std::int64_t>(st.st_ctim.tv_sec),
                static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
    }
    bool operator==(const FileStamp&) const = default;
};

/// What the booking lists of one Trash said when read.
struct BookingsRead {
    /// Records booked by moves under way: by file (device, inode), and by name alone for lists
    /// of earlier versions.
    std::set<std::pair<std::uint64_t, std::uint64_t>> live_files;
    std::set<std::string> live_names;
    /// Records booked by processes that are gone (their lists held by nobody): this program's
    /// own, whose move will never end.
    std::set<std::pair<std::uint64_t, std::uint64_t>> gone_files;
    std::set<std::string> gone_names;
    /// Lists held by nobody: (folder, name), to go once their records were judged.
    std::vector<std::pair<int, std::string>> gone_lists;
    /// A list could not be read: any record may be booked.
    bool unknown = false;

    [[nodiscard]] bool live(const std::string& record, const FileStamp& file) const {
        return unknown || live_names.contains(record) ||
               live_files.contains({file.device, file.inode});
    }
    [[nodiscard]] bool gone(const std::string& record, const FileStamp& file) const {
        return gone_names.contains(record) || gone_files.contains({file.device, file.inode});
    }
};

/// Adds the bookings of the list open as `fd` to `live` or `gone` sets: only entries whole
/// (ended by their NUL byte), so one still being appended counts for nothing (its record has no
/// name yet). False when it cannot be read.
bool read_booking_list(int fd, bool held, BookingsRead& out) {
    std::string text;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    for (std::size_t from = 0;;) {
        const auto end = text.find('\0', from);
        if (end == std::string::npos) break;
        const std::string_view entry = std::string_view(text).substr(from, end - from);
        from = end + 1;
        const auto slash = entry.find('/');
        if (slash == std::string_view::npos) {
            (held ? out.live_names : out.gone_names).emplace(entry);
            continue;
        }
        const std::string_view id = entry.substr(slash + 1);
        const auto second = id.find('/');
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        const auto number = [](std::string_view digits, std::uint64_t& value) {
            const auto [rest, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), value);
            return !digits.empty() && ec == std::errc() && rest == digits.data() + digits.size();
        };
        if (second == std::string_view::npos || !number(id.substr(0, second), device) ||
            !number(id.substr(second + 1), inode))
            continue;
        (held ? out.live_files : out.gone_files).emplace(device, inode);
    }
    return true;
}

/// Reads the booking lists named `lists` of the open folder `folder` into `out`. A list nobody
/// holds was left by a process that was killed; it is noted to go. Read after the records
/// judged were seen: a record's booking is in its list before the record has its name.
void read_booking_lists(int folder, const std::vector<std::string>& lists, BookingsRead& out) {
    for (const auto& list : lists) {
        UniqueFd fd(::openat(folder, list.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid()) {
            // Gone since it was listed: its holder has ended.
            if (errno != ENOENT) out.unknown = true;
            continue;
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            out.unknown = true;
            continue;
        }
        // Its holder keeps an exclusive lock: a list that can be shared is held by nobody.
        const bool held = ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0;
        if (held && errno != EWOULDBLOCK) {
            out.unknown = true;
            continue;
        }
        if (!read_booking_list(fd.get(), held, out)) out.unknown = true;
        if (!held) out.gone_lists.emplace_back(folder, list);
    }
}

/// The names of the booking lists in the open folder `folder` (listed through a descriptor of
/// its own); nothing when it cannot be listed, `listed` then false.
std::vector<std::string> booking_list_names(int folder, bool& listed) {
    std::vector<std::string> names;
    const int dup = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DirStream dir(dup < 0 ? nullptr : ::fdopendir(dup));
    if (!dir) {
        if (dup >= 0) ::close(dup);
        listed = false;
        return names;
    }
    listed = true;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name.starts_with(kBookingPrefix)) names.emplace_back(name);
    }
    return names;
}

}  // namespace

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
    RecordWays ways;

    TrashBookings() = default;
    TrashBookings(const TrashBookings&) = delete;
    TrashBookings& operator=(const TrashBookings&) = delete;
    ~TrashBookings() {
        if (!list.valid() || !named) return;
        if (lists.valid()) {
            unlink_if_held(lists.get(), list_name, list.get());
            return;
        }
        const UniqueFd top = open_trash_top(trash);
        if (!top.valid()) return;
        const UniqueFd folder = open_trash_part(top.get(), kTrashBookings, O_PATH);
        if (folder.valid()) unlink_if_held(folder.get(), list_name, list.get());
    }

    /// Adds the record `record`, whole and open with the status `file`, to the list before the
    /// record gets that name; `only`: in place of everything booked before. 0, or the error
    /// number when the list cannot be written.
    int book(const std::string& record, const struct stat& file, bool only = false) {
        const std::lock_guard guard(lock);
        if (only) {
            if (::ftruncate(list.get(), 0) != 0) return errno;
            list_end = 0;
        }
        const std::string text = fmt::format("{}/{}/{}", record, file.st_dev, file.st_ino);
        std::string_view rest(text.c_str(), text.size() + 1);
        while (!rest.empty()) {
            const ssize_t n = ::pwrite(list.get(), rest.data(), rest.size(), list_end);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
            list_end += n;
        }
        if (named) return 0;
        const std::string self = fmt::format("/proc/self/fd/{}", list.get());
        for (int attempt = 0; attempt < kNameTries; ++attempt) {
            if (::linkat(AT_FDCWD, self.c_str(), lists.get(), list_name.c_str(),
                         AT_SYMLINK_FOLLOW) == 0) {
                named = true;
                // Named: the folder is opened again only to take the list away.
                lists.reset();
                return 0;
            }
            if (errno != EEXIST) return errno;
            list_name += "x";
        }
        return EEXIST;
    }
};

namespace {

/// Creates this process's booking list in the open folder `folder`, locked from its first
/// moment: without a name where the system can make such a file (it is named at its first
/// booking), else named and locked right after, and made again should tidying have taken it in
/// between.
std::expected<UniqueFd, int> create_booking_list(int folder, std::string& name, bool& named) {
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        name = fmt::format("{}{}-{}", kBookingPrefix, ::getpid(), serial.fetch_add(1));
#ifdef O_TMPFILE
        if (UniqueFd fd(rename_seams().refuse_unnamed_files
                            ? -1
                            : ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
            fd.valid() && ::access("/proc/self/fd", X_OK) == 0) {
            if (::flock(fd.get(), LOCK_EX) != 0) return std::unexpected(errno);
            named = false;
            return fd;
        }
#endif
        UniqueFd fd(::openat(folder, name.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            return std::unexpected(errno);
        }
        if (::flock(fd.get(), LOCK_EX) != 0) {
            const int error_number = errno;
            ::unlinkat(folder, name.c_str(), 0);
            return std::unexpected(error_number);
        }
        // Tidying may have taken it before it was locked.
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && st.st_nlink > 0) {
            named = true;
            return fd;
        }
    }
    return std::unexpected(EAGAIN);
}

/// True when the open folders `fd` and `other` are one folder.
bool same_open_folder(int fd, int other) {
    struct stat a {};
    struct stat b {};
    return ::fstat(fd, &a) == 0 && ::fstat(other, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

/// The Trashes tidied by this process, by folder: each is tidied at the first move into it, so
/// what a killed move left there goes without each move reading the whole Trash.
std::mutex tidied_lock;
/// Guarded by `tidied_lock`.
std::set<std::string>& tidied_trashes() {
    static std::set<std::string> tidied;
    return tidied;
}

/// The bookings of this process per Trash folder, while a move holds them.
std::mutex bookings_lock;
/// Guarded by `bookings_lock`.
std::map<std::string, std::weak_ptr<TrashBookings>>& bookings_by_trash() {
    static std::map<std::string, std::weak_ptr<TrashBookings>> bookings;
    return bookings;
}

/// A booking list of this process of its own in the Trash `trash`, without its info/ and files/
/// folders.
std::expected<std::shared_ptr<TrashBookings>, int> new_bookings(const std::string& trash) {
    auto made = std::make_shared<TrashBookings>();
    // The lists' own folder, beside files/ and info/: reading the bookings never lists info/.
    const UniqueFd top = open_trash_top(trash);
    if (!top.valid()) return std::unexpected(errno);
    if (::mkdirat(top.get(), std::string(kTrashBookings).c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(errno);
    made->lists = open_trash_part(top.get(), kTrashBookings, O_RDONLY);
    if (!made->lists.valid()) return std::unexpected(errno);
    auto list = create_booking_list(made->lists.get(), made->list_name, made->named);
    if (!list) return std::unexpected(list.error());
    // A list named at once needs its folder no more.
    if (made->named) made->lists.reset();
    made->trash = trash;
    made->list = std::move(*list);
    return made;
}

/// This process's bookings in the Trash `trash`, whose info/ and files/ folders were just
/// checked and opened as `info` and `files`: the bookings of a move still under way when they
/// hold these same folders, else new ones, kept by `call` (when given) until it ends.
std::expected<std::shared_ptr<TrashBookings>, int> bookings_for(const std::string& trash,
                                                                UniqueFd info, UniqueFd files,
                                                                TrashCall* call) {
    {
        // Known by its folder and by the identity of its info/ folder: another volume mounted
        // at the same place later has a Trash of its own.
        struct stat st {};
        const std::string known = ::fstat(info.get(), &st) == 0
                                      ? fmt::format("{}:{}:{}", st.st_dev, st.st_ino, trash)
                                      : trash;
        const std::lock_guard guard(tidied_lock);
        if (tidied_trashes().insert(known).second) tidy_trash(trash);
    }
    const std::lock_guard guard(bookings_lock);
    auto& all = bookings_by_trash();
    std::erase_if(all, [](const auto& entry) { return entry.second.expired(); });
    if (const auto found = all.find(trash); found != all.end()) {
        auto held = found->second.lock();
        if (held && same_open_folder(held->info.get(), info.get()) &&
            same_open_folder(held->files.get(), files.get())) {
            if (call) call->keep(held);
            return held;
        }
    }
    auto made = TRY(new_bookings(trash));
    made->info = std::move(info);
    made->files = std::move(files);
    all[trash] = made;
    if (call) call->keep(made);
    return made;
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
    const unsigned first = call ? call->first_name_number(place.folder, name) : 1;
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
        // Safety: the record's file is in the booking list before the record has its name, so
        // tidying never takes it for one whose entry is gone while the move is under way.
        struct stat written {};
        auto record =
            write_record(info, record_name, content, &held.ways, [&](int, const struct stat& file) {
                written = file;
                return held.book(record_name, file);
            });
        if (!record) {
            if (record.error() == EEXIST) continue;
            return std::unexpected(
                failure_text(display, "its Trash cannot be written: ", record.error()));
        }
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
        if (call) call->used_name_number(place.folder, name, attempt);
        return move;
    }
    return std::unexpected(
        fmt::format("{} could not be moved to the Trash: no free name is left", text));
}

TrashRefusal linked_refusal(const std::string& path) {
    return TrashRefusal{path, fmt::format("{}, so the Trash is neither measured nor emptied",
                                          linked_folder_text(path))};
}

/// True when the folders `a` and `b` are one folder: the same device and inode, neither a
/// link.
bool same_folder(const std::string& a, const struct stat& b_status) {
    struct stat st {};
    return ::lstat(a.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == b_status.st_dev &&
           st.st_ino == b_status.st_ino;
}

/// The Trash whose files/ folder is `folder` (resolved), judged by device and inode: the home
/// Trash in use, or, for a folder named "files", this user's Trash of a volume of the folder's
/// device (wherever that volume is shown whole). Catches a Trash reached at a second place
/// through a bind mount, whose path names no Trash.
std::optional<std::string> trash_of_files_folder(const std::string& folder,
                                                 const std::optional<std::string>& home_trash) {
    struct stat seen {};
    if (::lstat(folder.c_str(), &seen) != 0 || !S_ISDIR(seen.st_mode)) return std::nullopt;
    if (home_trash && same_folder(join_path(*home_trash, kTrashFiles), seen)) return *home_trash;
    if (last_name(folder) != kTrashFiles) return std::nullopt;
    const std::string uid = std::to_string(::getuid());
    const auto mounts = mount_table();
    if (!mounts) return std::nullopt;
    for (const MountEntry& mount : *mounts) {
        if (mount.device != static_cast<std::uint64_t>(seen.st_dev) || mount.root != "/") continue;
        for (const std::string& trash :
             {join_path(mount.point, fmt::format("{}{}", kOwnTrashPrefix, uid)),
              join_path(join_path(mount.point, kSharedTrashName), uid)})
            if (same_folder(join_path(trash, kTrashFiles), seen)) return trash;
    }
    return std::nullopt;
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

bool names_trash_folder(std::span<const std::string_view> parts, std::size_t count,
                        const std::optional<std::string>& home_trash) {
    if (count == 0 || count > parts.size()) return false;
    const std::string_view name = parts[count - 1];
    if (name.starts_with(kOwnTrashPrefix) && all_digits(name.substr(kOwnTrashPrefix.size())))
        return true;
    if (count >= 2 && parts[count - 2] == kSharedTrashName && all_digits(name)) return true;
    if (!home_trash) return false;
    std::string folder;
    for (std::size_t k = 0; k < count; ++k) {
        folder.push_back('/');
        folder.append(parts[k]);
    }
    return folder == *home_trash;
}

std::optional<TrashedItem> trashed_item(std::string_view path,
                                        const std::optional<std::string>& home_trash) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    const auto parts = path_components(path);
    // The outermost Trash counts: a Trash folder kept inside a trashed folder is part of that
    // trashed entry.
    for (std::size_t count = 1; count + 1 < parts.size(); ++count) {
        if (parts[count] != kTrashFiles || !names_trash_folder(parts, count, home_trash)) continue;
        std::string trash;
        for (std::size_t k = 0; k < count; ++k) {
            trash.push_back('/');
            trash.append(parts[k]);
        }
        return TrashedItem{std::move(trash), std::string(parts[count + 1]),
                           parts.size() == count + 2};
    }
    return std::nullopt;
}

std::string home_trash_dir(std::string_view home) {
    if (auto data = env_folder("XDG_DATA_HOME")) return join_path(*data, "Trash");
    return join_path(join_path(home, ".local/share"), "Trash");
}

std::expected<TrashFiles, TrashRefusal> open_trash_files(std::string_view trash) {
    TrashFiles out;
    out.path = join_path(trash, kTrashFiles);
    const UniqueFd top = open_trash_top(trash);
    if (!top.valid()) {
        if (errno == ENOENT) return out;
        return std::unexpected(TrashRefusal{});
    }
    // Safety: a link in place of files/ or info/ leads to another folder, which would be
    // measured and emptied as the Trash (files/) or lose files named like records (info/).
    for (const std::string_view part : {kTrashInfo, kTrashFiles}) {
        struct stat st {};
        if (::fstatat(top.get(), std::string(part).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            return std::unexpected(linked_refusal(join_path(trash, part)));
    }
    out.folder = open_trash_part(top.get(), kTrashFiles, O_RDONLY);
    if (!out.folder.valid()) {
        if (errno == ENOENT) return out;
        // A link put in its place since the look above.
        if (errno == ELOOP) return std::unexpected(linked_refusal(out.path));
        return std::unexpected(TrashRefusal{});
    }
    // The listing reads through a second descriptor, so the folder stays open for the caller.
    const int listed = ::fcntl(out.folder.get(), F_DUPFD_CLOEXEC, 0);
    DirStream dir(listed < 0 ? nullptr : ::fdopendir(listed));
    if (!dir) {
        if (listed >= 0) ::close(listed);
        return std::unexpected(TrashRefusal{});
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        out.names.emplace_back(name);
    }
    return out;
}

std::string percent_encode_path(std::string_view bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~' ||
                           c == '/';
        if (plain)
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string trash_info_text(std::string_view original, long long deleted_at) {
    return fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", percent_encode_path(original),
                       deletion_date_text(deleted_at));
}

TrashCall::TrashCall() = default;
TrashCall::~TrashCall() = default;

std::optional<TrashCall::Place> TrashCall::place(const std::string& known) {
    const std::lock_guard guard(lock_);
    const auto found = places_.find(known);
    if (found == places_.end()) return std::nullopt;
    return found->second;
}

void TrashCall::remember(const std::string& known, const Place& place) {
    const std::lock_guard guard(lock_);
    places_.emplace(known, place);
}

unsigned TrashCall::first_name_number(const std::string& trash, std::string_view name) {
    const std::lock_guard guard(lock_);
    const auto found = name_numbers_.find({trash, std::string(name)});
    return found == name_numbers_.end() ? 1 : found->second + 1;
}

void TrashCall::used_name_number(const std::string& trash, std::string_view name, unsigned number) {
    const std::lock_guard guard(lock_);
    name_numbers_[{trash, std::string(name)}] = number;
}

void TrashCall::keep(const std::shared_ptr<TrashBookings>& bookings) {
    const std::lock_guard guard(lock_);
    for (const auto& held : held_)
        if (held == bookings) return;
    held_.push_back(bookings);
}

std::expected<TrashMove, std::string> prepare_trash_move(std::string_view path, TrashCall* call) {
    const std::string source = TRY(locate_item(path));
    struct stat item {};
    if (::lstat(source.c_str(), &item) != 0) return std::unexpected(failure_text(path, "", errno));
    return reserve_in_trash(parent_of(source), name_of(path), path, call);
}

namespace {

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
                           [](int, const struct stat&) { return 0; });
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

std::expected<std::string, std::string> move_to_trash_at(int parent_fd, std::string_view parent,
                                                         std::string_view name,
                                                         std::string_view display,
                                                         TrashCall* call) {
    const std::string entry(name);
    if (entry.empty() || entry == "." || entry == ".." ||
        entry.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        return std::unexpected(fmt::format(
            "{} has no parent folder and cannot be moved to the Trash", lossy_utf8(display)));
    struct stat item {};
    if (::fstatat(parent_fd, entry.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(failure_text(display, "", errno));
    for (int tries = 0; tries < kNameTries; ++tries) {
        TrashMove move = TRY(reserve_in_trash(std::string(parent), name, display, call));
        // Safety: where the file system can only look at the new name before a plain rename,
        // what keeps every other writer off that name is the record this move created; the
        // item goes only while that record is still this move's.
        if (move.bookings->ways.claim_by_name.load(std::memory_order_relaxed) &&
            !holds_its_record(move)) {
            abandon_trash_move(move);
            continue;
        }
        // The entry goes from the open folder into the open files/ folder: no path is looked
        // up again between the check and the move.
        const std::string target(name_of(move.destination));
        const int error_number =
            rename_at_without_replacing(parent_fd, entry.c_str(), move.bookings->files.get(),
                                        target.c_str(), &move.bookings->ways.renames);
        if (error_number == 0) {
            finish_trash_move(move);
            return move.destination;
        }
        // Worded while the Trash's folders are still held.
        std::string failure =
            error_number == EEXIST
                ? std::string()
                : rename_failure(display, error_number, parent_fd, move.bookings->files.get());
        abandon_trash_move(move);
        // Safety: what took the booked name since stays where it is; the item takes the
        // next free name.
        if (error_number != EEXIST) return std::unexpected(std::move(failure));
    }
    return std::unexpected(fmt::format("{} could not be moved to the Trash: no free name is left",
                                       lossy_utf8(display)));
}

TrashEntryRecords::TrashEntryRecords(std::optional<std::string> home_trash)
    : home_trash_(std::move(home_trash)) {}
TrashEntryRecords::~TrashEntryRecords() = default;

std::optional<TrashEntryRecord> TrashEntryRecords::note(std::string_view path) {
    std::optional<std::string> trash;
    std::string name;
    if (const auto trashed = trashed_item(path, home_trash_)) {
        if (!trashed->is_entry) return std::nullopt;
        trash = trashed->trash;
        name = trashed->entry_name;
    } else {
        trash = trash_of_files_folder(parent_of(path), home_trash_);
        name = std::string(last_name(path));
    }
    if (!trash || name.empty()) return std::nullopt;
    auto found = info_folders_.find(*trash);
    if (found == info_folders_.end()) {
        // An info/ that is a link is left alone: it is no folder of the Trash.
        const UniqueFd top = open_trash_top(*trash);
        UniqueFd info = top.valid() ? open_trash_part(top.get(), kTrashInfo, O_PATH) : UniqueFd();
        found = info_folders_.emplace(*trash, std::move(info)).first;
    }
    if (!found->second.valid()) return std::nullopt;
    TrashEntryRecord out{*trash, std::string(path), name + std::string(kInfoSuffix)};
    struct stat st {};
    if (::fstatat(found->second.get(), out.record.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    // Booked before the entry goes, in place of the one before (whose entry and record went):
    // a kill between the delete and the record's removal leaves the record to the next tidying,
    // not to the day that spares another tool's record written before its item moved in.
    auto booked = in_flight_.find(*trash);
    if (booked == in_flight_.end()) {
        auto made = new_bookings(*trash);
        booked = in_flight_.emplace(*trash, made ? std::move(*made) : nullptr).first;
    }
    if (booked->second) (void)booked->second->book(out.record, st, true);
    const FileStamp stamp = FileStamp::of(st);
    out.device = stamp.device;
    out.inode = stamp.inode;
    out.changed_s = stamp.changed_s;
    out.changed_ns = stamp.changed_ns;
    return out;
}

void TrashEntryRecords::forget(const TrashEntryRecord& record) {
    struct stat st {};
    if (::lstat(record.entry.c_str(), &st) == 0 || errno != ENOENT) return;
    const auto found = info_folders_.find(record.trash);
    if (found == info_folders_.end() || !found->second.valid()) return;
    // Safety: only the record that stood beside the entry when it was noted. Another tool
    // writes its record before it moves its item in, and may have taken the free name since;
    // a move of this program's that booked the name has a record of its own (another file).
    const FileStamp noted{record.device, record.inode, record.changed_s, record.changed_ns};
    (void)remove_unheld_file(
        found->second.get(), record.record.c_str(),
        [&](int, const struct stat& held) { return FileStamp::of(held) == noted; });
}

namespace {

/// A record whose entry was known to be gone, with its file as seen then.
struct RecordWithoutEntry {
    std::string name;
    FileStamp stamp;
};

/// The records part of `tidy_trash`, for the Trash folder open as `top` with its info/ (listed)
/// and files/ (-1 when it has none).
void tidy_records(int top, int info, int files) {
    std::vector<std::string> records;
    std::vector<std::string> temps;
    std::vector<std::string> old_lists;
    {
        const int listed = ::openat(info, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DirStream dir(listed < 0 ? nullptr : ::fdopendir(listed));
        if (!dir) {
            if (listed >= 0) ::close(listed);
            return;
        }
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name = entry->d_name;
            if (name.size() > kInfoSuffix.size() && name.ends_with(kInfoSuffix))
                records.emplace_back(name);
            else if (name.starts_with(kTempRecordPrefix))
                temps.emplace_back(name);
            else if (name.starts_with(kBookingPrefix))
                old_lists.emplace_back(name);
        }
    }
    // A temporary record nobody holds was left by a writer that was killed.
    for (const auto& temp : temps)
        (void)remove_unheld_file(info, temp.c_str(), [](int, const struct stat&) { return true; });

    // The records whose entries are gone, each with its file as seen now: judged below only
    // while it is still that file, whose booking (if any) was written before it had its name
    // and so is in the lists read after this.
    std::vector<RecordWithoutEntry> without;
    for (const auto& record : records) {
        const std::string entry = record.substr(0, record.size() - kInfoSuffix.size());
        if (!entry_known_gone(files, entry)) continue;
        struct stat st {};
        if (::fstatat(info, record.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        without.push_back({record, FileStamp::of(st)});
    }

    BookingsRead bookings;
    UniqueFd lists = open_trash_part(top, kTrashBookings, O_RDONLY);
    if (lists.valid()) {
        bool listed = false;
        const auto names = booking_list_names(lists.get(), listed);
        if (!listed) bookings.unknown = true;
        read_booking_lists(lists.get(), names, bookings);
    } else if (errno != ENOENT) {
        bookings.unknown = true;
    }
    read_booking_lists(info, old_lists, bookings);

    const auto now = static_cast<long long>(std::time(nullptr));
    for (const auto& [record, stamp] : without) {
        const std::string entry = record.substr(0, record.size() - kInfoSuffix.size());
        // Safety: a record goes only when it is this program's own, booked by a process that is
        // gone, or too old for any move to be still under way (another tool writes its record
        // first and moves the item in after); never while a move under way booked it, and
        // never when a list could not be read.
        (void)remove_unheld_file(info, record.c_str(), [&](int, const struct stat& held) {
            const FileStamp now_seen = FileStamp::of(held);
            if (!(now_seen == stamp) || bookings.live(record, now_seen)) return false;
            const bool old = now - static_cast<long long>(held.st_mtime) > kOrphanAgeSeconds;
            return (old || bookings.gone(record, now_seen)) && entry_known_gone(files, entry);
        });
    }
    // The lists of processes that are gone, once what they booked was judged.
    for (const auto& [folder, list] : bookings.gone_lists)
        (void)remove_unheld_file(folder, list.c_str(),
                                 [](int, const struct stat&) { return true; });
}

}  // namespace

void tidy_trash(std::string_view trash) {
    const UniqueFd top = open_trash_top(trash);
    if (!top.valid()) return;
    // Both folders are the Trash's own, never what a link in their place leads to. Without a
    // files/ folder no record has its entry.
    const UniqueFd files = open_trash_part(top.get(), kTrashFiles, O_PATH);
    if (!files.valid() && errno != ENOENT) return;
    const UniqueFd info = open_trash_part(top.get(), kTrashInfo, O_RDONLY);
    if (!info.valid() && errno != ENOENT) return;
    if (info.valid()) tidy_records(top.get(), info.get(), files.get());

    // The size cache lists "size mtime encoded-name" per folder entry; drop the lines of
    // entries that are gone.
    const std::string cache = join_path(trash, kSizeCache);
    const auto text = read_regular_file(cache);
    if (!text) return;
    std::istringstream in(*text);
    std::string kept;
    bool changed = false;
    for (std::string line; std::getline(in, line);) {
        const auto last = line.rfind(' ');
        if (last != std::string::npos &&
            entry_known_gone(files.get(), percent_decode(line.substr(last + 1)))) {
            changed = true;
            continue;
        }
        kept += line + "\n";
    }
    if (!changed) return;
    const std::string temp = cache + ".tmp";
    // Whatever stands at the temporary name goes first: a pipe there would hold the writer.
    ::unlink(temp.c_str());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << kept;
        if (!out) return;
    }
    ::rename(temp.c_str(), cache.c_str());
}

}  // namespace vantorel::platform
