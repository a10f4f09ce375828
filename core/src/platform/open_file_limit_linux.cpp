#include "platform/open_file_limit.h"

namespace vantorel::platform {

// The kernel takes any soft limit up to the hard one (itself capped by fs.nr_open).
rlim_t most_open_files(rlim_t hard) {
    return hard;
}

}  // namespace vantorel::platform
