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

int rename_without_the_flag(int from_dir, const char* from, int to_dir, const char* to) {
    struct stat st {};
    if (::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    // A folder has no hard links; anything else takes its new name with one, which refuses a
    // taken name, then loses its old one.
    if (!S_ISDIR(st.st_mode)) {
        if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
            (void)::unlinkat(from_dir, from, 0);
            return 0;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
            return errno;
    }
    // No way to refuse in one step (FAT and exFAT drives): the name is looked at just before.
    if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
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
