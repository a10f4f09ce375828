#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/durable.h"
#include "platform/env.h"

namespace vantorel::platform {

Result<void> sync_file_and_folder(int fd, const std::string& folder, std::string_view context) {
    // fsync reaches the device here; there is no stronger request to make.
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return std::unexpected(CommandError::from_io(context, errno));
    }
    return sync_folder(folder, context);
}

int rename_at_without_replacing(int from_dir, const char* from, int to_dir, const char* to,
                                RenameRefusals* learned, WithoutRefusal without) {
    // Test seam: VANTOREL_RENAME_WITHOUT_FLAG=1 takes the way of a file system that cannot
    // refuse to replace in the rename (NFS, some FUSE ones, ecryptfs).
    if ((learned && learned->exclusive_rename.load(std::memory_order_relaxed)) ||
        rename_seams().refuse_exclusive_rename || env_var("VANTOREL_RENAME_WITHOUT_FLAG") == "1")
        return rename_without_the_flag(from_dir, from, to_dir, to, learned, without);
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
    // Only a file system that cannot take the flag goes on (exFAT, some network and FUSE ones).
    if (errno != EINVAL && !is_unsupported(errno)) return errno;
    const int result = rename_without_the_flag(from_dir, from, to_dir, to, learned, without);
    // Learned only once the way without the flag worked: an EINVAL of the item's own (a folder
    // into itself) says nothing of the file system.
    if (learned && (result == 0 || result == EEXIST ||
                    (without == WithoutRefusal::Unsupported && result == EOPNOTSUPP)))
        learned->exclusive_rename.store(true, std::memory_order_relaxed);
    return result;
}

}  // namespace vantorel::platform
