#include "platform/durable.h"

#include <fcntl.h>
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

}  // namespace vantorel::platform
