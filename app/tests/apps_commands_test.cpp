// The applications commands through the router: each answer's members in order, a refusal as
// the page sees it, and the jobs' progress.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_read.h"
#include "lib/json_writer.h"
#include "platform/env.h"
#include "process/spotlight.h"
#include "support/fake_port.h"
#include "support/isolated_env.h"
#include "support/running.h"
#include "support/stop_job.h"
#include "support/wait.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::AppHarness;
using testing::IsolatedEnv;
using testing::keys;
using testing::phases_of;

void bundle(const IsolatedEnv& env, const std::string& relative, const std::string& id) {
    env.dir().write(relative + "/Contents/Info.plist",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                    "<key>CFBundleIdentifier</key><string>" +
                        id +
                        "</string><key>LSApplicationCategoryType</key>"
                        "<string>public.app-category.developer-tools</string></dict></plist>");
}

/// The row of the apps list whose `member` is `value` (null when none has it).
json listed_row(AppHarness& app, const std::string& member, const std::string& value) {
    const auto listed = app.call("apps_list", {{"jobId", "list"}});
    EXPECT_TRUE(listed.ok) << listed.json;
    const json parsed = json::parse(listed.json);
    for (const json& row : parsed["apps"])
        if (row[member] == value) return row;
    ADD_FAILURE() << "no app with " << member << " " << value << " in " << listed.json;
    return nullptr;
}

/// Uninstalls the bundle at `path` as job "un"; the parsed result.
json uninstall_runner(AppHarness& app, const std::string& path) {
    const auto reply = app.call(
        "apps_uninstall",
        {{"jobId", "un"}, {"request", {{"appPath", path}, {"bundleId", "com.example.runner"}}}});
    EXPECT_TRUE(reply.ok) << reply.json;
    return reply.ok ? json::parse(reply.json) : json();
}

TEST(AppsCommands, ListAnswersMembersInOrder) {
    IsolatedEnv env;
    AppHarness app;
    bundle(env, "system/Applications/Editor.app", "com.example.editor");
    const auto reply = app.call("apps_list", {{"jobId", "apps-1"}});
    ASSERT_TRUE(reply.ok) << reply.json;
    const ordered_json result = ordered_json::parse(reply.json);
    EXPECT_EQ(keys(result), (std::vector<std::string>{"apps", "totalBytes"}));
    ASSERT_EQ(result["apps"].size(), 1u);
    const ordered_json& row = result["apps"][0];
    EXPECT_EQ(keys(row),
              (std::vector<std::string>{"id", "path", "name", "bundleId", "version", "category",
                                        "bytes", "lastUsedAt", "source", "homebrewToken",
                                        "isRunning", "isAppleApp", "canUninstall"}));
    const std::string path = env.system_root() + "/Applications/Editor.app";
    EXPECT_EQ(row["id"], path);
    EXPECT_EQ(row["path"], path);
    EXPECT_EQ(row["name"], "Editor");
    EXPECT_EQ(row["bundleId"], "com.example.editor");
    EXPECT_EQ(row["version"], nullptr);
    EXPECT_EQ(row["category"], "Developer Tools");
    EXPECT_EQ(row["lastUsedAt"], nullptr);
    EXPECT_EQ(row["source"], "other");
    EXPECT_EQ(row["homebrewToken"], nullptr);
    EXPECT_EQ(row["isRunning"], false);
    EXPECT_EQ(row["isAppleApp"], false);
    EXPECT_EQ(row["canUninstall"], true);
    EXPECT_EQ(result["totalBytes"], row["bytes"]);
    // "measuring" updates are throttled and may all fall inside the first 80 ms.
    auto phases = phases_of(app, "apps-1");
    std::erase(phases, "measuring");
    phases.erase(std::unique(phases.begin(), phases.end()), phases.end());
    EXPECT_EQ(phases, (std::vector<std::string>{"listing", "reading last opened dates", "done"}));
}

// Stop while the metadata tool reads the last opened dates and hangs: the run ends at once,
// the job answers as a cancelled job does, and nothing more is asked (a batch that fails would
// otherwise be asked again path by path). The reply is awaited for less than the tool's own
// limit, so a stop that only ended with that limit fails.
TEST(AppsCommands, StopEndsTheDatesRunAndAsksNoMore) {
    IsolatedEnv env;
    bundle(env, "system/Applications/Editor.app", "com.example.editor");
    const fs::path marker = fs::path(env.dir().str()) / "mdls-runs";
    env.write_system_tool(platform::SystemTool::Mdls, testing::hanging_script(marker));
    AppHarness app;
    const auto stopped = testing::stop_when_tools_started(
        app, "apps_list", {{"jobId", "apps-1"}}, {marker},
        std::chrono::seconds(process::kSpotlightTimeoutSeconds) - std::chrono::seconds(5));
    ASSERT_TRUE(stopped.tools_started);
    EXPECT_EQ(stopped.reply.json, R"({"kind":"cancelled","message":"Cancelled"})");
    EXPECT_TRUE(stopped.tools_ended);
    EXPECT_EQ(testing::marked_runs(marker).size(), 1u);
}

TEST(AppsCommands, RelatedFilesMembersAndRefusal) {
    IsolatedEnv env;
    AppHarness app;
    bundle(env, "home/Applications/Editor.app", "com.example.editor");
    env.dir().write("home/Library/Caches/com.example.editor/c", "c");
    const std::string path = env.home() + "/Applications/Editor.app";
    const auto reply = app.call("app_related_files", {{"jobId", "rel"}, {"path", path}});
    ASSERT_TRUE(reply.ok) << reply.json;
    const ordered_json result = ordered_json::parse(reply.json);
    EXPECT_EQ(keys(result), (std::vector<std::string>{"appPath", "items", "totalBytes"}));
    EXPECT_EQ(result["appPath"], path);
    ASSERT_EQ(result["items"].size(), 1u);
    const ordered_json& item = result["items"][0];
    EXPECT_EQ(keys(item), (std::vector<std::string>{"path", "name", "kind", "bytes", "modifiedAt",
                                                    "removal", "needsAdmin"}));
    EXPECT_EQ(item["path"], env.home() + "/Library/Caches/com.example.editor");
    EXPECT_EQ(item["name"], "com.example.editor");
    EXPECT_EQ(item["kind"], "caches");
    EXPECT_EQ(item["removal"], "delete");
    EXPECT_EQ(item["needsAdmin"], false);
    EXPECT_TRUE(item["modifiedAt"].is_string());
    EXPECT_EQ(result["totalBytes"], item["bytes"]);

    const auto refused = app.call("app_related_files", {{"jobId", "rel2"}, {"path", env.home()}});
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.json, json({{"kind", "not-found"},
                                  {"message", env.home() + " is not an app Vantorel can read"}})
                                .dump());
}

TEST(AppsCommands, UninstallReportMembersInOrder) {
    IsolatedEnv env;
    AppHarness app;
    bundle(env, "apps/Editor.app", "com.example.editor");
    env.dir().write("home/Library/Caches/com.example.editor/c", "c");
    const std::string path = env.dir().str() + "/apps/Editor.app";
    const std::string cache = env.home() + "/Library/Caches/com.example.editor";
    const auto reply =
        app.call("apps_uninstall",
                 {{"jobId", "un"},
                  {"request",
                   {{"appPath", path},
                    {"bundleId", nullptr},
                    {"related", json::array({{{"path", cache}, {"method", "delete"}}})}}}});
    ASSERT_TRUE(reply.ok) << reply.json;
    const ordered_json result = ordered_json::parse(reply.json);
    EXPECT_EQ(keys(result),
              (std::vector<std::string>{"appPath", "status", "message", "removedWith", "removed",
                                        "failed", "freedBytes", "trashedBytes"}));
    EXPECT_EQ(result["appPath"], path);
    EXPECT_EQ(result["status"], "uninstalled");
    EXPECT_EQ(result["message"], nullptr);
    EXPECT_EQ(result["removedWith"], "trash");
    ASSERT_EQ(result["removed"].size(), 2u);
    EXPECT_EQ(result["removed"][0]["path"], path);
    EXPECT_EQ(result["removed"][0]["method"], "trash");
    EXPECT_EQ(result["removed"][1]["path"], cache);
    EXPECT_EQ(result["failed"], json::array());
    EXPECT_EQ(result["freedBytes"], result["removed"][1]["bytes"]);
    EXPECT_EQ(result["trashedBytes"], result["removed"][0]["bytes"]);
    EXPECT_FALSE(fs::exists(path));
    const auto phases = phases_of(app, "un");
    EXPECT_EQ(phases.front(), "uninstalling");
    EXPECT_NE(std::find(phases.begin(), phases.end(), "removing support files"), phases.end());

    const auto refused = app.call(
        "apps_uninstall", {{"jobId", "un2"}, {"request", {{"appPath", "/Applications/Editor"}}}});
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.json, R"({"kind":"invalid","message":"/Applications/Editor is not an app"})");
}

TEST(AppsCommands, AppRunFromALinkedHomeIsRunningAndQuitsBeforeItGoes) {
    IsolatedEnv env;
    bundle(env, "home/Applications/Runner.app", "com.example.runner");
    const std::string linked = env.dir().str() + "/homelink";
    fs::create_directory_symlink(env.home(), linked);
    env.set("HOME", linked);
    const std::string path = linked + "/Applications/Runner.app";
    const std::string program = path + "/Contents/MacOS/Runner";
    testing::copy_sleep_to(program);
    // Started through the link, as the user's desktop would: the process list names the real
    // file, below the home folder's own path.
    testing::RunningProgram running(program);
    const std::string exe = "/proc/" + std::to_string(running.pid()) + "/exe";
    ASSERT_TRUE(testing::wait_until([&] {
        return running.runs(env.home() + "/Applications/Runner.app/Contents/MacOS/Runner");
    }));
    AppHarness app;

    const json row = listed_row(app, "name", "Runner");
    EXPECT_EQ(row["path"], path);
    EXPECT_EQ(row["isRunning"], true);

    const json result = uninstall_runner(app, path);
    EXPECT_EQ(result["status"], "uninstalled") << result;
    const auto phases = phases_of(app, "un");
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.front(), "quitting");
    // The program was asked to quit and ended before its bundle went to the Trash.
    std::error_code error;
    EXPECT_TRUE(fs::read_symlink(exe, error).empty()) << "still running";
    EXPECT_FALSE(fs::exists(env.home() + "/Applications/Runner.app"));
}

// An Applications entry that is a link to a bundle elsewhere: the program run from the link's
// target is not the entry's. Its uninstall moves the link alone, asks nothing to quit, and the
// target's program keeps running.
TEST(AppsCommands, LinkedEntryIsNotRunningWhenItsTargetRuns) {
    IsolatedEnv env;
    bundle(env, "opt/Runner.app", "com.example.runner");
    const std::string target = env.dir().str() + "/opt/Runner.app";
    const std::string path = env.home() + "/Applications/Runner.app";
    const std::string program = testing::link_bundle_with_program(target, path, "Runner");
    testing::RunningProgram running(program);
    ASSERT_TRUE(testing::wait_until([&] { return running.runs(program); }));
    AppHarness app;

    EXPECT_EQ(listed_row(app, "path", path)["isRunning"], false);

    const json result = uninstall_runner(app, path);
    EXPECT_EQ(result["status"], "uninstalled") << result;
    EXPECT_EQ(result["removedWith"], "trash");
    const auto phases = phases_of(app, "un");
    EXPECT_EQ(std::find(phases.begin(), phases.end(), "quitting"), phases.end());
    EXPECT_TRUE(running.runs(program)) << "the target's program was asked to quit";
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_TRUE(fs::exists(program));
}

// The same entry with support files to remove, its program started through the link: the
// program still uses them, so the uninstall ends in words before removing anything, and
// still asks nothing to quit.
TEST(AppsCommands, SupportFilesWaitWhileAProgramRunsThroughALinkedEntry) {
    IsolatedEnv env;
    bundle(env, "opt/Runner.app", "com.example.runner");
    const std::string target = env.dir().str() + "/opt/Runner.app";
    const std::string path = env.home() + "/Applications/Runner.app";
    const std::string program = testing::link_bundle_with_program(target, path, "Runner");
    env.dir().write("home/.cache/com.example.runner/c", "c");
    const std::string cache = env.home() + "/.cache/com.example.runner";
    std::optional<testing::RunningProgram> running;
    running.emplace(path + "/Contents/MacOS/Runner");
    ASSERT_TRUE(testing::wait_until([&] { return running->runs(program); }));
    AppHarness app;
    const auto uninstall = [&](const std::string& job) {
        const auto reply =
            app.call("apps_uninstall",
                     {{"jobId", job},
                      {"request",
                       {{"appPath", path},
                        {"bundleId", "com.example.runner"},
                        {"related", json::array({{{"path", cache}, {"method", "trash"}}})}}}});
        EXPECT_TRUE(reply.ok) << reply.json;
        return reply.ok ? json::parse(reply.json) : json();
    };

    const json refused = uninstall("un");
    EXPECT_EQ(refused["status"], "failed") << refused;
    EXPECT_EQ(refused["message"], "Runner is running. Quit it, then try again.");
    EXPECT_EQ(refused["removed"], json::array());
    const auto phases = phases_of(app, "un");
    EXPECT_EQ(std::find(phases.begin(), phases.end(), "quitting"), phases.end());
    EXPECT_TRUE(running->runs(program)) << "the target's program was asked to quit";
    EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
    EXPECT_TRUE(fs::exists(cache + "/c"));

    // Once the user has quit it, the entry and its support files go; the target stays.
    running.reset();
    const json done = uninstall("un2");
    EXPECT_EQ(done["status"], "uninstalled") << done;
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_TRUE(fs::exists(program));
}

// A bundle whose name is not UTF-8 beside one whose name reads the same: each is listed at
// its own path, uninstalling one leaves the other, an identifier that does not match refuses,
// and a bundle no longer there is said in words, never as uninstalled.
TEST(AppsCommands, ANameThatIsNotUtf8IsUninstalledAndItsLookAlikeStays) {
    IsolatedEnv env;
    AppHarness app;
    const std::string latin = "home/Applications/Caf\xe9.app";
    const std::string other = "home/Applications/Caf\xef\xbf\xbd.app";
    bundle(env, latin, "org.example.latin");
    bundle(env, other, "org.example.other");
    env.dir().write(latin + "/Contents/Resources/data", std::string(3'000'000, 'l'));
    env.dir().write(other + "/Contents/Resources/data", std::string(5'000'000, 'o'));
    const std::string latin_path = env.dir().str() + "/" + latin;
    const std::string other_path = env.dir().str() + "/" + other;
    const auto parse = [](const app::Reply& reply) {
        EXPECT_TRUE(reply.ok) << reply.json;
        const auto parsed = app::parse_checked(reply.json);
        EXPECT_EQ(parsed.outcome, app::ParsedJson::Outcome::Ok) << reply.json;
        return parsed.value;
    };
    const auto uninstall = [&](const std::string& job, const std::string& path,
                               const std::string& id) {
        const auto sent = app.send_text(
            "apps_uninstall",
            fmt::format(R"({{"jobId":"{}","request":{{"appPath":{},"bundleId":"{}"}}}})", job,
                        app::json_string(path), id));
        return app.port->wait_reply(sent);
    };

    const app::Json listed = parse(app.call("apps_list", {{"jobId", "list"}}));
    std::map<std::string, std::string> paths;
    for (const auto& row : listed["apps"]) {
        EXPECT_EQ(row["id"], row["path"]);
        paths[row["bundleId"]] = row["path"];
    }
    EXPECT_EQ(paths, (std::map<std::string, std::string>{{"org.example.latin", latin_path},
                                                         {"org.example.other", other_path}}));

    // The look-alike's path with the other app's identifier: refused, nothing moved.
    const auto refused = uninstall("wrong", other_path, "org.example.latin");
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(parse({true, refused.json}),
              app::Json({{"kind", "invalid"},
                         {"message",
                          "Caf\xef\xbf\xbd is org.example.other, not the app org.example.latin "
                          "that was chosen, and was left untouched"}}));
    EXPECT_TRUE(fs::exists(other_path));

    const app::Json done = parse(uninstall("un", latin_path, "org.example.latin"));
    EXPECT_EQ(done["appPath"], latin_path);
    EXPECT_EQ(done["status"], "uninstalled");
    ASSERT_EQ(done["removed"].size(), 1u) << done;
    EXPECT_EQ(done["removed"][0]["path"], latin_path);
    EXPECT_GE(done["trashedBytes"].get<std::uint64_t>(), 3'000'000u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(latin_path)));
    EXPECT_EQ(fs::file_size(other_path + "/Contents/Resources/data"), 5'000'000u);

    // Once it is gone, asking again removes nothing and says so.
    const app::Json again = parse(uninstall("again", latin_path, "org.example.latin"));
    EXPECT_EQ(again["status"], "failed");
    EXPECT_EQ(again["message"],
              "Caf\xef\xbf\xbd.app could not be found, so it was not uninstalled");
    EXPECT_EQ(again["removedWith"], nullptr);
    EXPECT_EQ(again["removed"], app::Json::array());
    EXPECT_TRUE(fs::exists(other_path));
}

}  // namespace
}  // namespace vantorel
