// macOS reads a folder's entries with their status in one bulk call: no ring is kept, and a
// batch is read entry by entry.

#include <cerrno>

#include "platform/dirent.h"
#include "platform/statx_ring.h"

namespace vantorel::platform {

void statx_batch(int dir_fd, std::span<const char* const> names, std::span<StatxResult> results) {
    for (std::size_t i = 0; i < names.size(); ++i)
        results[i].error =
            ::statx(dir_fd, names[i], kStatxFlags, kStatxMask, &results[i].stx) == 0 ? 0 : errno;
}

bool statx_ring_active() {
    return false;
}

bool statx_rings_enabled() {
    return false;
}

void set_statx_ring_disabled(bool) {}

}  // namespace vantorel::platform
