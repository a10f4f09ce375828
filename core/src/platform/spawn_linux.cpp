#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/spawn.h"

namespace vantorel::platform {
namespace {

// Closes [first, last]; false when the kernel has no close_range (before 5.9) or the C
// library no wrapper for it.
bool close_range_of(unsigned first, unsigned last) noexcept {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    return first > last || ::close_range(first, last, 0) == 0 || errno != ENOSYS;
#else
    static_cast<void>(first);
    static_cast<void>(last);
    return false;
#endif
}

}  // namespace

void close_descriptors_in_child(int keep) noexcept {
    constexpr unsigned kFirst = STDERR_FILENO + 1;
    const bool closed = keep >= static_cast<int>(kFirst)
                            ? close_range_of(kFirst, static_cast<unsigned>(keep) - 1) &&
                                  close_range_of(static_cast<unsigned>(keep) + 1, UINT_MAX)
                            : close_range_of(kFirst, UINT_MAX);
    if (closed) return;
    // One close per possible descriptor: the soft limit is the highest the application ever
    // had, since it only raises it.
    const long most = ::sysconf(_SC_OPEN_MAX);
    for (long fd = kFirst; fd < most; ++fd) {
        if (fd != keep) ::close(static_cast<int>(fd));
    }
}

}  // namespace vantorel::platform
