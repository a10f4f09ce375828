#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/words.h"
#include "support/fake_port.h"
#include "support/isolated_env.h"
#include "support/rerun.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::SystemTool;
using testing::AppHarness;
using testing::IsolatedEnv;

/// A machine with a stand-in opener that logs one argument per line and exits with `status`.
class SystemCommands : public ::testing::Test {
protected:
    void SetUp() override { write_opener(0); }

    void write_opener(int status) {
        env.write_system_tool(SystemTool::Open,
                              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                  log() + "'\nprintf -- '--end\\n' >> '" + log() + "'\nexit " +
                                  std::to_string(status) + "\n");
    }
    std::string log() const { return env.dir().str() + "/open.log"; }
    /// The opener's arguments of each run, or empty when it never ran.
    std::vector<std::string> opened() const {
        std::ifstream in(log());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    static json error_of(const app::Reply& reply) {
        EXPECT_FALSE(reply.ok) << reply.json;
        return json::parse(reply.json);
    }

    IsolatedEnv env;
    AppHarness app;
};

TEST_F(SystemCommands, OpenExternalAllowsOnlyTheFourPrefixesAsWritten) {
    for (const char* url : {"HTTPS://example.com", "Http://example.com", "file:///etc/passwd",
                            "javascript:alert(1)", "ftp://example.com", "", "mailto", "http:/x",
                            " https://example.com", "x-apple.systempreferences"}) {
        const auto err = error_of(app.call("open_external", {{"url", url}}));
        EXPECT_EQ(err, (json{{"kind", "invalid"}, {"message", "That link type is not allowed"}}))
            << url;
    }
    EXPECT_TRUE(opened().empty());

    const std::vector<std::string> allowed = {"https://example.com/a?b", "http://x",
                                              "mailto:", "x-apple.systempreferences:anything"};
    for (const auto& url : allowed) {
        const auto reply = app.call("open_external", {{"url", url}});
        EXPECT_TRUE(reply.ok) << url << " " << reply.json;
        EXPECT_EQ(reply.json, "null");
    }
    EXPECT_EQ(opened(), (std::vector<std::string>{allowed[0], "--end", allowed[1], "--end",
                                                  allowed[2], "--end", allowed[3], "--end"}));
}

TEST_F(SystemCommands, OpenPathNeedsAnExistingPathAndHandsItToTheOpener) {
    const auto missing = env.dir().str() + "/gone";
    const auto err = error_of(app.call("open_path", {{"path", missing}}));
    EXPECT_EQ(err, (json{{"kind", "not-found"}, {"message", missing + " no longer exists"}}));
    EXPECT_TRUE(opened().empty());

    const auto file = env.dir().write("docs/report.txt", "x").string();
    EXPECT_EQ(app.call("open_path", {{"path", file}}).json, "null");
    EXPECT_EQ(opened(), (std::vector<std::string>{file, "--end"}));
}

TEST_F(SystemCommands, RevealRefusesRelativePathsAndOpensTheFolderOfAnAbsoluteOne) {
    for (const char* path : {"", "docs/report.txt", "./x", "~/x"}) {
        const auto err = error_of(app.call("reveal_in_finder", {{"path", path}}));
        EXPECT_EQ(err,
                  (json{{"kind", "invalid"}, {"message", "Only absolute paths can be revealed"}}))
            << path;
    }
    EXPECT_TRUE(opened().empty());
    // Not looked up first: a missing item is handed over as well.
    EXPECT_EQ(app.call("reveal_in_finder", {{"path", "/nowhere/at/all"}}).json, "null");
    EXPECT_EQ(app.call("reveal_in_finder", {{"path", "/top"}}).json, "null");
    EXPECT_EQ(opened(), (std::vector<std::string>{"/nowhere/at", "--end", "/", "--end"}));
}

TEST_F(SystemCommands, OpenPrivacySettingsOpensTheFullDiskAccessLink) {
    EXPECT_EQ(app.call("open_privacy_settings", json::object()).json, "null");
    EXPECT_EQ(
        opened(),
        (std::vector<std::string>{
            "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles", "--end"}));
}

TEST_F(SystemCommands, OpenerFailuresAreWordedPerCause) {
    write_opener(3);
    EXPECT_EQ(error_of(app.call("open_external", {{"url", "https://x"}})),
              (json{{"kind", "io"}, {"message", std::string(platform::words().not_opened)}}));

    env.set("VANTOREL_TOOL_OPEN", env.dir().str() + "/no-such-opener");
    EXPECT_EQ(
        error_of(app.call("open_privacy_settings", json::object())),
        (json{{"kind", "not-found"}, {"message", "open: No such file or directory (os error 2)"}}));
}

// Without a file manager, xdg-open tries one program after another before it gives up: its
// failure comes seconds after it started, and still reaches the page.
TEST_F(SystemCommands, AnOpenerThatGivesUpLaterIsReported) {
    env.write_system_tool(SystemTool::Open,
                          "#!/bin/sh\nsleep 3\necho \"xdg-open: no method available for opening "
                          "'$1'\" >&2\nexit 3\n");
    const auto file = env.dir().write("docs/report.txt", "x").string();
    for (const char* command : {"reveal_in_finder", "open_path"})
        EXPECT_EQ(error_of(app.call(command, {{"path", file}})),
                  (json{{"kind", "io"}, {"message", std::string(platform::words().not_opened)}}))
            << command;
}

TEST_F(SystemCommands, HangingOpenersHoldNoCommandWorker) {
    const std::string pids = env.dir().str() + "/opener.pids";
    env.write_system_tool(SystemTool::Open,
                          "#!/bin/sh\necho $$ >> '" + pids + "'\nexec sleep 30\n");
    env.write_system_tool(SystemTool::SwVers, "#!/bin/sh\necho 14.5\n");
    const auto file = env.dir().write("docs/report.txt", "x").string();
    std::vector<std::uint64_t> opens;
    for (int i = 0; i < 8; ++i) opens.push_back(app.send("open_path", {{"path", file}}));

    // More openers than command workers, each watched for a while before its call answers:
    // another command answers first, while every opener's call is still waiting.
    const auto cancel = app.send("job_cancel", {{"jobId", "none"}});
    EXPECT_EQ(app.port->wait_reply(cancel).json, "null");
    EXPECT_EQ(app.port->reply_order().front(), cancel);
    const auto overview = app.call("system_overview", json::object());
    ASSERT_TRUE(overview.ok) << overview.json;
    EXPECT_EQ(json::parse(overview.json)["macosVersion"], "14.5");

    // An opener that keeps running was started fine: each call answers null after the watch.
    for (const auto id : opens) EXPECT_EQ(app.port->wait_reply(id).json, "null");
    std::vector<pid_t> started;
    EXPECT_TRUE(testing::wait_until([&] {
        started.clear();
        std::ifstream in(pids);
        for (pid_t pid; in >> pid;) started.push_back(pid);
        return started.size() >= 8;
    }));
    for (const pid_t pid : started) ::kill(pid, SIGKILL);
    EXPECT_EQ(started.size(), 8u);
}

// The version tool would hang longer than the test waits for the reply: the reply comes
// only because the overview stopped waiting for it.
TEST_F(SystemCommands, HangingVersionToolLeavesTheVersionEmpty) {
    env.write_system_tool(SystemTool::SwVers, "#!/bin/sh\nexec sleep 600\n");
    const auto reply = app.call("system_overview", json::object());
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(json::parse(reply.json)["macosVersion"], "");
}

TEST_F(SystemCommands, FullDiskAccessIsProbedOnTheGuardedFoldersInOrder) {
    const auto home = env.home();
    auto status = [&] { return app.call("full_disk_access_status", json::object()).json; };
    EXPECT_EQ(status(), "\"unknown\"");  // none of the four exists

    // A failure other than a missing folder means the system refused.
    env.dir().write("home/Library/Mail", "not a folder");
    EXPECT_EQ(status(), "\"denied\"");

    std::filesystem::create_directories(home + "/Library/Containers/com.apple.stocks");
    EXPECT_EQ(status(), "\"granted\"");
}

TEST_F(SystemCommands, SystemOverviewGathersItsFactsInOrder) {
    env.set("USER", "ada");
    env.write_system_tool(SystemTool::SwVers, "#!/bin/sh\nprintf '  14.5 \\n'\nexit 4\n");
    const auto reply = app.call("system_overview", json::object());
    ASSERT_TRUE(reply.ok) << reply.json;
    const auto out = nlohmann::ordered_json::parse(reply.json);
    std::vector<std::string> keys;
    for (const auto& [key, _] : out.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"disk", "home", "userName", "fullDiskAccess",
                                              "macosVersion", "appVersion", "pageStorage"}));
    EXPECT_EQ(out["home"], env.home());
    EXPECT_EQ(out["userName"], "ada");
    EXPECT_EQ(out["fullDiskAccess"], "unknown");
    EXPECT_EQ(out["macosVersion"], "14.5");
    EXPECT_EQ(out["appVersion"], "0.5.0");

    // Without USER and without the version tool the command still succeeds.
    env.set("USER", std::nullopt);
    env.set("VANTOREL_TOOL_SW_VERS", env.dir().str() + "/missing-sw_vers");
    const auto bare = json::parse(app.call("system_overview", json::object()).json);
    EXPECT_EQ(bare["userName"], "");
    EXPECT_EQ(bare["macosVersion"], "");
}

// The folder that keeps the page's data, on a file system of its own: writable with room,
// full, then read-only. The stored settings could be neither read nor kept in the last two.
TEST_F(SystemCommands, PageStorageTellsAFullOrReadOnlyDataFolder) {
    const auto wrapper = testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    const auto run = testing::rerun_self(wrapper, "SystemCommandsInMountNamespace.PageStorage*",
                                         {{"FIXTURE", env.dir().str()}});
    if (run.skipped()) GTEST_SKIP() << "cannot mount a tmpfs here";
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST(SystemCommandsInMountNamespace, PageStorage) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    const std::string data = std::string(std::getenv("FIXTURE")) + "/data";
    fs::create_directories(data);
    IsolatedEnv env;
    env.set("XDG_DATA_HOME", data);
    AppHarness app;
    const auto page_storage = [&] {
        const auto reply = app.call("system_overview", json::object());
        EXPECT_TRUE(reply.ok) << reply.json;
        return json::parse(reply.json)["pageStorage"].get<std::string>();
    };
    if (::mount("none", data.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Not made yet: the data folder above it counts.
    EXPECT_EQ(page_storage(), "ok");
    fs::create_directories(data + "/vantorel");
    EXPECT_EQ(page_storage(), "ok");
    {
        std::ofstream fill(data + "/fill", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    EXPECT_EQ(page_storage(), "full");
    fs::remove(data + "/fill");
    ASSERT_EQ(::mount("none", data.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(page_storage(), "read-only");
}

// The page's storage as the user sees it after one run as root: a "localstorage" folder, or
// only its database, owned by root cannot keep a change, although the data folder above can.
// Which of the two is told apart: the page words a read-only file and a read-only folder.
TEST(SystemCommandsAsUser, PageStorageJudgesTheStorageFolder) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    IsolatedEnv env;
    AppHarness app;
    for (const auto& [name, expected] : std::vector<std::pair<std::string, std::string>>{
             {"root-folder", "read-only"}, {"root-database", "read-only-file"}, {"own", "ok"}}) {
        env.set("XDG_DATA_HOME", std::string(std::getenv("FIXTURE")) + "/" + name);
        const auto reply = app.call("system_overview", json::object());
        ASSERT_TRUE(reply.ok) << reply.json;
        EXPECT_EQ(json::parse(reply.json)["pageStorage"], expected) << name;
    }
}

TEST(SystemPageStorage, JudgesTheStorageFolderAsTheUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave files of another user";
    IsolatedEnv env;
    const auto fixture = env.dir().path();
    for (const char* name : {"root-folder", "root-database", "own"})
        env.dir().write(
            fmt::format("{}/vantorel/localstorage/vantorel_localhost_0.localstorage", name), "db");
    for (const auto& entry : fs::recursive_directory_iterator(fixture))
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    ASSERT_EQ(::chown(fixture.c_str(), 65534, 65534), 0);
    const auto root_owned = [&](const std::string& path) {
        ASSERT_EQ(::lchown((fixture / path).c_str(), 0, 0), 0) << path;
    };
    root_owned("root-folder/vantorel/localstorage");
    root_owned("root-folder/vantorel/localstorage/vantorel_localhost_0.localstorage");
    root_owned("root-database/vantorel/localstorage/vantorel_localhost_0.localstorage");
    const auto run = testing::rerun_self(
        testing::as_nobody(), "SystemCommandsAsUser.*",
        {{"FIXTURE", fixture.string()}, {"TMPDIR", fixture.parent_path().string()}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
}

TEST_F(SystemCommands, DiskUsageReportsTheStartupVolumeWithTheFallbacks) {
    const auto reply = app.call("disk_usage", json::object());
    ASSERT_TRUE(reply.ok) << reply.json;
    const auto disk = nlohmann::ordered_json::parse(reply.json);
    std::vector<std::string> keys;
    for (const auto& [key, _] : disk.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"volumeName", "totalBytes", "freeBytes",
                                              "availableBytes", "purgeableBytes"}));
    EXPECT_TRUE(disk["volumeName"].is_string());
    EXPECT_GT(disk["totalBytes"].get<std::uint64_t>(), 0u);
    EXPECT_LE(disk["freeBytes"].get<std::uint64_t>(), disk["totalBytes"].get<std::uint64_t>());
    EXPECT_EQ(disk["availableBytes"], disk["freeBytes"]);
    EXPECT_EQ(disk["purgeableBytes"], 0);
}

// The name comes from the root file system's label, else the fallback. The child runs in a
// private mount namespace: a tmpfs over /dev holds the label links, and a tmpfs stacked on "/"
// names the root's device (path lookups still start at the old root, so nothing else moves).
TEST_F(SystemCommands, DiskUsageNamesTheRootsLabelElseTheFallback) {
    const auto wrapper = testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    const auto run = testing::rerun_self(wrapper, "SystemCommandsInMountNamespace.*",
                                         {{"FIXTURE", env.dir().str()}});
    if (run.skipped()) GTEST_SKIP() << "cannot mount a tmpfs here";
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST(SystemCommandsInMountNamespace, DiskUsageNamesTheRootsLabel) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    const std::string fixture = std::getenv("FIXTURE");
    AppHarness app;
    const auto volume_name = [&] {
        const auto reply = app.call("disk_usage", json::object());
        EXPECT_TRUE(reply.ok) << reply.json;
        return json::parse(reply.json)["volumeName"].get<std::string>();
    };
    const auto mount_root = [](const std::string& device) {
        return ::mount(device.c_str(), "/", "tmpfs", 0, "size=64k") == 0;
    };
    if (::mount("none", "/dev", "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    fs::create_directories("/dev/disk/by-label");
    const std::string labelled = fixture + "/labelled-device";
    const std::string unlabelled = fixture + "/unlabelled-device";
    std::ofstream(labelled) << "device";
    std::ofstream(unlabelled) << "device";
    fs::create_symlink(labelled, "/dev/disk/by-label/Vantorel\\x20Test");

    ASSERT_TRUE(mount_root(unlabelled));
    EXPECT_EQ(volume_name(), "Computer");
    ASSERT_TRUE(mount_root(labelled));
    EXPECT_EQ(volume_name(), "Vantorel Test");
    ASSERT_TRUE(mount_root("none"));
    EXPECT_EQ(volume_name(), "Computer");
}

}  // namespace
}  // namespace vantorel
