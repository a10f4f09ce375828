#include <fcntl.h>
#include <stdio.h>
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

Result<bool> rename_without_replacing(const std::string& from, const std::string& to) {
    if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return true;
    if (errno == EEXIST) return false;
    return std::unexpected(CommandError::from_io(to, errno));
}

}  // namespace vantorel::platform
