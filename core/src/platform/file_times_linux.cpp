// Linux reports a creation time through statx, and only for file systems that keep one.

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/file_times.h"

namespace vantorel::platform {

std::optional<std::int64_t> birth_time(const std::string& path) {
    struct statx status {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &status) != 0)
        return std::nullopt;
    if ((status.stx_mask & STATX_BTIME) == 0) return std::nullopt;
    return static_cast<std::int64_t>(status.stx_btime.tv_sec);
}

}  // namespace vantorel::platform
