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

Result<bool> rename_without_replacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) return false;
    // Only a file system that cannot take the flag goes on (some network and FUSE ones).
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return std::unexpected(CommandError::from_io(to, errno));
    if (::link(from.c_str(), to.c_str()) == 0) {
        (void)::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    // No hard links either (FAT and exFAT drives): the name is looked at just before.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return std::unexpected(CommandError::from_io(to, errno));
    if (struct stat st{}; ::lstat(to.c_str(), &st) == 0 || errno != ENOENT) return false;
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(CommandError::from_io(to, errno));
    return true;
}

}  // namespace vantorel::platform
