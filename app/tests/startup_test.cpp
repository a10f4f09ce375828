/*
 * Checks the startup helpers. A body runs on a large-stack thread and the caller waits for it,
 * while a detached thread starts without holding up its caller. The failure texts have fixed
 * wording, and stop_startup ends the process with status 101 after printing its message. Stack
 * sizes are read from inside the thread that runs the body.
 */
#include "lib/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/wait.h"

namespace vantorel {
namespace {

// The C library may hand a thread a larger cached stack than asked for, so only lower bounds
// are checked.
std::size_t own_stack_size() {
    pthread_attr_t attr;
    std::size_t size = 0;
    // If the attributes cannot be read, the size stays 0, and every lower-bound check then fails.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

TEST(RunOnLargeStack, RunsTheBodyOnAnEightMebibyteStackAndWaits) {
    std::size_t seen = 0;
    ASSERT_TRUE(app::run_on_large_stack([&] { seen = own_stack_size(); }));
    // 8 MiB is 8,388,608 bytes.
    EXPECT_GE(seen, 8u * 1024 * 1024);
}

TEST(SpawnDetachedThread, StartsWithoutWaiting) {
    std::atomic<bool> release{false};
    std::atomic<bool> done{false};
    std::atomic<std::size_t> seen{0};
    // The body spins until release is set, and release is set only after spawn_detached_thread has
    // returned. A call that waited for its body would therefore never return.
    ASSERT_TRUE(app::spawn_detached_thread([&] {
        seen = own_stack_size();
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        done = true;
    }));
    release = true;
    EXPECT_TRUE(testing::wait_until([&] { return done.load(); }));
    // The detached thread is only required to have at least 2 MiB of stack.
    EXPECT_GE(seen.load(), 2u * 1024 * 1024);
}

TEST(StartupTexts, AreWordedAsTheShellStops) {
    EXPECT_EQ(app::build_app_failure_text("no display"),
              "error while running Vantorel: no display");
    EXPECT_EQ(app::setup_failure_text("invalid accelerator X"),
              "Failed to setup app: error encountered during setup hook: invalid accelerator X");
}

TEST(StopStartup, EndsTheProcessWithStatus101AndTheMessage) {
    // EXPECT_EXIT runs the statement in a child process and checks both its exit status and that
    // stderr matches the message.
    EXPECT_EXIT(app::stop_startup("failed to spawn thread: x"), ::testing::ExitedWithCode(101),
                "failed to spawn thread: x");
}

}  // namespace
}  // namespace vantorel
