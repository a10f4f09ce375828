// Empty Trash with a folder 100,000 levels deep in the Trash, as an unprivileged user at a
// desktop's open-file limit (1,024 descriptors, soft and hard): the folder and its record go,
// and nothing ends the program.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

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

}  // namespace
}  // namespace vantorel
