#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/durable.h"

namespace vantorel::platform {

Result<void> sync_file_and_folder(int fd, const std::string& folder, std::string_view context) {
    // fsync reaches the device here; there is no stronger request to make.
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return std::unexpected(CommandError::from_io(context, errno));
    }
    return sync_folder(folder, context);
}

int rename_at_without_replacing(int from_dir, const char* from, int to_dir, const char* to) {
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
    // Only a file system that cannot take the flag goes on (some network and FUSE ones).
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    return rename_without_the_flag(from_dir, from, to_dir, to);
}

}  // namespace vantorel::platform
