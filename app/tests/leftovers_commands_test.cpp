// The leftovers scan through the router: the answer's members in order at every level, and the
// job's phases.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_port.h"
#include "support/isolated_env.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::AppHarness;
using testing::IsolatedEnv;
using testing::keys;
using testing::phases_of;

// The fixture leaves files under both the home and system Library folders for an identifier that
// no installed app has, then checks the leftovers_scan reply. ordered_json is used because keys()
// must see members in the order they were written; plain json sorts them.
TEST(LeftoversCommands, ScanAnswersMembersInOrder) {
    IsolatedEnv env;
    AppHarness app;
    env.dir().write("home/Library/Application Support/com.gone.app/data", "x");
    env.dir().write("system/Library/Caches/com.gone.app/c", "c");
    // Changed a month ago: a recent change would show the app still in use.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    // Each folder gets the old time as well as its file, because writing a file inside a folder
    // also updates the folder's own modification time.
    for (const char* path :
         {"home/Library/Application Support/com.gone.app/data",
          "home/Library/Application Support/com.gone.app", "system/Library/Caches/com.gone.app/c",
          "system/Library/Caches/com.gone.app"})
        fs::last_write_time(env.dir() / path, old);
    // The jobId ties the job's job-progress events to this call, so phases_of can collect them
    // afterwards.
    const auto reply = app.call("leftovers_scan", {{"jobId", "left-1"}});
    ASSERT_TRUE(reply.ok) << reply.json;
    const ordered_json result = ordered_json::parse(reply.json);
    EXPECT_EQ(keys(result), (std::vector<std::string>{"groups", "totalBytes", "itemCount",
                                                      "checkedFolders", "installedApps"}));
    ASSERT_EQ(result["groups"].size(), 1u);
    const ordered_json& group = result["groups"][0];
    EXPECT_EQ(keys(group), (std::vector<std::string>{"id", "appName", "identifier", "confidence",
                                                     "bytes", "items"}));
    EXPECT_EQ(group["id"], "gone");
    EXPECT_EQ(group["appName"], "Gone");
    EXPECT_EQ(group["identifier"], "com.gone.app");
    EXPECT_EQ(group["confidence"], "high");
    ASSERT_EQ(group["items"].size(), 2u);
    const ordered_json& item = group["items"][0];
    EXPECT_EQ(keys(item),
              (std::vector<std::string>{"path", "name", "kind", "bytes", "modifiedAt", "confidence",
                                        "reason", "removal", "needsAdmin"}));
    // The test does not fix the order of the items, so their kinds are sorted before they are
    // compared.
    std::vector<std::string> kinds;
    for (const auto& each : group["items"]) kinds.push_back(each["kind"]);
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"caches", "support-files"}));
    EXPECT_EQ(item["reason"], "No app with the identifier com.gone.app is installed");
    EXPECT_TRUE(item["modifiedAt"].is_string());
    EXPECT_EQ(result["itemCount"], 2);
    EXPECT_EQ(result["totalBytes"], group["bytes"]);
    // Nineteen folders are reported as checked even though only two of them hold anything. The
    // first one is written with "~" standing for the home folder.
    EXPECT_EQ(result["checkedFolders"].size(), 19u);
    EXPECT_EQ(result["checkedFolders"][0], "~/Library/Application Support");
    EXPECT_EQ(result["installedApps"], 0);
    // "measuring" updates can come any number of times between the other phases. They are dropped
    // and repeated neighbours are collapsed, leaving only the order of the distinct phases.
    auto phases = phases_of(app, "left-1");
    std::erase(phases, "measuring");
    phases.erase(std::unique(phases.begin(), phases.end()), phases.end());
    EXPECT_EQ(phases, (std::vector<std::string>{"listing", "checking Spotlight", "done"}));
}

}  // namespace
}  // namespace vantorel
