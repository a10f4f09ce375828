#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <functional>
#include <map>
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
#include "platform/trash.h"
#include "platform/trash_parts.h"

namespace vantorel::platform {
namespace trash_detail {
namespace {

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

/// Writes `text` as the record `record` of the open info/ folder `info` by creating it under
/// that name, exclusively: the way every writer of a Trash claims a name, so whoever created it
/// owns it, and no writer (this program or another tool) ever loses a record it created to a
/// rename onto the name. Booked by `before_naming` as soon as it exists, before its text is
/// written; a writer killed on the way leaves a record with no entry, taken by tidying once a
/// day old. The open record, or the error number (EEXIST: the name is taken).
std::expected<UniqueFd, int> claim_record(int info, const std::string& record,
                                          std::string_view text,
                                          const BeforeNaming& before_naming) {
    UniqueFd fd(
        ::openat(info, record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return std::unexpected(errno);
    struct stat st {};
    int error_number = 0;
    if (::flock(fd.get(), LOCK_EX) != 0 || ::fstat(fd.get(), &st) != 0) error_number = errno;
    if (error_number == 0) error_number = before_naming(fd.get(), st, false);
    if (error_number == 0 && !write_all(fd.get(), text)) error_number = errno;
    if (error_number == 0) return fd;
    unlink_if_held(info, record, fd.get());
    return std::unexpected(error_number);
}

}  // namespace

std::expected<UniqueFd, int> write_record(int info, const std::string& record,
                                          std::string_view text, RecordWays* ways,
                                          const BeforeNaming& before_naming) {
    if (ways && ways->claim_by_name.load(std::memory_order_relaxed))
        return claim_record(info, record, text, before_naming);
    const auto ready = [&](int fd) -> int {
        struct stat st {};
        if (::flock(fd, LOCK_EX) != 0 || !write_all(fd, text) || ::fstat(fd, &st) != 0)
            return errno;
        return before_naming(fd, st, true);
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

std::optional<std::string> read_record_text(int fd, const struct stat& file) {
    if (!S_ISREG(file.st_mode) || file.st_size < 0 ||
        static_cast<std::uint64_t>(file.st_size) > kRecordMaxBytes)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(file.st_size), '\0');
    std::size_t have = 0;
    while (have < text.size()) {
        const ssize_t n =
            ::pread(fd, text.data() + have, text.size() - have, static_cast<off_t>(have));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        have += static_cast<std::size_t>(n);
    }
    return text;
}

bool record_says(int fd, const struct stat& file, const RecordText& text) {
    if (fd < 0 || static_cast<std::uint64_t>(file.st_size) != text.size) return false;
    const auto read = read_record_text(fd, file);
    return read && RecordText::of(*read) == text;
}

namespace {

std::function<void(TrashMoment)>& trash_seam() {
    static std::function<void(TrashMoment)> seam;
    return seam;
}

}  // namespace

void at_trash_moment(TrashMoment moment) {
    if (trash_seam()) trash_seam()(moment);
}

void unlink_if_held(int dir, const std::string& name, int fd) {
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        ::unlinkat(dir, name.c_str(), 0);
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

}  // namespace trash_detail

using namespace trash_detail;

void set_trash_seam_for_testing(std::function<void(TrashMoment)> seam) {
    trash_seam() = std::move(seam);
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
    // Read whole, to book it by what it says: no file made at its name since says the same.
    const UniqueFd fd(::openat(found->second.get(), out.record.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return std::nullopt;
    const auto text = read_record_text(fd.get(), st);
    if (!text) return std::nullopt;
    // Booked before the entry goes, in place of the one before (whose entry and record went):
    // a kill between the delete and the record's removal leaves the record to the next tidying,
    // not to the day that spares another tool's record written before its item moved in.
    auto booked = in_flight_.find(*trash);
    if (booked == in_flight_.end()) {
        auto made = new_bookings(*trash);
        booked = in_flight_.emplace(*trash, made ? std::move(*made) : nullptr).first;
    }
    if (booked->second)
        (void)booked->second->book(
            out.record, st, *text, TrashBookings::Booked::Deleting,
            kept_.contains(*trash) ? TrashBookings::Booking::Add : TrashBookings::Booking::Only);
    const RecordText said = RecordText::of(*text);
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    out.size = said.size;
    out.digest = said.digest;
    return out;
}

void TrashEntryRecords::forget(const TrashEntryRecord& record) {
    at_trash_moment(TrashMoment::EntryDeleted);
    struct stat st {};
    if (::lstat(record.entry.c_str(), &st) == 0 || errno != ENOENT) return;
    const auto found = info_folders_.find(record.trash);
    if (found == info_folders_.end() || !found->second.valid()) return;
    // Safety: only the record that stood beside the entry when it was noted. Another tool
    // writes its record before it moves its item in, and may have taken the free name since;
    // a move of this program's that booked the name has a record of its own (another file).
    const auto noted = [&](const struct stat& file) {
        return static_cast<std::uint64_t>(file.st_dev) == record.device &&
               static_cast<std::uint64_t>(file.st_ino) == record.inode;
    };
    if (remove_unheld_file(
            found->second.get(), record.record.c_str(), [&](int fd, const struct stat& held) {
                return noted(held) && record_says(fd, held, {record.size, record.digest});
            }))
        return;
    if (struct stat left{};
        ::fstatat(found->second.get(), record.record.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
        noted(left))
        kept_.insert(record.trash);
}

}  // namespace vantorel::platform
