// The space map's commands through the router: scan, browse, largest files, removal updates,
// forgetting, and the errors the page sees.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/fake_port.h"
#include "support/isolated_env.h"

namespace vantorel {
namespace {

using nlohmann::json;
using testing::AppHarness;
using testing::IsolatedEnv;

json call_ok(AppHarness& app, const std::string& name, const json& args) {
    const auto reply = app.call(name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.json;
    return json::parse(reply.json);
}

json call_error(AppHarness& app, const std::string& name, const json& args) {
    const auto reply = app.call(name, args);
    EXPECT_FALSE(reply.ok) << name << ": " << reply.json;
    return json::parse(reply.json);
}

const json kGone = {{"kind", "not-found"},
                    {"message", "This map is no longer in memory. Scan again to see it."}};

TEST(SpaceCommands, ScanBrowseRemoveAndForget) {
    IsolatedEnv env;
    AppHarness app;
    const std::string home = env.home();
    env.dir().write("home/Movies/film.mov", std::string(3'000'000, 'm'));
    env.dir().write("home/Movies/trailer.mov", std::string(1'500'000, 't'));
    env.dir().write("home/Documents/note.txt", "hello");

    const json scan = call_ok(app, "space_scan", {{"jobId", "scan-1"}, {"root", " ~ "}});
    EXPECT_EQ(scan["scanId"], "scan-1");
    EXPECT_EQ(scan["root"]["name"], "Home");
    EXPECT_EQ(scan["root"]["path"], home);
    EXPECT_EQ(scan["root"]["removal"], nullptr);
    EXPECT_EQ(scan["stats"]["files"], 3);
    EXPECT_EQ(scan["stats"]["directories"], 3);
    EXPECT_EQ(scan["stats"]["cancelled"], false);
    EXPECT_EQ(scan["largestFiles"]["count"], 2);
    bool scanning = false;
    for (const auto& event : app.port->events()) {
        if (event.name != "job-progress") continue;
        const json payload = json::parse(event.payload);
        if (payload["jobId"] == "scan-1" && payload["phase"] == "scanning") scanning = true;
    }
    EXPECT_TRUE(scanning);

    const json root =
        call_ok(app, "space_children", {{"scanId", "scan-1"}, {"nodeId", 0}, {"limit", 400}});
    ASSERT_EQ(root["children"].size(), 2u);
    EXPECT_EQ(root["children"][0]["name"], "Movies");
    EXPECT_EQ(root["children"][0]["preview"].size(), 2u);
    EXPECT_EQ(root["trail"],
              json::parse(fmt::format(R"([{{"id":0,"name":"Home","path":"{}"}}])", home)));
    EXPECT_EQ(root["remainder"], json::parse(R"({"count":0,"bytes":0})"));

    const json largest = call_ok(app, "space_largest_files", {{"scanId", "scan-1"}, {"limit", 1}});
    ASSERT_EQ(largest.size(), 1u);
    EXPECT_EQ(largest[0]["name"], "film.mov");
    EXPECT_EQ(largest[0]["kind"], "file");
    EXPECT_EQ(call_ok(app, "space_largest_files", {{"scanId", "scan-1"}, {"limit", 0}}),
              json::array());

    const std::string film = home + "/Movies/film.mov";
    const json removal =
        call_ok(app, "space_apply_removal",
                {{"scanId", "scan-1"}, {"paths", {film, home + "/nowhere", film}}});
    EXPECT_EQ(removal["bytes"], largest[0]["bytes"]);
    EXPECT_EQ(removal["missing"], json::array({home + "/nowhere", film}));
    EXPECT_EQ(removal["root"]["bytes"], scan["root"]["bytes"].get<std::uint64_t>() -
                                            largest[0]["bytes"].get<std::uint64_t>());
    const json gone =
        call_error(app, "space_children",
                   {{"scanId", "scan-1"}, {"nodeId", largest[0]["id"]}, {"limit", 400}});
    EXPECT_EQ(gone, json::parse(
                        R"({"kind":"not-found","message":"That folder is no longer on the map"})"));

    EXPECT_EQ(call_ok(app, "space_forget", {{"scanId", "scan-1"}}), nullptr);
    EXPECT_EQ(call_ok(app, "space_forget", {{"scanId", "never-stored"}}), nullptr);
    EXPECT_EQ(
        call_error(app, "space_children", {{"scanId", "scan-1"}, {"nodeId", 0}, {"limit", 400}}),
        kGone);
    EXPECT_EQ(call_error(app, "space_largest_files", {{"scanId", "scan-1"}, {"limit", 5}}), kGone);
    EXPECT_EQ(
        call_error(app, "space_apply_removal", {{"scanId", "scan-1"}, {"paths", json::array()}}),
        kGone);
}

TEST(SpaceCommands, FailedScansLeaveTheStoreAsItWas) {
    IsolatedEnv env;
    AppHarness app;
    call_ok(app, "space_scan", {{"jobId", "kept"}, {"root", env.home()}});
    const json missing =
        call_error(app, "space_scan", {{"jobId", "bad"}, {"root", env.home() + "/missing"}});
    EXPECT_EQ(missing["kind"], "not-found");
    EXPECT_EQ(missing["message"], env.home() + "/missing: No such file or directory (os error 2)");
    const json relative =
        call_error(app, "space_scan", {{"jobId", "bad"}, {"root", "~/Documents"}});
    EXPECT_EQ(relative,
              json::parse(
                  R"({"kind":"invalid","message":"~/Documents is not a full path to a folder"})"));
    EXPECT_EQ(call_error(app, "space_children", {{"scanId", "bad"}, {"nodeId", 0}, {"limit", 1}}),
              kGone);
    EXPECT_TRUE(app.call("space_children", {{"scanId", "kept"}, {"nodeId", 0}, {"limit", 1}}).ok);
}

TEST(SpaceCommands, AFifthScanDropsTheFirst) {
    IsolatedEnv env;
    AppHarness app;
    for (int i = 1; i <= 5; ++i)
        call_ok(app, "space_scan", {{"jobId", fmt::format("s{}", i)}, {"root", "~"}});
    EXPECT_EQ(call_error(app, "space_children", {{"scanId", "s1"}, {"nodeId", 0}, {"limit", 1}}),
              kGone);
    for (int i = 2; i <= 5; ++i)
        EXPECT_TRUE(app.call("space_children",
                             {{"scanId", fmt::format("s{}", i)}, {"nodeId", 0}, {"limit", 1}})
                        .ok);
}

}  // namespace
}  // namespace vantorel
