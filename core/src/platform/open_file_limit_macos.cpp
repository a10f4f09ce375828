#include <limits.h>
#include <sys/sysctl.h>

#include <algorithm>

#include "platform/open_file_limit.h"

namespace vantorel::platform {

// The hard limit is usually unlimited here, and setrlimit refuses an unlimited (or too high)
// soft limit for open files: a process may go as far as kern.maxfilesperproc, or OPEN_MAX where
// that cannot be read.
rlim_t most_open_files(rlim_t hard) {
    int per_process = 0;
    std::size_t size = sizeof(per_process);
    rlim_t most = OPEN_MAX;
    if (::sysctlbyname("kern.maxfilesperproc", &per_process, &size, nullptr, 0) == 0 &&
        per_process > 0)
        most = static_cast<rlim_t>(per_process);
    return std::min(hard, most);
}

}  // namespace vantorel::platform
