#include "archive/workers.h"

#include <algorithm>
#include <system_error>

namespace vantorel::archive {

std::size_t worker_count() {
    return std::max(1u, std::thread::hardware_concurrency());
}

std::vector<std::jthread> start_workers(std::size_t count,
                                        const std::function<void(std::size_t)>& work) {
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        try {
            threads.emplace_back([work, index] { work(index); });
        } catch (const std::system_error&) {
            break;  // the system has no more threads to give; those started do the work
        }
    }
    return threads;
}

}  // namespace vantorel::archive
