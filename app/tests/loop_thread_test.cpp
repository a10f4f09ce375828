#include "lib/loop_thread.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace vantorel::app {
namespace {

// Work runs in the order posted, away from the posting thread, and what was posted before
// the end still runs before the end returns.
TEST(LoopThread, RunsPostedWorkInOrderOnItsOwnThreadAndDrainsAtTheEnd) {
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    {
        LoopThread loop;
        for (int i = 0; i < 50; ++i) {
            ASSERT_TRUE(loop.post([&, i] {
                std::lock_guard guard(lock);
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            }));
        }
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    for (const auto& id : threads) {
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_EQ(id, threads.front());
    }
}

}  // namespace
}  // namespace vantorel::app
