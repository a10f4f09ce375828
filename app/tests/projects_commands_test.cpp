// The projects scan through the router: the reply's members in their order, the kind texts,
// the roots it falls back to and the errors the page sees.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_port.h"
#include "support/isolated_env.h"

namespace vantorel {
namespace {

using nlohmann::json;
using testing::AppHarness;
using testing::IsolatedEnv;

// The member names of an object in the order the text held them.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    // items() on an ordered_json yields members in insertion order, which is the order of the
    // parsed text.
    std::vector<std::string> keys;
    for (const auto& [key, _] : object.items()) keys.push_back(key);
    return keys;
}

TEST(ProjectsCommands, ScanWritesTheResultInItsMemberOrder) {
    IsolatedEnv env;
    AppHarness app;
    const std::string home = env.home();
    // Three project folders are set up: a node package with node_modules, a Cargo crate with
    // target, and a folder holding only a .venv.
    env.dir().write("home/code/shop/package.json", R"({"name":"shop"})");
    env.dir().write("home/code/shop/node_modules/a/index.js", std::string(4000, 'a'));
    env.dir().write("home/code/crab/Cargo.toml", "[package]\nname = \"crab\"\n");
    env.dir().write("home/code/crab/target/debug/crab", std::string(90000, 'c'));
    env.dir().write("home/code/py/.venv/pyvenv.cfg", "home = /usr/bin\n");

    // No roots: the home folder is scanned.
    const auto reply = app.call("projects_scan", {{"jobId", "p1"}, {"options", json::object()}});
    ASSERT_TRUE(reply.ok) << reply.json;
    const auto result = nlohmann::ordered_json::parse(reply.json);
    EXPECT_EQ(keys_of(result),
              (std::vector<std::string>{"roots", "artifacts", "projectCount", "totalBytes"}));
    // With no roots given, the roots member holds only the home folder.
    EXPECT_EQ(result["roots"], json::array({home}));
    // shop, crab and py each count as one project, and each contributes one artifact.
    EXPECT_EQ(result["projectCount"], 3);
    ASSERT_EQ(result["artifacts"].size(), 3u);
    EXPECT_EQ(keys_of(result["artifacts"][0]),
              (std::vector<std::string>{"path", "name", "kind", "bytes", "files", "risk", "restore",
                                        "removal", "projectPath", "projectName", "lastActivity",
                                        "idleDays"}));
    // totalBytes must be the sum of every artifact's bytes.
    std::uint64_t total = 0;
    for (const auto& artifact : result["artifacts"])
        total += artifact["bytes"].get<std::uint64_t>();
    EXPECT_EQ(result["totalBytes"], total);

    // The Cargo target, the largest artifact at 90000 written bytes, is expected first.
    const auto& target = result["artifacts"][0];
    EXPECT_EQ(target["path"], home + "/code/crab/target");
    EXPECT_EQ(target["name"], "target");
    EXPECT_EQ(target["kind"], "target");
    EXPECT_EQ(target["risk"], "safe");
    EXPECT_EQ(target["restore"], "cargo build");
    EXPECT_EQ(target["removal"], "trash");
    EXPECT_EQ(target["projectPath"], home + "/code/crab");
    EXPECT_EQ(target["projectName"], "crab");
    EXPECT_TRUE(target["lastActivity"].is_string());
    // Files written moments ago give zero idle days.
    EXPECT_EQ(target["idleDays"], 0);

    bool node_modules = false;
    bool venv = false;
    for (const auto& artifact : result["artifacts"]) {
        if (artifact["kind"] == "node-modules") {
            node_modules = true;
            EXPECT_EQ(artifact["restore"], "npm install");
        }
        if (artifact["kind"] == "venv") {
            // An environment with no file to rebuild it from: no command, "review".
            venv = true;
            EXPECT_EQ(artifact["restore"], nullptr);
            EXPECT_EQ(artifact["risk"], "review");
        }
    }
    EXPECT_TRUE(node_modules && venv);

    // At least one measuring progress event for job p1 must have been sent.
    bool measuring = false;
    for (const auto& event : app.port->events()) {
        if (event.name != "job-progress") continue;
        const json payload = json::parse(event.payload);
        if (payload["jobId"] == "p1" && payload["phase"] == "measuring") measuring = true;
    }
    EXPECT_TRUE(measuring);
}

TEST(ProjectsCommands, ErrorsTheyReply) {
    IsolatedEnv env;
    AppHarness app;
    struct Case {
        json roots;
        json error;
    };
    // A relative root is rejected as invalid. A missing absolute root is not-found, with the
    // system's error text appended to the path.
    const Case cases[] = {
        {json::array({"Dev"}),
         {{"kind", "invalid"}, {"message", "Dev is not a full path to a folder"}}},
        {json::array({env.home() + "/none"}),
         {{"kind", "not-found"},
          {"message", env.home() + "/none: No such file or directory (os error 2)"}}},
    };
    for (const Case& c : cases) {
        const auto reply =
            app.call("projects_scan", {{"jobId", "p2"}, {"options", {{"roots", c.roots}}}});
        EXPECT_FALSE(reply.ok);
        // Each error reply must be a JSON object equal to the case's kind and message, compared as
        // parsed JSON rather than as text.
        EXPECT_EQ(json::parse(reply.json), c.error) << reply.json;
    }
}

}  // namespace
}  // namespace vantorel
