#include "archive/create.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <limits>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "archive/entries.h"
#include "archive/verify.h"
#include "archive/zip_writer.h"
#include "base/fd.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/containment.h"
#include "platform/durable.h"
#include "platform/largest_file.h"
#include "platform/resolve.h"
#include "platform/writing_mark.h"
#include "removal/remove.h"

namespace vantorel::archive {
namespace {

// Closes `fd` on a thread of its own, `before_close` first there when set: the last close of a
// large file that was removed waits while the system frees its blocks, and nothing waits for
// that. Closed here when no thread can be made.
void close_in_background(UniqueFd fd, std::function<void()> before_close) {
    try {
        std::thread([fd = std::move(fd), before_close = std::move(before_close)]() mutable {
            if (before_close) before_close();
            fd.reset();
        }).detach();
    } catch (const std::system_error&) {
        // `fd` was not moved into a thread that never started: it closes here.
    }
}

// Removes the unfinished archive written into `fd` when it goes out of scope, unless it was
// kept; the file's blocks are freed after the answer.
class PartialArchive {
public:
    PartialArchive(std::string path, UniqueFd& fd, std::function<void()> before_close)
        : path_(std::move(path)), fd_(fd), before_close_(std::move(before_close)) {}
    PartialArchive(const PartialArchive&) = delete;
    PartialArchive& operator=(const PartialArchive&) = delete;
    ~PartialArchive() {
        if (kept_) return;
        (void)::unlink(path_.c_str());
        close_in_background(std::move(fd_), std::move(before_close_));
    }
    void keep() { kept_ = true; }

private:
    std::string path_;
    UniqueFd& fd_;
    std::function<void()> before_close_;
    bool kept_ = false;
};

// The most bytes of a name in a folder.
constexpr std::size_t kNameMax = 255;
// What follows the archive's name in the name it is written under.
constexpr std::string_view kWritingSuffix = ".vantorel-XXXXXX";

// The template of the hidden name the archive is written under beside `name`: ".{name}" then
// kWritingSuffix, the name shortened (on a character boundary) where the whole would not fit.
std::string writing_template(const std::string& folder, std::string_view name) {
    const std::size_t room = kNameMax - 1 - kWritingSuffix.size();
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name = name.substr(0, cut);
    }
    return join_path(folder, fmt::format(".{}{}", name, kWritingSuffix));
}

// The mode a file has while the archive's data is written into it.
constexpr mode_t kWritingMode = 0600;

// The file the archive is written into, under its hidden name.
struct WritingFile {
    UniqueFd fd;
    // What the finished archive's permission bits are to be.
    mode_t mode = kWritingMode;
    // Whether the file was made owner-only meanwhile, so the mode is to be given back.
    bool narrowed = false;
};

// Creates the file named by `writing` as a new file, its last six characters (all 'X') first
// replaced by letters and digits drawn at random, again while the name is taken; `writing`
// then holds the name made. A failure is "{target}: {}".
//
// The file is created with the permission bits 0666, so that the system applies the process's
// file-mode mask (or a default access list of the folder) exactly as to any new file of the
// user's: the mode it gets is the archive's mode. Reading the mask instead would mean setting
// it, which races with every other thread creating files meanwhile. The file is then made
// owner-only while the data is written: whoever might open it in the moment between may open
// the finished archive the same way anyway.
Result<WritingFile> create_writing_file(std::string& writing, const std::string& target) {
    static constexpr std::string_view kLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    WritingFile file;
    for (int attempt = 0; attempt < 100 && !file.fd.valid(); ++attempt) {
        for (std::size_t i = writing.size() - 6; i < writing.size(); ++i)
            writing[i] = kLetters[pick(random)];
        file.fd = UniqueFd(
            ::open(writing.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file.fd.valid() && errno != EEXIST)
            return std::unexpected(CommandError::from_io(target, errno));
    }
    if (!file.fd.valid()) return std::unexpected(CommandError::from_io(target, EEXIST));
    struct stat st {};
    if (::fstat(file.fd.get(), &st) != 0) {
        const int error = errno;
        (void)::unlink(writing.c_str());
        return std::unexpected(CommandError::from_io(target, error));
    }
    file.mode = st.st_mode & 07777;
    // A file system that keeps no modes refuses this; the file then has its final mode already.
    file.narrowed = file.mode != kWritingMode && ::fchmod(file.fd.get(), kWritingMode) == 0;
    return file;
}

// Removes what earlier writes of the same archive left behind when their process was killed:
// regular files of this user named from `writing` but for its last six characters, that carry
// the writing mark and that no living writer holds (each keeps a lock on its file until it is
// named or removed). A file without the mark is the user's, whatever its name: it stays, as
// does one that cannot be locked or that changed place meanwhile.
void tidy_abandoned_writes(const std::string& writing) {
    const std::string_view own = last_name(writing);
    const std::string_view stem = own.substr(0, own.size() - 6);
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::path(writing).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name == own || name.size() != own.size() || !name.starts_with(stem)) continue;
        // Only a file of this user that this program marked as its own, and that no write
        // still holds, ever goes: a user's file of the same shape of name has no mark.
        (void)platform::remove_unheld_file(
            AT_FDCWD, entry.path().c_str(), [](int fd, const struct stat& held) {
                return fd >= 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
                       platform::has_writing_mark(fd);
            });
    }
}

// How long a write waits for the lock on its new file: only a tidier of another write, looking
// at the file for a moment, holds it meanwhile.
constexpr auto kLockWait = std::chrono::seconds(2);
constexpr auto kLockRetry = std::chrono::milliseconds(5);

// Takes the lock a write holds on its file until the file is named or removed. False when it
// cannot be had (something else keeps it, or the file system takes no locks): the file then
// goes without the writing mark, so no tidier ever takes it for a killed write's while it is
// written, and what a kill leaves of it stays where it is.
bool hold_writing_file(int fd) {
    const auto until = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(kLockRetry);
    }
}

// A drive's largest file as people name it: FAT's 4 GiB less one byte is "4 GB".
std::string size_limit_text(std::uint64_t largest) {
    static constexpr std::string_view kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    const std::uint64_t bytes = largest + 1;
    if (bytes < 1024) return fmt::format("{} bytes", largest);
    std::size_t unit = 0;
    std::uint64_t scale = 1024;
    while (unit + 1 < std::size(kUnits) && bytes / scale >= 1024) {
        scale *= 1024;
        ++unit;
    }
    if (bytes % scale == 0) return fmt::format("{} {}", bytes / scale, kUnits[unit]);
    return fmt::format("{:.1f} {}", static_cast<double>(bytes) / static_cast<double>(scale),
                       kUnits[unit]);
}

CommandError larger_than_the_drive_holds(const std::string& folder, std::uint64_t largest) {
    return {CommandErrorKind::Io,
            fmt::format("The drive holding {} cannot hold a file larger than {}",
                        lossy_utf8(folder), size_limit_text(largest))};
}

// A write refused because the file reached the largest its file system (or the process's file
// size limit) allows.
CommandError worded_write_failure(CommandError error, const std::string& folder) {
    if (error == CommandError::from_io("archive", EFBIG))
        return {
            CommandErrorKind::Io,
            fmt::format("The drive holding {} cannot hold a file this large", lossy_utf8(folder))};
    return error;
}

CommandError already_there(const std::string& name, const std::string& folder) {
    return CommandError::invalid(fmt::format(
        "{} already exists there. Try {}.", lossy_utf8(name),
        lossy_utf8(suggested_archive_name(strip_zip_suffixes(name), local_date_stamp(), folder))));
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Why the source, whose archive leaves out the folders `list` names, stays where it is.
std::string not_trashed_for_left_out(const std::string& source, const EntryList& list) {
    std::string words = fmt::format("{} was not moved to the Trash: the archive does not hold {}",
                                    lossy_utf8(source), left_out_words(list.left_out.front()));
    if (list.left_out_count > 1)
        words += fmt::format(" (and {} more {} left out)", list.left_out_count - 1,
                             list.left_out_count == 2 ? "folder" : "folders");
    return words;
}

// Moves the source to the Trash when the archive holds all of it and it still holds exactly
// what the archive holds: a folder the archive leaves out, and whatever appeared or changed in
// it since it was listed, is in no archive, so the folder then stays where it is, and the
// report says why.
RemovalReport trash_if_unchanged(const std::string& source, Rebuildable rebuildable,
                                 const EntryList& list, const fsutil::SafetyContext& context,
                                 const ProgressHandle& progress) {
    if (list.left_out_count > 0) {
        RemovalReport report;
        report.add_failed(
            {source, CommandErrorKind::Invalid, not_trashed_for_left_out(source, list)});
        return report;
    }
    const auto unchanged = source_unchanged(source, rebuildable, list, progress);
    if (unchanged && *unchanged) {
        const RemovalItem item{source, RemovalMethod::Trash};
        return removal::remove_items({&item, 1}, context, RemovalScope::UserChosen, progress);
    }
    RemovalReport report;
    if (!unchanged)
        report.add_failed({source, unchanged.error().kind, unchanged.error().message});
    else
        report.add_failed(
            {source, CommandErrorKind::Io,
             fmt::format("{} changed while it was being archived, so it was not moved to the "
                         "Trash",
                         lossy_utf8(source))});
    return report;
}

}  // namespace

Result<ArchiveResult> create_archive(const ArchiveRequest& request,
                                     const fsutil::SafetyContext& context,
                                     const ProgressHandle& progress, const ArchiveHooks& hooks) {
    const auto start = std::chrono::steady_clock::now();
    const std::string source = TRY(check_folder_path(request.source));
    TRY(check_destination_folder(request.destination_dir));

    const auto real_source = platform::resolve_links(source);
    if (!real_source)
        return std::unexpected(
            CommandError{CommandErrorKind::NotFound,
                         fmt::format("{} is not a folder Vantorel can read", lossy_utf8(source))});
    const auto real_destination = platform::resolve_links(request.destination_dir);
    if (!real_destination)
        return std::unexpected(CommandError::from_io(request.destination_dir, errno));
    // By path, and by what the file system says: a folder of the source bound at another
    // place is still inside it.
    if (is_under_normalized(*real_destination, *real_source) ||
        platform::folder_inside(*real_destination, *real_source))
        return std::unexpected(
            CommandError::invalid("Pick a destination outside the folder you are archiving"));

    const std::string name = TRY(check_archive_file_name(request.file_name));
    const std::string target = join_path(request.destination_dir, name);
    if (struct stat st{}; ::lstat(target.c_str(), &st) == 0)
        return std::unexpected(already_there(name, request.destination_dir));

    progress.phase("preparing");
    ::tzset();  // entry times are local wall-clock times under the zone in force now
    const Rebuildable rebuildable =
        request.exclude_rebuildable ? Rebuildable::LeaveOut : Rebuildable::Include;
    EntryList list = TRY(list_entries(source, rebuildable, progress));
    // A drive that cannot hold a file of the archive's size (FAT: under 4 GiB) is told before
    // anything is written, not once the file reaches its limit.
    if (const auto largest = platform::largest_file_bytes(request.destination_dir);
        largest && least_zip_bytes(list, request.level) > *largest)
        return std::unexpected(larger_than_the_drive_holds(request.destination_dir, *largest));

    // The archive is written under a hidden name of its own beside the final one and takes
    // that name only once it is complete, synchronised and, when asked, read back, never
    // replacing what stands there: a kill or a power cut leaves no file that looks like the
    // archive.
    std::string writing = writing_template(request.destination_dir, name);
    WritingFile file = TRY(create_writing_file(writing, target));
    UniqueFd fd = std::move(file.fd);
    PartialArchive partial(writing, fd, hooks.before_discarded_close);
    if (hooks.after_create) hooks.after_create(writing);
    // Held until the file is named or removed: what a killed write left carries no lock. Only
    // a file this write holds is marked, so no other write ever sees the mark on a file
    // nobody holds and takes a live archive for a killed write's.
    if (hold_writing_file(fd.get())) (void)platform::set_writing_mark(fd.get());
    tidy_abandoned_writes(writing);

    progress.phase("writing");
    auto written = write_zip(fd.get(), list, request.level, progress);
    if (!written)
        return std::unexpected(
            worded_write_failure(std::move(written).error(), request.destination_dir));
    const std::uint64_t entries = written->entries.size();
    if (file.narrowed && ::fchmod(fd.get(), file.mode) != 0)
        return std::unexpected(CommandError::from_io(target, errno));
    TRY(platform::sync_file_and_folder(fd.get(), request.destination_dir, "archive"));
    if (hooks.after_write) hooks.after_write(writing);

    const bool verify = request.verify || request.trash_source_after;
    if (verify) {
        progress.phase("verifying");
        TRY(verify_zip(writing, list, *written, progress));
    }
    platform::clear_writing_mark(fd.get());
    // Something that took the name meanwhile stays as it is, and the archive goes.
    if (!TRY(platform::rename_without_replacing(writing, target)))
        return std::unexpected(already_there(name, request.destination_dir));
    partial.keep();
    // The new name on the device too. The archive is whole and named whatever this answers,
    // and a name lost to a power cut leaves it under the hidden name: nothing to undo here.
    (void)platform::sync_folder(request.destination_dir, "archive");

    ArchiveResult result;
    result.archive_path = target;
    if (struct stat st{}; ::stat(target.c_str(), &st) == 0)
        result.archive_bytes = static_cast<std::uint64_t>(st.st_size);
    result.source_bytes = list.source_bytes;
    result.entries = entries;
    result.verified = verify;
    result.left_out = list.left_out;
    result.left_out_count = list.left_out_count;
    result.ratio = list.source_bytes == 0 ? 1.0
                                          : static_cast<double>(result.archive_bytes) /
                                                static_cast<double>(list.source_bytes);
    if (request.trash_source_after) {
        progress.phase("trashing");
        // The source kept open for the writing is not needed any more: the look again opens
        // its own.
        list.top.reset();
        result.removal = trash_if_unchanged(source, rebuildable, list, context, progress);
    }
    result.duration_ms = elapsed_ms(start);
    return result;
}

}  // namespace vantorel::archive
