// A Stop during Empty Trash: the reply comes at once, and the tidying after the entries reads
// the Stop too rather than judging every record first.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "fsutil/delete.h"
#include "support/fake_port.h"
#include "support/isolated_env.h"

namespace vantorel {
namespace {

using nlohmann::json;
using testing::AppHarness;
using testing::IsolatedEnv;
namespace fs = std::filesystem;

// The Stop reaches the job while it deletes an entry: the reply says the entry stopped, and the
// tidying after it judged nothing, so a record whose entry went days ago is still there for the
// next emptying, which takes it.
TEST(TrashStopCommands, TidyingAfterAStopReadsIt) {
    IsolatedEnv env;
    const fs::path trash = env.home() + "/.local/share/Trash";
    env.dir().write("home/.local/share/Trash/files/big/a", "x");
    env.dir().write("home/.local/share/Trash/info/big.trashinfo", "[Trash Info]\nPath=/w/big\n");
    // A record whose entry went days ago.
    env.dir().write("home/.local/share/Trash/info/gone.trashinfo", "[Trash Info]\nPath=/w/gone\n");
    const auto days_ago = fs::file_time_type::clock::now() - std::chrono::hours(72);
    fs::last_write_time(trash / "info/gone.trashinfo", days_ago);

    std::promise<void> reached;
    std::promise<void> stopped;
    std::shared_future<void> stop_in = stopped.get_future().share();
    bool held_once = false;
    fsutil::set_delete_walk_pause_for_testing([&, stop_in](std::size_t) {
        if (held_once) return;
        held_once = true;
        reached.set_value();
        stop_in.wait();
    });
    AppHarness app;
    const auto id = app.send("trash_empty", {{"jobId", "s"}});
    ASSERT_NE(id, 0u);
    const bool held =
        reached.get_future().wait_for(std::chrono::minutes(10)) == std::future_status::ready;
    if (held) {
        EXPECT_TRUE(app.call("job_cancel", {{"jobId", "s"}}).ok);
    }
    stopped.set_value();
    const auto reply = app.port->wait_reply(id, std::chrono::minutes(10));
    app.wait_idle();
    fsutil::set_delete_walk_pause_for_testing(nullptr);
    ASSERT_TRUE(held);
    ASSERT_TRUE(reply.ok) << reply.json;
    const json report = json::parse(reply.json);
    ASSERT_EQ(report["failed"].size(), 1u) << report.dump();
    EXPECT_EQ(report["failed"][0]["kind"], "cancelled");
    EXPECT_TRUE(fs::exists(trash / "info/gone.trashinfo"));
    EXPECT_TRUE(fs::exists(trash / "info/big.trashinfo"));

    // The next emptying, not stopped, takes both.
    const auto again = app.call("trash_empty", {{"jobId", "e"}});
    ASSERT_TRUE(again.ok) << again.json;
    EXPECT_TRUE(fs::is_empty(trash / "files"));
    EXPECT_TRUE(fs::is_empty(trash / "info"));
}

}  // namespace
}  // namespace vantorel
