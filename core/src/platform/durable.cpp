#include "platform/durable.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"

namespace vantorel::platform {

Result<void> sync_folder(const std::string& folder, std::string_view context) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return std::unexpected(CommandError::from_io(context, errno));
    while (::fsync(dir.get()) != 0) {
        if (errno != EINTR) return std::unexpected(CommandError::from_io(context, errno));
    }
    return ok();
}

Result<bool> rename_without_replacing(const std::string& from, const std::string& to) {
    const int error_number =
        rename_at_without_replacing(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
    if (error_number == 0) return true;
    if (error_number == EEXIST) return false;
    return std::unexpected(CommandError::from_io(to, error_number));
}

namespace {

RenameSeams& seams() {
    static RenameSeams held;
    return held;
}

void at_moment(RenameMoment moment, int dir, const char* name) {
    if (seams().at) seams().at(moment, dir, name);
}

}  // namespace

void set_rename_seams_for_testing(RenameSeams given) {
    seams() = std::move(given);
}

const RenameSeams& rename_seams() {
    return seams();
}

int rename_without_the_flag(int from_dir, const char* from, int to_dir, const char* to,
                            RenameRefusals* learned, WithoutRefusal without) {
    struct stat st {};
    if (::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    const auto same_file = [&st](int dir, const char* name) {
        struct stat now {};
        return ::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
               now.st_ino == st.st_ino;
    };
    // A folder has no hard links; anything else takes its new name with one, which refuses a
    // taken name, then loses its old one.
    if (!S_ISDIR(st.st_mode) && !(learned && learned->links.load(std::memory_order_relaxed))) {
        const bool linked = seams().refuse_links ? (errno = EPERM, false)
                                                 : ::linkat(from_dir, from, to_dir, to, 0) == 0;
        if (linked) {
            at_moment(RenameMoment::AfterLink, from_dir, from);
            if (::unlinkat(from_dir, from, 0) == 0) return 0;
            const int error_number = errno;
            // Safety: the old name stays (a folder the caller may not change), so the item has
            // not moved: the new name is taken back, only while it still names this file, and
            // the move fails. Only an old name the system says is gone leaves the file at its
            // new name alone; one that cannot be looked at may still be there. A name that now
            // names another file was given up since.
            struct stat now {};
            if (::fstatat(from_dir, from, &now, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) return 0;
            } else if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
                return 0;
            }
            if (same_file(to_dir, to)) (void)::unlinkat(to_dir, to, 0);
            return error_number;
        }
        const int error_number = errno;
        if (error_number != EPERM && !is_unsupported(error_number) && error_number != EMLINK)
            return error_number;
        // A file system without links (FAT, exFAT) refuses a file of the caller's own too;
        // another's file may be refused for its owner alone.
        if (learned &&
            (is_unsupported(error_number) || (error_number == EPERM && st.st_uid == ::geteuid())))
            learned->links.store(true, std::memory_order_relaxed);
    }
    // No way to refuse in one step (FAT and exFAT drives): the name is looked at just before,
    // unless the caller claims it another way.
    if (without == WithoutRefusal::Unsupported) return EOPNOTSUPP;
    if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    at_moment(RenameMoment::BeforePlainRename, to_dir, to);
    return ::renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}

int rename_without_the_flag(int from_dir, const char* from, int to_dir, const char* to) {
    return rename_without_the_flag(from_dir, from, to_dir, to, nullptr, WithoutRefusal::LookFirst);
}

int rename_at_without_replacing(int from_dir, const char* from, int to_dir, const char* to) {
    return rename_at_without_replacing(from_dir, from, to_dir, to, nullptr,
                                       WithoutRefusal::LookFirst);
}

bool remove_unheld_file(int dir, const char* name,
                        const std::function<bool(int, const struct stat&)>& may_go) {
    // Non-blocking: a pipe at the name never holds the caller.
    UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat named {};
    if (!fd.valid()) {
        // A link can be held by nobody.
        if (errno != ELOOP || ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(named.st_mode) || !may_go(-1, named))
            return false;
        return ::unlinkat(dir, name, 0) == 0;
    }
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
        !may_go(fd.get(), held))
        return false;
    // Only while the name still names the file judged: another may have taken it since.
    if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino)
        return false;
    return ::unlinkat(dir, name, 0) == 0;
}

}  // namespace vantorel::platform
