#include "base/fd.h"

#include <unistd.h>

namespace vantorel {

void UniqueFd::reset(int fd) {
    // A failing close still releases the number; there is nothing to retry.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

}  // namespace vantorel
