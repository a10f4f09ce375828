// The caches and Downloads scans through the router: their members in the fixed order, the
// names the caches listing leaves to the other Cleanup views, and the argument errors.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/caches.h"
#include "platform/env.h"
#include "process/spotlight.h"
#include "support/fake_port.h"
#include "support/isolated_env.h"
#include "support/running.h"
#include "support/stop_job.h"
#include "support/wait.h"

namespace vantorel {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::AppHarness;
using testing::IsolatedEnv;
using testing::keys;

TEST(CacheSkipNames, TableNamesAndTheirPlacesHere) {
    IsolatedEnv env;
    const std::vector<std::string> names = app::commands::cache_skip_names(env.home());
    const std::vector<std::string> expected{
        // The browser table's folders as written, then the names measured with them, then
        // where the browsers with a Linux build keep their caches here.
        "Google", "Chromium", "BraveSoftware", "Microsoft Edge", "Arc", "Vivaldi",
        "com.operasoftware.Opera", "Firefox", "zen", "com.apple.Safari",
        "company.thebrowser.Browser", "com.operasoftware.*", "google-chrome", "google-chrome-beta",
        "chromium", "microsoft-edge", "vivaldi", "opera", "mozilla",
        // The junk rules' folders as written and where this system keeps them.
        "Yarn", "yarn", "pnpm", "bun", "pip", "uv", "pypoetry", "Homebrew", "CocoaPods", "deno",
        "composer", "node-gyp", "electron", "electron-builder", "ms-playwright", "puppeteer"};
    EXPECT_EQ(names, expected);
}

TEST(CachesScanCommand, AnswersInOrderAndLeavesOutWhatOthersMeasure) {
    IsolatedEnv env;
    AppHarness app;
    const std::string cache = env.home() + "/.cache";
    for (std::string_view name :
         {"yarn", "pip", "puppeteer", "ms-playwright", "uv", "com.example.app"})
        env.dir().write("home/.cache/" + std::string(name) + "/blob", std::string(4000, 'c'));
    env.dir().write("home/Library/Logs/tool.log", "log");
    env.dir().write("system/Library/Caches/com.example.shared/x", "s");

    const auto reply = app.call("caches_scan", {{"jobId", "caches-1"}});
    ASSERT_TRUE(reply.ok) << reply.json;
    const ordered_json result = ordered_json::parse(reply.json);
    EXPECT_EQ(keys(result), (std::vector<std::string>{"items", "groups", "totalBytes",
                                                      "suggestedBytes", "unreadable"}));
    std::vector<std::string> paths;
    for (const auto& item : result["items"]) paths.push_back(item["path"]);
    // Largest first: the two folders hold a file each, the log is one file.
    EXPECT_EQ(paths,
              (std::vector<std::string>{cache + "/com.example.app",
                                        env.system_root() + "/Library/Caches/com.example.shared",
                                        env.home() + "/Library/Logs/tool.log"}));
    const ordered_json& first = result["items"][0];
    EXPECT_EQ(keys(first),
              (std::vector<std::string>{"path", "name", "owner", "group", "bytes", "modifiedAt",
                                        "removal", "removalPaths", "appName", "isOwnerRunning",
                                        "needsAdmin", "suggested"}));
    EXPECT_EQ(first["name"], "Example");
    EXPECT_EQ(first["owner"], "com.example.app");
    EXPECT_EQ(first["group"], "app-caches");
    EXPECT_EQ(first["removal"], "delete");
    EXPECT_EQ(first["appName"], nullptr);
    EXPECT_EQ(
        first["removalPaths"],
        (ordered_json::array({{{"path", cache + "/com.example.app"}, {"bytes", first["bytes"]}}})));
    ASSERT_EQ(result["groups"].size(), 6u);
    EXPECT_EQ(keys(result["groups"][0]),
              (std::vector<std::string>{"group", "count", "bytes", "unreadable"}));
    std::vector<std::string> groups;
    for (const auto& group : result["groups"]) groups.push_back(group["group"]);
    EXPECT_EQ(groups, (std::vector<std::string>{"app-caches", "macos-caches", "sandbox-caches",
                                                "logs", "crash-reports", "system-caches"}));

    json done;
    for (const auto& event : app.port->events()) {
        const json payload = json::parse(event.payload);
        if (event.name == "job-progress" && payload["phase"] == "done") done = payload;
    }
    EXPECT_EQ(done["jobId"], "caches-1");
    EXPECT_EQ(done["done"], 3);
    EXPECT_EQ(done["bytes"], result["totalBytes"]);
}

// The caches of a program run through an Applications entry that links to its bundle
// elsewhere: the owner is running, so the page marks them and warns before clearing them.
TEST(CachesScanCommand, OwnerRunThroughALinkedEntryIsRunning) {
    IsolatedEnv env;
    env.dir().write("opt/Runner.app/Contents/Info.plist",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                    "<key>CFBundleIdentifier</key><string>com.example.runner</string>"
                    "<key>CFBundleName</key><string>Runner</string></dict></plist>");
    const std::string app_path = env.home() + "/Applications/Runner.app";
    const std::string program =
        testing::link_bundle_with_program(env.dir().str() + "/opt/Runner.app", app_path, "Runner");
    env.dir().write("home/.cache/com.example.runner/blob", std::string(4000, 'c'));
    testing::RunningProgram running(app_path + "/Contents/MacOS/Runner");
    ASSERT_TRUE(testing::wait_until([&] { return running.runs(program); }));
    AppHarness app;

    const auto reply = app.call("caches_scan", {{"jobId", "caches-1"}});
    ASSERT_TRUE(reply.ok) << reply.json;
    const json result = json::parse(reply.json);
    ASSERT_EQ(result["items"].size(), 1u) << reply.json;
    const json& item = result["items"][0];
    EXPECT_EQ(item["path"], env.home() + "/.cache/com.example.runner");
    EXPECT_EQ(item["appName"], "Runner");
    EXPECT_EQ(item["isOwnerRunning"], true);
}

TEST(DownloadsScanCommand, AnswersInOrder) {
    IsolatedEnv env;
    AppHarness app;
    env.dir().write("home/Downloads/report.pdf", "pdf");
    env.dir().write("system/Applications/Install macOS Sonoma.app/Contents/Info.plist", "i");

    const auto reply = app.call("downloads_scan", {{"jobId", "dl-1"}});
    ASSERT_TRUE(reply.ok) << reply.json;
    const ordered_json result = ordered_json::parse(reply.json);
    EXPECT_EQ(keys(result),
              (std::vector<std::string>{"folder", "items", "systemInstallers", "totalBytes"}));
    EXPECT_EQ(result["folder"], env.home() + "/Downloads");
    ASSERT_EQ(result["items"].size(), 1u);
    const ordered_json& item = result["items"][0];
    EXPECT_EQ(keys(item),
              (std::vector<std::string>{"path", "name", "kind", "bytes", "isDirectory", "addedAt",
                                        "modifiedAt", "ageDays", "removal"}));
    EXPECT_EQ(item["name"], "report.pdf");
    EXPECT_EQ(item["kind"], "document");
    EXPECT_EQ(item["removal"], "trash");
    EXPECT_EQ(item["isDirectory"], false);
    ASSERT_EQ(result["systemInstallers"].size(), 1u);
    EXPECT_EQ(result["systemInstallers"][0]["kind"], "installer");
    EXPECT_EQ(result["totalBytes"],
              item["bytes"].get<std::uint64_t>() +
                  result["systemInstallers"][0]["bytes"].get<std::uint64_t>());
}

// Stop while the metadata tool, asked for the first of two runs of dates added, hangs: the
// run ends at once, the second is never started, and the job answers as a cancelled job does.
// The reply is awaited for less than the tool's own limit, so a stop that only ended with that
// limit fails.
TEST(DownloadsScanCommand, StopEndsTheDatesRunAndStartsNoOther) {
    IsolatedEnv env;
    for (int i = 0; i <= 200; ++i)
        env.dir().write("home/Downloads/file-" + std::to_string(i) + ".txt", "x");
    const std::filesystem::path marker = std::filesystem::path(env.dir().str()) / "mdls-runs";
    env.write_system_tool(platform::SystemTool::Mdls, testing::hanging_script(marker));
    AppHarness app;
    const auto stopped = testing::stop_when_tools_started(
        app, "downloads_scan", {{"jobId", "dl-1"}}, {marker},
        std::chrono::seconds(process::kSpotlightTimeoutSeconds) - std::chrono::seconds(5));
    ASSERT_TRUE(stopped.tools_started);
    EXPECT_EQ(stopped.reply.json, R"({"kind":"cancelled","message":"Cancelled"})");
    EXPECT_TRUE(stopped.tools_ended);
    EXPECT_EQ(testing::marked_runs(marker).size(), 1u);
}

TEST(CachesAndDownloadsCommands, MissingJobId) {
    IsolatedEnv env;
    AppHarness app;
    for (std::string name : {"caches_scan", "downloads_scan"}) {
        const auto reply = app.call(name, json::object());
        EXPECT_FALSE(reply.ok) << name;
        EXPECT_EQ(reply.json, "\"invalid args `jobId` for command `" + name + "`: command " + name +
                                  " missing required key jobId\"");
    }
}

}  // namespace
}  // namespace vantorel
