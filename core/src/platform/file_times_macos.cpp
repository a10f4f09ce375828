// macOS keeps every file's creation time in its status.

#include <sys/stat.h>

#include "platform/file_times.h"

namespace vantorel::platform {

std::optional<std::int64_t> birth_time(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return static_cast<std::int64_t>(status.st_birthtimespec.tv_sec);
}

bool folder_use_from_access_times() {
    return false;
}

bool access_times_kept(const std::string&) {
    return false;
}

}  // namespace vantorel::platform
