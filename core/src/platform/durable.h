#pragma once

// Making a newly written file durable: its data on the storage device, and its name in its
// folder; giving it its final name without replacing anything; and removing what a killed
// writer left, never a file another writer still holds.

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>

#include "base/error.h"

namespace vantorel::platform {

/// Forces the data of the open file `fd` onto the storage device (retrying when interrupted),
/// then the entry of `folder` that names it. Fails "archive: {}" with the system's text;
/// `context` is the text before the colon.
[[nodiscard]] Result<void> sync_file_and_folder(int fd, const std::string& folder,
                                                std::string_view context);

/// Forces the entries of `folder` (a name just given in it) onto the storage device. Fails
/// "{context}: {}" with the system's text.
[[nodiscard]] Result<void> sync_folder(const std::string& folder, std::string_view context);

/// What the file system of one folder was found to refuse, learned at the first refusal so that
/// later renames into that folder go straight the way that works: a rename that refuses to
/// replace in one step, and hard links. Kept by the caller for a run of renames; safe to share
/// between threads.
struct RenameRefusals {
    std::atomic<bool> exclusive_rename{false};
    std::atomic<bool> links{false};
};

/// What a rename does where the file system can refuse a taken name neither in the rename nor
/// with a hard link (FAT, exFAT): look at the name just before a plain rename, which a writer
/// taking the name in between loses to; or give up with EOPNOTSUPP, nothing changed, so the
/// caller claims the name in a way that cannot lose it (creating it exclusively).
enum class WithoutRefusal { LookFirst, Unsupported };

/// Renames the entry `from` of the folder `from_dir` to `to` in the folder `to_dir` (either
/// folder may be AT_FDCWD, and may be open with O_PATH) without ever replacing what stands at
/// `to`: 0 on success, else the error number, EEXIST when the name is taken (nothing changed,
/// `from` still in place). The rename itself refuses a taken name where the file system can;
/// elsewhere a file (not a folder) takes the name with a hard link, which refuses it too, and
/// loses its old name; only where neither works is the name looked at just before a plain
/// rename (a file system without both, such as FAT or exFAT). With `learned`, what the file
/// system refused before is not tried again, and what it refuses now is noted there. `without`
/// says what happens where only a look before a plain rename is left.
[[nodiscard]] int rename_at_without_replacing(int from_dir, const char* from, int to_dir,
                                              const char* to, RenameRefusals* learned,
                                              WithoutRefusal without = WithoutRefusal::LookFirst);
[[nodiscard]] int rename_at_without_replacing(int from_dir, const char* from, int to_dir,
                                              const char* to);

/// The part of `rename_at_without_replacing` for a file system that cannot refuse to replace in
/// the rename itself: a file takes its new name with a hard link, a folder (or a file where
/// links are refused) is renamed once the name was looked at just before. When the old name
/// cannot go after the link, the new one is taken back (while it still names the file) and the
/// error is returned: the item stays where it was; only an old name the system says is gone
/// counts as gone. 0, or the error number.
[[nodiscard]] int rename_without_the_flag(int from_dir, const char* from, int to_dir,
                                          const char* to, RenameRefusals* learned,
                                          WithoutRefusal without = WithoutRefusal::LookFirst);
[[nodiscard]] int rename_without_the_flag(int from_dir, const char* from, int to_dir,
                                          const char* to);

/// The moments of a rename without the flag at which another writer may act: just after a file
/// took its new name with a link (before its old name goes), and between the look at the new
/// name and the plain rename onto it.
enum class RenameMoment { AfterLink, BeforePlainRename };

/// Test seams: the ways a file system is taken to refuse (as FAT and exFAT do), and a call at
/// each `RenameMoment` with the folder and the name concerned. Set while no rename runs.
struct RenameSeams {
    bool refuse_exclusive_rename = false;
    bool refuse_links = false;
    /// Files made without a name (O_TMPFILE), which a writer names once they are whole.
    bool refuse_unnamed_files = false;
    std::function<void(RenameMoment, int dir, const char* name)> at;
};
void set_rename_seams_for_testing(RenameSeams seams);
[[nodiscard]] const RenameSeams& rename_seams();

/// True for the error numbers by which a system says an operation is not supported (two
/// different numbers on some systems, one on others).
[[nodiscard]] constexpr bool is_unsupported(int error_number) {
#if defined(ENOTSUP) && ENOTSUP != EOPNOTSUPP
    if (error_number == ENOTSUP) return true;
#endif
    return error_number == EOPNOTSUPP || error_number == ENOSYS;
}

/// `rename_at_without_replacing` of two paths, for giving a file its final name: false, with
/// nothing changed and `from` still in place, when `to` is taken. A failure is
/// `from_io(to, errno)`.
[[nodiscard]] Result<bool> rename_without_replacing(const std::string& from, const std::string& to);

/// Removes the entry `name` of the folder `dir` when it is a file nobody holds and `may_go`,
/// given the file open for reading (-1 for a link, which is not opened) and its status (not
/// following a link), and asked with the file's lock taken, agrees. A
/// writer holds its file with an exclusive flock from its creation until it has ended, so what
/// a killed writer left carries no lock and what a running one writes is never taken. A link at
/// the name is held by nobody. The name is removed only while it still names the file judged.
/// True when it was removed.
bool remove_unheld_file(int dir, const char* name,
                        const std::function<bool(int, const struct stat&)>& may_go);

}  // namespace vantorel::platform
