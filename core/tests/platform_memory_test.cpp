// Giving freed memory back is safe from many threads at once, also as the first thing a fresh
// process does (where the allocator may still have to be set up).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "support/rerun.h"

namespace vantorel {
namespace {

constexpr int kThreads = 16;
constexpr int kFreshProcesses = 16;

TEST(ReleaseFreeMemoryInFreshProcess, ManyThreadsCallAtOnce) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only in a fresh child process";
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int k = 0; k < 50; ++k) platform::release_free_memory();
        });
    for (std::thread& thread : threads) thread.join();
}

// A race on a first call only shows in a process that has made none yet: each run is a new one.
TEST(ReleaseFreeMemory, FirstCallsFromManyThreadsAtOnce) {
    for (int run = 0; run < kFreshProcesses; ++run) {
        const auto child = testing::rerun_self({}, "ReleaseFreeMemoryInFreshProcess.*", {});
        ASSERT_EQ(child.status, 0) << "run " << run << ":\n" << child.output;
        ASSERT_FALSE(child.skipped()) << child.output;
    }
}

}  // namespace
}  // namespace vantorel
