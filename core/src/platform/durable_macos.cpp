#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/durable.h"

namespace vantorel::platform {

Result<void> sync_file_and_folder(int fd, const std::string&, std::string_view context) {
    // fsync alone leaves data in the drive's cache; the full synchronisation flushes it.
    while (::fcntl(fd, F_FULLFSYNC) != 0) {
        if (errno != EINTR) return std::unexpected(CommandError::from_io(context, errno));
    }
    return ok();
}

int rename_at_without_replacing(int from_dir, const char* from, int to_dir, const char* to) {
    // The exclusive rename refuses a taken name in the same step as it renames.
    if (::renameatx_np(from_dir, from, to_dir, to, RENAME_EXCL) == 0) return 0;
    // Only a file system that cannot take the flag goes on (some network ones).
    if (errno != ENOTSUP && errno != EINVAL) return errno;
    struct stat st {};
    if (::fstatat(from_dir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    // A folder has no hard links; anything else takes its new name with one, which refuses a
    // taken name, then loses its old one.
    if (!S_ISDIR(st.st_mode)) {
        if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
            (void)::unlinkat(from_dir, from, 0);
            return 0;
        }
        if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) return errno;
    }
    // No way to refuse in one step (FAT and exFAT drives): the name is looked at just before.
    if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}

}  // namespace vantorel::platform
