// Linux reports a creation time through statx, and only for file systems that keep one.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "platform/file_times.h"

namespace vantorel::platform {

std::optional<std::int64_t> birth_time(const std::string& path) {
    struct statx status {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &status) != 0)
        return std::nullopt;
    if ((status.stx_mask & STATX_BTIME) == 0) return std::nullopt;
    return static_cast<std::int64_t>(status.stx_btime.tv_sec);
}

bool folder_use_from_access_times() {
    // No metadata index records when a folder was used; reading a file moves its access time
    // (under relatime at least once a day).
    return true;
}

bool access_times_kept(const std::string& path) {
    struct statvfs volume {};
    if (::statvfs(path.c_str(), &volume) != 0) return false;
    return (volume.f_flag & ST_NOATIME) == 0;
}

}  // namespace vantorel::platform
