#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/spawn.h"

namespace vantorel::platform {

// There is no call that closes a range here: one close per descriptor below the soft limit,
// which the application only ever raised, so no descriptor it opened lies above it.
void close_descriptors_in_child(int keep) noexcept {
    struct rlimit limit {};
    rlim_t most = OPEN_MAX;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        most = limit.rlim_cur;
    for (rlim_t fd = STDERR_FILENO + 1; fd < most && fd <= INT_MAX; ++fd) {
        if (static_cast<int>(fd) != keep) ::close(static_cast<int>(fd));
    }
}

}  // namespace vantorel::platform
