#include <unistd.h>

#include "platform/spawn.h"

namespace vantorel::platform {

void close_other_descriptors(posix_spawn_file_actions_t& actions) {
    // glibc has the action from 2.34 on; other C libraries go without it.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#else
    static_cast<void>(actions);
#endif
}

short own_session(posix_spawnattr_t& attr) {
#if defined(POSIX_SPAWN_SETSID)
    static_cast<void>(attr);
    return POSIX_SPAWN_SETSID;
#else
    ::posix_spawnattr_setpgroup(&attr, 0);
    return POSIX_SPAWN_SETPGROUP;
#endif
}

}  // namespace vantorel::platform
