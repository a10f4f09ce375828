#include "platform/open_file_limit.h"

#include <atomic>

namespace vantorel::platform {
namespace {

// The soft limit before the first raise; kNotRaised until then. Written once, read by every
// start of a program.
constexpr rlim_t kNotRaised = 0;
std::atomic<rlim_t> started_soft{kNotRaised};

}  // namespace

bool raise_open_file_limit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    rlim_t expected = kNotRaised;
    // A soft limit of 0 is never one to give back: a program could open nothing with it.
    if (limit.rlim_cur != kNotRaised)
        started_soft.compare_exchange_strong(expected, limit.rlim_cur);
    const rlim_t most = most_open_files(limit.rlim_max);
    if (limit.rlim_cur >= most) return true;
    limit.rlim_cur = most;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

std::optional<rlim_t> started_open_file_limit() {
    const rlim_t soft = started_soft.load();
    if (soft == kNotRaised) return std::nullopt;
    return soft;
}

}  // namespace vantorel::platform
