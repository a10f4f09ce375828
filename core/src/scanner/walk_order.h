#pragma once

// The order in which a walk's workers take a folder's subfolders.

#include <oneapi/tbb/parallel_for.h>

#include <atomic>
#include <cstddef>

namespace vantorel::scanner {

/// Runs `walk(i)` for every i in [0, count) on the current pool. While the read-ahead lists
/// the subfolders (`read_ahead`), it reads them from the front of the list: the workers then
/// take them in the same order, each the next one not taken, so they find them read. Otherwise
/// the pool splits the range as it likes.
template <typename Walk>
void walk_subfolders(std::size_t count, bool read_ahead, Walk&& walk) {
    if (count == 1) {
        walk(std::size_t{0});
    } else if (read_ahead) {
        std::atomic<std::size_t> next{0};
        tbb::parallel_for(std::size_t{0}, count,
                          [&](std::size_t) { walk(next.fetch_add(1, std::memory_order_relaxed)); });
    } else {
        tbb::parallel_for(std::size_t{0}, count, walk);
    }
}

}  // namespace vantorel::scanner
