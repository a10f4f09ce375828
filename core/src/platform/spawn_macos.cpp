#include "platform/spawn.h"

namespace vantorel::platform {

// There is no closing action at start here.
void close_other_descriptors(posix_spawn_file_actions_t&) {}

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
