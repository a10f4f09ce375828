#include <fcntl.h>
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

}  // namespace vantorel::platform
