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

int rename_at_without_replacing(int from_dir, const char* from, int to_dir, const char* to,
                                RenameRefusals* learned, WithoutRefusal without) {
    if (learned && learned->exclusive_rename.load(std::memory_order_relaxed))
        return rename_without_the_flag(from_dir, from, to_dir, to, learned, without);
    // The exclusive rename refuses a taken name in the same step as it renames.
    if (::renameatx_np(from_dir, from, to_dir, to, RENAME_EXCL) == 0) return 0;
    // Only a file system that cannot take the flag goes on (some network ones); ENOTSUP and
    // EOPNOTSUPP are two numbers here.
    if (errno != EINVAL && !is_unsupported(errno)) return errno;
    const int result = rename_without_the_flag(from_dir, from, to_dir, to, learned, without);
    if (learned && (result == 0 || result == EEXIST))
        learned->exclusive_rename.store(true, std::memory_order_relaxed);
    return result;
}

}  // namespace vantorel::platform
