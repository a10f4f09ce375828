/*
 * Tests the throttling, cancellation and silent form of a progress handle against a clock moved by
 * hand. Each test builds a Fixture whose handle reports to a recording sink and reads g_now_ns, so
 * advancing that clock decides which updates reach the sink.
 */
#include "base/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <mutex>
#include <thread>
#include <vector>

#include "support/files.h"

namespace vantorel {
namespace {

using testing::RecordingSink;

// The clock every handle in these tests reads, moved by hand.
std::atomic<std::uint64_t> g_now_ns{1'000'000'000};
// Every handle reads the time through this plain function; the global is atomic because the racing
// test reads it from eight threads.
std::uint64_t fake_clock() {
    return g_now_ns.load();
}
// The clock only moves forward and is never reset, so each test measures its waits from wherever
// the previous test left it.
void advance_ms(std::uint64_t ms) {
    g_now_ns += ms * 1'000'000;
}

struct Fixture {
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    ProgressHandle handle{new_cancel_flag(), sink, &fake_clock};
};

ProgressUpdate named(const char* phase) {
    ProgressUpdate u;
    u.phase = phase;
    return u;
}

// Each step first adds its wait to the clock, so waits add up: 79 and then 1 puts the third update
// 80 ms after the first; a phase passes at once and restarts the 80 ms window.
TEST(ProgressHandle, ThrottlesUpdatesToOnePerEightyMilliseconds) {
    struct Step {
        const char* what;
        std::uint64_t wait_ms;
        bool phase;  // phase() instead of update()
        bool reaches_sink;
    };
    const Step steps[] = {
        {"first update of a fresh handle", 0, false, true},
        {"79 ms later", 79, false, false},
        {"80 ms after the first", 1, false, true},
        {"phase 1 ms later", 1, true, true},
        {"update right after the phase", 0, false, false},
        {"update 79 ms after the phase", 79, false, false},
        {"update 80 ms after the phase", 1, false, true},
        {"phase always passes", 1, true, true},
    };
    Fixture f;
    std::size_t expected = 0;
    for (const auto& step : steps) {
        advance_ms(step.wait_ms);
        if (step.phase)
            f.handle.phase(step.what);
        else
            f.handle.update(named(step.what));
        expected += step.reaches_sink;
        EXPECT_EQ(f.sink->count(), expected) << step.what;
    }
}

TEST(ProgressHandle, EmitAlwaysPassesAndRestartsTheWindow) {
    Fixture f;
    f.handle.update(named("a"));
    advance_ms(1);
    f.handle.emit(named("b"));
    advance_ms(50);
    f.handle.update(named("c"));
    // c comes 51 ms after a but only 50 after b, so c being held back shows that emit restarted
    // the window.
    EXPECT_EQ(f.sink->phases(), (std::vector<std::string>{"a", "b"}));
}

TEST(ProgressHandle, LetsOneOfManyRacingUpdatesThrough) {
    Fixture f;
    f.handle.update(named("first"));
    advance_ms(500);
    constexpr int kThreads = 8;
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            start.arrive_and_wait();
            f.handle.update(named("race"));
        });
    for (auto& t : threads) t.join();
    // The first update, plus exactly one of the eight made at the same clock time 500 ms later.
    EXPECT_EQ(f.sink->count(), 2u);
}

TEST(ProgressHandle, ReportsCancellationOnlyOnceTheFlagIsSet) {
    Fixture f;
    // While the flag is clear, check_cancelled holds a value; once it is set, it gives a Cancelled
    // error, and asking twice gives the same error.
    EXPECT_TRUE(f.handle.check_cancelled().has_value());
    f.handle.cancel_flag()->store(true);
    for (int i = 0; i < 2; ++i) {
        const auto r = f.handle.check_cancelled();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, CommandErrorKind::Cancelled);
        EXPECT_EQ(r.error().message, "Cancelled");
    }
    // A silent handle takes updates with no sink to hear them and never reports cancellation.
    const auto silent = ProgressHandle::silent();
    silent.update(named("nobody hears"));
    EXPECT_TRUE(silent.check_cancelled().has_value());
    EXPECT_FALSE(silent.is_cancelled());
}

}  // namespace
}  // namespace vantorel
