#pragma once

// The archive's own threads. They block on the system or on a lock while they wait, and never
// spin or yield: on a busy machine a waiting thread of ours takes no time from anyone.

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace vantorel::archive {

/// How many threads read and compress (or read back) at once: one per processor, at least 1.
[[nodiscard]] std::size_t worker_count();

/// Starts `work(index)` on `count` threads of its own (index 0 to count - 1); they are joined
/// when the returned threads go away. A thread that cannot be started is left out, so fewer
/// (none, at worst) may run.
[[nodiscard]] std::vector<std::jthread> start_workers(std::size_t count,
                                                      const std::function<void(std::size_t)>& work);

}  // namespace vantorel::archive
