#include "lib/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <system_error>

#include "scanner/scan_pool.h"
#include "support/wait.h"

namespace vantorel::app {
namespace {

// As the application's start: the pools' threads get their stack size before any starts, so
// the tests run the jobs' pool work on the stacks the application gives it.
class PoolStacks final : public ::testing::Environment {
public:
    void SetUp() override { scanner::set_pool_thread_stacks(); }
};
[[maybe_unused]] ::testing::Environment* const pool_stacks =
    ::testing::AddGlobalTestEnvironment(new PoolStacks);

// Threads of this process now.
std::size_t threads_now() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// Lets every job thread start again, however the test ends.
struct StartsReset {
    ~StartsReset() { set_job_thread_starts_for_testing(-1); }
};

// A worker that cannot be started (the system has no thread left) fails the runtime's making,
// and the workers started before it end with it: none is left running on an object that was
// never finished.
TEST(Runtime, AWorkerThatCannotStartEndsTheOnesStartedBeforeIt) {
    const StartsReset reset;
    const std::size_t before = threads_now();
    for (const long started : {0L, 1L, 3L}) {
        SCOPED_TRACE(started);
        set_job_thread_starts_for_testing(started);
        EXPECT_THROW({ Runtime runtime(4); }, std::system_error);
        set_job_thread_starts_for_testing(-1);
        std::size_t now = 0;
        EXPECT_TRUE(testing::wait_until([&] { return (now = threads_now()) == before; }))
            << now << " threads, " << before << " before";
    }
    // Once threads can start again, a runtime works as ever.
    Runtime runtime(2);
    std::atomic<int> ran{0};
    for (int i = 0; i < 8; ++i) runtime.spawn([&] { ran.fetch_add(1); });
    runtime.wait_idle();
    EXPECT_EQ(ran.load(), 8);
}

}  // namespace
}  // namespace vantorel::app
