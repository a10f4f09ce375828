#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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
#include "platform/trash.h"
#include "platform/trash_parts.h"

namespace vantorel::platform {
namespace trash_detail {
namespace {

/// True when the entry `name` of the open files/ folder `files` (-1: the Trash has no files/
/// folder) is known not to exist. A look that fails for any other reason proves nothing.
bool entry_known_gone(int files, const std::string& name) {
    if (files < 0) return true;
    struct stat st {};
    return ::fstatat(files, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

/// A record booked by a process that is gone: its file (device and inode) and what it says.
struct GoneBooking {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    RecordText text;
    TrashBookings::Booked what = TrashBookings::Booked::Whole;
};

/// What the booking lists of one Trash said when read.
struct BookingsRead {
    /// Records booked by moves under way: by file (device, inode), and by name alone for lists
    /// of earlier versions.
    std::set<std::pair<std::uint64_t, std::uint64_t>> live_files;
    std::set<std::string> live_names;
    /// Records booked by processes that are gone (their lists held by nobody): this program's
    /// own, whose move or emptying will never end. Known by name, file and text, since a file
    /// made after the booked one was removed may have its inode; by name alone for lists of
    /// earlier versions.
    std::multimap<std::string, GoneBooking> gone_records;
    std::set<std::string> gone_names;
    /// Lists held by nobody: (folder, name), to go once their records were judged.
    std::vector<std::pair<int, std::string>> gone_lists;
    /// A list could not be read: any record may be booked.
    bool unknown = false;

    [[nodiscard]] bool live(const std::string& record, const struct stat& file) const {
        return unknown || live_names.contains(record) ||
               live_files.contains({static_cast<std::uint64_t>(file.st_dev),
                                    static_cast<std::uint64_t>(file.st_ino)});
    }
    /// True when the record `record`, open as `fd` with the status `file`, is one a process that
    /// is gone booked: that very file, saying what it said (or, claimed under its name, still
    /// empty: its writer was killed before it wrote).
    [[nodiscard]] bool gone(const std::string& record, int fd, const struct stat& file) const {
        if (gone_names.contains(record)) return true;
        const auto [from, to] = gone_records.equal_range(record);
        for (auto it = from; it != to; ++it) {
            const GoneBooking& booked = it->second;
            if (booked.device != static_cast<std::uint64_t>(file.st_dev) ||
                booked.inode != static_cast<std::uint64_t>(file.st_ino) || fd < 0)
                continue;
            if (booked.what == TrashBookings::Booked::Claimed && S_ISREG(file.st_mode) &&
                file.st_size == 0)
                return true;
            if (record_says(fd, file, booked.text)) return true;
        }
        return false;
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
        // "NAME/DEVICE/INODE/SIZE/wDIGEST" (or "c", "d") books the record. Lists of earlier
        // versions hold "NAME/DEVICE/INODE", with "/SECONDS/NANOSECONDS" once it was named:
        // they keep a file off while held, and take nothing once gone.
        std::vector<std::string_view> fields;
        for (std::string_view rest = entry.substr(slash + 1);;) {
            const auto cut = rest.find('/');
            fields.push_back(rest.substr(0, cut));
            if (cut == std::string_view::npos) break;
            rest.remove_prefix(cut + 1);
        }
        const auto number = [](std::string_view digits, std::uint64_t& value, int base) {
            const auto [end_of, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
            return !digits.empty() && ec == std::errc() && end_of == digits.data() + digits.size();
        };
        GoneBooking booked;
        if (fields.size() < 2 || !number(fields[0], booked.device, 10) ||
            !number(fields[1], booked.inode, 10))
            continue;
        if (held) {
            out.live_files.emplace(booked.device, booked.inode);
            continue;
        }
        const bool with_text =
            fields.size() == 4 && fields[3].size() > 1 &&
            std::string_view("wcd").find(fields[3].front()) != std::string_view::npos &&
            number(fields[2], booked.text.size, 10) &&
            number(fields[3].substr(1), booked.text.digest, 16);
        if (!with_text) continue;
        booked.what = static_cast<TrashBookings::Booked>(fields[3].front());
        out.gone_records.emplace(std::string(entry.substr(0, slash)), booked);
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
}  // namespace trash_detail

using namespace trash_detail;

TrashBookings::~TrashBookings() {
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

int TrashBookings::book(const std::string& record, const struct stat& file, std::string_view text,
                        Booked what, Booking how) {
    const std::lock_guard guard(lock);
    if (how == Booking::Only) {
        if (::ftruncate(list.get(), 0) != 0) return errno;
        list_end = 0;
    }
    const RecordText said = RecordText::of(text);
    const std::string entry = fmt::format("{}/{}/{}/{}/{}{:x}", record, file.st_dev, file.st_ino,
                                          said.size, static_cast<char>(what), said.digest);
    std::string_view rest(entry.c_str(), entry.size() + 1);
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
        if (::linkat(AT_FDCWD, self.c_str(), lists.get(), list_name.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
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

namespace trash_detail {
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

}  // namespace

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

}  // namespace trash_detail

void TrashCall::keep(const std::shared_ptr<TrashBookings>& bookings) {
    const std::lock_guard guard(lock_);
    for (const auto& held : held_)
        if (held == bookings) return;
    held_.push_back(bookings);
}

namespace {

/// The names in the open info/ folder `info` of records, temporary records and booking lists
/// of earlier versions; false when it cannot be listed.
bool list_info(int info, std::vector<std::string>& records, std::vector<std::string>& temps,
               std::vector<std::string>& old_lists) {
    records.clear();
    temps.clear();
    old_lists.clear();
    const int listed = ::openat(info, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DirStream dir(listed < 0 ? nullptr : ::fdopendir(listed));
    if (!dir) {
        if (listed >= 0) ::close(listed);
        return false;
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
    return true;
}

/// The folder a volume Trash's records name paths from: the volume's top folder, above
/// "<top>/.Trash-<uid>" or "<top>/.Trash/<uid>". Empty for another Trash (the home Trash's
/// records hold absolute paths).
std::string top_folder_of(std::string_view trash) {
    const std::string_view name = last_name(trash);
    const std::string above = parent_of(trash);
    if (name.starts_with(kOwnTrashPrefix)) return above;
    if (last_name(above) == kSharedTrashName) return parent_of(above);
    return {};
}

/// The path the record `record` of the open info/ folder `info` says its item came from,
/// absolute; nothing when it cannot be read or names none.
std::optional<std::string> original_path(std::string_view trash, int info,
                                         const std::string& record) {
    const UniqueFd fd(::openat(info, record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    char buffer[8192];
    const ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    const std::string_view text(buffer, static_cast<std::size_t>(n));
    const auto at = text.find("\nPath=");
    if (at == std::string_view::npos) return std::nullopt;
    const auto from = at + 6;
    const auto end = text.find('\n', from);
    if (end == std::string_view::npos) return std::nullopt;
    std::string path = percent_decode(text.substr(from, end - from));
    if (path.empty()) return std::nullopt;
    if (path.front() == '/') return path;
    const std::string top = top_folder_of(trash);
    if (top.empty()) return std::nullopt;
    return join_path(top, path);
}

/// Finishes the moves of processes that were killed between giving a file its name in files/
/// and taking its old one away (where a move is a link and an unlink, as on NTFS): a record a
/// dead run booked whose entry is a file with more than one name, one of them the path its
/// record names. Safety: only a name of that very file (device and inode) goes, so nothing of
/// it is lost, and only for records this program's own dead runs booked.
void finish_interrupted_moves(std::string_view trash, int info, int files,
                              const BookingsRead& bookings) {
    if (files < 0) return;
    for (const auto& [record, booked] : bookings.gone_records) {
        // Only a move leaves a file under two names; an emptying's record is never followed.
        if (booked.what == TrashBookings::Booked::Deleting || record.size() <= kInfoSuffix.size() ||
            !record.ends_with(kInfoSuffix))
            continue;
        const UniqueFd held(
            ::openat(info, record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat named {};
        if (!held.valid() || ::fstat(held.get(), &named) != 0 ||
            !bookings.gone(record, held.get(), named))
            continue;
        const std::string entry = record.substr(0, record.size() - kInfoSuffix.size());
        struct stat arrived {};
        if (::fstatat(files, entry.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(arrived.st_mode) || arrived.st_nlink < 2)
            continue;
        const auto original = original_path(trash, info, record);
        if (!original) continue;
        const UniqueFd folder(
            ::open(parent_of(*original).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const std::string name(last_name(*original));
        struct stat left {};
        if (!folder.valid() || name.empty() ||
            ::fstatat(folder.get(), name.c_str(), &left, AT_SYMLINK_NOFOLLOW) != 0 ||
            left.st_dev != arrived.st_dev || left.st_ino != arrived.st_ino)
            continue;
        (void)::unlinkat(folder.get(), name.c_str(), 0);
    }
}

/// Run by tidying between reading the booking lists and listing the records, for tests.
std::function<void()>& tidy_seam() {
    static std::function<void()> seam;
    return seam;
}

/// How many records tidying judges between two looks at its Stop.
constexpr std::size_t kRecordsPerStopLook = 256;

/// True once `stop` (when given) is set.
bool stopped(const std::atomic<bool>* stop) {
    return stop != nullptr && stop->load(std::memory_order_relaxed);
}

/// The records part of `tidy_trash`, for the Trash folder open as `top` with its info/ (listed)
/// and files/ (-1 when it has none). False when it was stopped before the end.
bool tidy_records(std::string_view trash, int top, int info, int files,
                  const std::atomic<bool>* stop) {
    // The booking lists are read before the records are listed: a list found held by nobody
    // (and so taken away at the end) was left by a process that had written every record it
    // ever will, each one listed below and judged. A record named after the lists were read
    // is judged only by its age.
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
    if (tidy_seam()) tidy_seam()();

    std::vector<std::string> records;
    std::vector<std::string> temps;
    std::vector<std::string> old_lists;
    if (!list_info(info, records, temps, old_lists)) return true;
    // Lists of earlier versions lie in info/ itself: once read, info/ is listed again, so that
    // these too are read before the records they may hold.
    if (!old_lists.empty()) {
        read_booking_lists(info, old_lists, bookings);
        std::vector<std::string> again;
        if (!list_info(info, records, temps, again)) return true;
    }
    // A temporary record nobody holds was left by a writer that was killed.
    for (const auto& temp : temps)
        (void)remove_unheld_file(info, temp.c_str(), [](int, const struct stat&) { return true; });

    const auto now = static_cast<long long>(std::time(nullptr));
    for (std::size_t i = 0; i < records.size(); ++i) {
        // A Stop leaves what is left, and the lists that booked it, to the next tidying.
        if (i % kRecordsPerStopLook == 0 && stopped(stop)) return false;
        const std::string& record = records[i];
        const std::string entry = record.substr(0, record.size() - kInfoSuffix.size());
        if (!entry_known_gone(files, entry)) continue;
        // Safety: a record goes only when it is this program's own, booked by a process that is
        // gone (that very file, saying what it said), or too old for any move to be still under
        // way (another tool writes its record first and moves the item in after); never while a
        // move under way booked it, and never when a list could not be read.
        (void)remove_unheld_file(info, record.c_str(), [&](int fd, const struct stat& held) {
            if (bookings.live(record, held)) return false;
            const bool old = now - static_cast<long long>(held.st_mtime) > kOrphanAgeSeconds;
            return (old || bookings.gone(record, fd, held)) && entry_known_gone(files, entry);
        });
    }
    finish_interrupted_moves(trash, info, files, bookings);
    // The lists of processes that are gone, once what they booked was judged.
    for (const auto& [folder, list] : bookings.gone_lists)
        (void)remove_unheld_file(folder, list.c_str(),
                                 [](int, const struct stat&) { return true; });
    return true;
}

}  // namespace

void set_tidy_seam_for_testing(std::function<void()> seam) {
    tidy_seam() = std::move(seam);
}

void tidy_trash(std::string_view trash, const std::atomic<bool>* stop) {
    forget_name_numbers(std::string(trash));
    // Stopped already: the lists are not even read.
    if (stopped(stop)) return;
    const UniqueFd top = open_trash_top(trash);
    if (!top.valid()) return;
    // Both folders are the Trash's own, never what a link in their place leads to. Without a
    // files/ folder no record has its entry.
    const UniqueFd files = open_trash_part(top.get(), kTrashFiles, O_PATH);
    if (!files.valid() && errno != ENOENT) return;
    const UniqueFd info = open_trash_part(top.get(), kTrashInfo, O_RDONLY);
    if (!info.valid() && errno != ENOENT) return;
    if (info.valid() && !tidy_records(trash, top.get(), info.get(), files.get(), stop)) return;
    if (stopped(stop)) return;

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
