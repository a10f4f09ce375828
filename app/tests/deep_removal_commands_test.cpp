// Empty Trash with a folder 100,000 levels deep in the Trash, as an unprivileged user at a
// desktop's open-file limit (1,024 descriptors, soft and hard): the folder and its record go,
// and nothing ends the program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "base/fd.h"
#include "fsutil/delete.h"
#include "support/deep_chain.h"
#include "support/fake_port.h"
#include "support/isolated_env.h"
#include "support/rerun.h"

namespace vantorel {
namespace {

using nlohmann::json;
using testing::AppHarness;
using testing::IsolatedEnv;
namespace fs = std::filesystem;

TEST(DeepTrashCommandsAsUser, EmptiesTheTrash) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only in the child";
    const rlimit desktop{1024, 1024};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &desktop), 0);
    const std::string trash = std::string(std::getenv("HOME")) + "/.local/share/Trash";
    testing::make_bare_chain(trash + "/files/deep", testing::kDeepChainLevels);
    AppHarness app;
    // The reply waits as long as the test may run: under the sanitizers emptying a chain this
    // deep takes minutes, and only a hang should end the wait.
    const auto id = app.send("trash_empty", {{"jobId", "e"}});
    ASSERT_NE(id, 0u);
    const auto reply = app.port->wait_reply(id, std::chrono::minutes(25));
    ASSERT_TRUE(reply.ok) << reply.json;
    const json emptied = json::parse(reply.json);
    EXPECT_EQ(emptied["removed"].size(), 1u) << emptied.dump();
    EXPECT_EQ(emptied["failed"].size(), 0u) << emptied.dump();
}

TEST(DeepTrashCommands, EmptiesAFolderOneHundredThousandLevelsDeep) {
    IsolatedEnv env;
    const std::string trash = env.home() + "/.local/share/Trash";
    env.dir().mkdir("home/.local/share/Trash/files");
    env.dir().write("home/.local/share/Trash/info/deep.trashinfo",
                    "[Trash Info]\nPath=/w/deep\nDeletionDate=2024-01-01T00:00:00\n");
    // The child makes the folder in the Trash, as its own user.
    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
        const std::string command = "chown -R 65534:65534 '" + env.dir().str() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        prefix = testing::as_nobody();
    }
    const auto run = testing::rerun_self(prefix, "DeepTrashCommandsAsUser.*", {});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
    EXPECT_TRUE(fs::is_empty(trash + "/files"));
    EXPECT_TRUE(fs::is_empty(trash + "/info"));
    EXPECT_TRUE(testing::remove_chain(trash + "/files/deep"));
}

// The folder `levels` folders "d" below `top`, opened one level at a time (the path is longer
// than the system takes whole); invalid when it is not there.
UniqueFd open_below(const std::string& top, int levels) {
    UniqueFd here(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; level < levels && here.valid(); ++level)
        here = UniqueFd(::openat(here.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return here;
}

// Stop while the delete walk is halfway down a chain 100,000 folders deep, for a deletion and
// for Empty Trash: the walk is held there by the seam until the Stop is in, then the reply comes
// with the item stopped (never removed), while the half of the chain below the walk still
// stands; an emptied Trash entry keeps its record, and the tidying after the entries reads the
// Stop too, leaving a record whose entry went days ago to the next emptying.
TEST(DeepRemovalCommands, StopInsideADeepChainAnswersAndLeavesTheRest) {
    constexpr std::size_t kHeldAt = testing::kDeepChainLevels / 2;
    for (const bool empty_trash : {false, true}) {
        SCOPED_TRACE(empty_trash ? "trash_empty" : "files_remove");
        IsolatedEnv env;
        const std::string trash = env.home() + "/.local/share/Trash";
        const std::string chain = empty_trash ? trash + "/files/deep" : env.home() + "/deep";
        if (empty_trash) {
            env.dir().write("home/.local/share/Trash/info/deep.trashinfo",
                            "[Trash Info]\nPath=/w/deep\nDeletionDate=2024-01-01T00:00:00\n");
            const auto gone = env.dir().write("home/.local/share/Trash/info/gone.trashinfo",
                                              "[Trash Info]\nPath=/w/gone\n");
            fs::last_write_time(gone, fs::file_time_type::clock::now() - std::chrono::hours(72));
        }
        testing::make_bare_chain(chain, testing::kDeepChainLevels);
        std::promise<void> reached;
        std::promise<void> stopped;
        std::shared_future<void> stop_in = stopped.get_future().share();
        fsutil::set_delete_walk_pause_for_testing([&, stop_in](std::size_t depth) {
            if (depth != kHeldAt) return;
            reached.set_value();
            stop_in.wait();
        });
        AppHarness app;
        const json items = json::array({json{{"path", chain}, {"method", "delete"}}});
        const auto id =
            empty_trash ? app.send("trash_empty", {{"jobId", "s"}})
                        : app.send("files_remove",
                                   {{"jobId", "s"}, {"items", items}, {"scope", "user-chosen"}});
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
        EXPECT_EQ(report["removed"].size(), 0u) << report.dump();
        ASSERT_EQ(report["failed"].size(), 1u) << report.dump();
        EXPECT_EQ(report["failed"][0]["path"], chain);
        EXPECT_EQ(report["failed"][0]["kind"], "cancelled");
        EXPECT_EQ(report["failed"][0]["message"], "Cancelled");
        // The walk went no further down than where the Stop found it.
        EXPECT_TRUE(open_below(chain, testing::kDeepChainLevels).valid());
        if (empty_trash) {
            EXPECT_TRUE(fs::exists(trash + "/info/deep.trashinfo"));
            EXPECT_TRUE(fs::exists(trash + "/info/gone.trashinfo"));
        }
        EXPECT_TRUE(testing::remove_chain(chain));
    }
}

}  // namespace
}  // namespace vantorel
