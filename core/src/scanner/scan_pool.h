#pragma once

// The scanner's own work-stealing pool: online processors clamped to 2..8 (4 when the count
// cannot be read), threads named "vantorel-scan-" and their index. Built on first use and
// kept until the process ends; when it cannot be built there is none, and work runs on the
// calling thread (its parallel steps then use the general pool).

#include <cstddef>
#include <functional>

namespace vantorel::scanner {

class ScanPool {
public:
    virtual ~ScanPool() = default;
    /// Runs `work` inside the pool and returns when it is done. From one of the pool's own
    /// threads it runs directly; from another thread the caller waits (and may help).
    virtual void run(const std::function<void()>& work) = 0;
    /// How many threads work in the pool.
    [[nodiscard]] virtual std::size_t threads() const = 0;
};

/// Stack of every pool thread (the general pool's and the scan pool's): 8 MiB, set explicitly so
/// that no platform default decides (macOS gives secondary threads 512 KiB, the pool library
/// 4 MiB). The walks keep their descent on stacks of their own, so what a thread needs is
/// bounded; this leaves room for the nested waits of side-by-side work and for the larger
/// frames of instrumented builds.
inline constexpr std::size_t kPoolThreadStack = 8u * 1024 * 1024;

/// Gives the pools' threads `kPoolThreadStack` of stack from now on, for the rest of the
/// process; threads started before keep theirs, so it is called at start-up, before any work
/// runs on the pools. Calling it again does nothing.
void set_pool_thread_stacks();

/// The pool, or nullptr when it could not be built.
[[nodiscard]] ScanPool* scan_pool();

/// The thread count rule: `online` clamped to 2..8; 4 when it is 0 or negative (unknown).
[[nodiscard]] std::size_t scan_thread_count(long online);

/// `work` inside the pool, or on the calling thread when there is no pool.
void run_in_scan_pool(const std::function<void()>& work);

}  // namespace vantorel::scanner
