// The junk commands through the router: the scan's members in their fixed order, the rule and
// item records, the cleanup command's answer (with `measured`), its refusals and progress.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_port.h"
#include "support/isolated_env.h"
#include "support/stop_job.h"

namespace vantorel {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::AppHarness;
using testing::IsolatedEnv;
using testing::keys;

// The keys of each rule record in their required order; the tests compare ordered key lists, so a
// serializer that reorders members fails.
const std::vector<std::string> kRuleKeys{"id",         "title",   "description", "group",
                                         "risk",       "removal", "kind",        "items",
                                         "totalBytes", "action",  "note"};

// Fake brew: a dry run ("$2" is -n) lists one 2KB download until $HOME/cleaned exists, and a real
// run creates that marker and prints a Removing line. A dry run after the cleanup therefore lists
// nothing.
constexpr std::string_view kBrew =
    "#!/bin/sh\n"
    "if [ \"$2\" = -n ]; then\n"
    "  [ -e \"$HOME/cleaned\" ] || echo 'Would remove: /c/Homebrew/wget--1.0 (2KB)'\n"
    "  exit 0\n"
    "fi\n"
    ": > \"$HOME/cleaned\"\n"
    "echo 'Removing: /c/Homebrew/wget--1.0'\n";

TEST(JunkScanCommand, AnswersRulesInOrderWithTheirRecords) {
    IsolatedEnv env;
    AppHarness app;
    env.dir().write("home/.npm/_cacache/index-v5/aa", std::string(20'000, 'n'));
    env.dir().write("home/.local/share/Trash/files/old.txt", std::string(5000, 't'));
    env.write_tool("brew", kBrew);

    // The jobId passed here tags the job-progress events checked at the end.
    const auto reply = app.call("junk_scan", {{"jobId", "junk-1"}});
    ASSERT_TRUE(reply.ok) << reply.json;
    const ordered_json result = ordered_json::parse(reply.json);
    // ordered_json keeps the reply's member order, so keys() compares that order, not just the set
    // of names.
    EXPECT_EQ(keys(result), (std::vector<std::string>{"rules", "totalBytes", "unreadable"}));
    std::vector<std::string> ids;
    std::uint64_t total = 0;
    for (const auto& rule : result["rules"]) {
        ids.push_back(rule["id"]);
        EXPECT_EQ(keys(rule), kRuleKeys);
        total += rule["totalBytes"].get<std::uint64_t>();
    }
    // The expected rules are exactly these three, in this order: npm from its cache folder,
    // homebrew from the fake tool, trash from the Trash folder.
    EXPECT_EQ(ids, (std::vector<std::string>{"npm-cache", "homebrew", "trash"}));
    EXPECT_EQ(result["totalBytes"], total);
    EXPECT_EQ(result["unreadable"], 0);

    const ordered_json& npm = result["rules"][0];
    EXPECT_EQ(npm["title"], "npm cache");
    EXPECT_EQ(npm["group"], "developer");
    EXPECT_EQ(npm["risk"], "safe");
    EXPECT_EQ(npm["removal"], "delete");
    EXPECT_EQ(npm["kind"], "paths");
    EXPECT_EQ(npm["action"], nullptr);
    EXPECT_EQ(npm["note"], nullptr);
    ASSERT_EQ(npm["items"].size(), 1u);
    const ordered_json& item = npm["items"][0];
    EXPECT_EQ(keys(item),
              (std::vector<std::string>{"id", "path", "name", "detail", "bytes", "modifiedAt"}));
    // An item's id is its path, here the _cacache folder itself, not the file written inside it.
    EXPECT_EQ(item["path"], env.home() + "/.npm/_cacache");
    EXPECT_EQ(item["id"], item["path"]);
    EXPECT_EQ(item["name"], "Package cache");
    EXPECT_EQ(item["detail"], nullptr);
    EXPECT_TRUE(item["modifiedAt"].is_string());

    const ordered_json& brew = result["rules"][1];
    EXPECT_EQ(brew["kind"], "command");
    EXPECT_EQ(brew["action"],
              (ordered_json{{"command", "brew cleanup --prune=all"}, {"label", "Clean up"}}));
    // The listed "wget--1.0" becomes the name "wget 1.0" with the detail "Download", and "(2KB)"
    // counts as 2048 bytes.
    EXPECT_EQ(brew["items"][0]["name"], "wget 1.0");
    EXPECT_EQ(brew["items"][0]["detail"], "Download");
    EXPECT_EQ(brew["totalBytes"], 2048);

    const ordered_json& trash = result["rules"][2];
    EXPECT_EQ(trash["kind"], "trash");
    EXPECT_EQ(trash["group"], "system");
    EXPECT_TRUE(trash["items"].empty());
    // Trash lists no items, but its size includes the 5000-byte file, so only a lower bound is
    // checked.
    EXPECT_GE(trash["totalBytes"].get<std::uint64_t>(), 5000u);

    json done;
    // The last "done" event is kept; its done and total of 3 match the three rules, and its bytes
    // match the reply's total.
    for (const auto& event : app.port->events()) {
        const json payload = json::parse(event.payload);
        if (event.name == "job-progress" && payload["phase"] == "done") done = payload;
    }
    EXPECT_EQ(done["jobId"], "junk-1");
    EXPECT_EQ(done["done"], 3);
    EXPECT_EQ(done["total"], 3);
    EXPECT_EQ(done["bytes"], result["totalBytes"]);
}

// Stop while the tools' probes hang (pnpm naming its store, Homebrew's dry run): both only
// read, so they end at once and the scan answers as a cancelled job does. Their own limit is
// 90 s; the reply is awaited for less than that, so a stop that waited for the limit fails.
TEST(JunkScanCommand, StopEndsTheProbesThatAreRunning) {
    IsolatedEnv env;
    const std::filesystem::path pnpm = std::filesystem::path(env.dir().str()) / "pnpm-runs";
    const std::filesystem::path brew = std::filesystem::path(env.dir().str()) / "brew-runs";
    env.write_tool("pnpm", testing::hanging_script(pnpm));
    env.write_tool("brew", testing::hanging_script(brew));
    AppHarness app;
    // The stop is sent only after both run markers show the tools started; tools_ended reports
    // whether they exited afterwards.
    const auto stopped = testing::stop_when_tools_started(app, "junk_scan", {{"jobId", "junk-1"}},
                                                          {pnpm, brew}, std::chrono::seconds(60));
    ASSERT_TRUE(stopped.tools_started);
    EXPECT_EQ(stopped.reply.json, R"({"kind":"cancelled","message":"Cancelled"})");
    EXPECT_TRUE(stopped.tools_ended);
}

TEST(JunkRunActionCommand, RunsTheCleanupAndMeasuresAgain) {
    IsolatedEnv env;
    AppHarness app;
    env.write_tool("brew", kBrew);
    const auto reply = app.call("junk_run_action", {{"jobId", "a-1"}, {"ruleId", "homebrew"}});
    ASSERT_TRUE(reply.ok) << reply.json;
    // The exact reply, member order included; output is the tool's printed line without its
    // trailing newline.
    EXPECT_EQ(
        reply.json,
        R"({"ruleId":"homebrew","success":true,"output":"Removing: /c/Homebrew/wget--1.0","rule":null,"measured":true})");
    bool running = false;
    // The running phase names the command it runs in its current member.
    for (const auto& event : app.port->events()) {
        const json payload = json::parse(event.payload);
        if (payload["phase"] == "running") {
            running = true;
            EXPECT_EQ(payload["current"], "brew cleanup --prune=all");
        }
    }
    EXPECT_TRUE(running);
}

TEST(JunkRunActionCommand, Refusals) {
    IsolatedEnv env;
    AppHarness app;
    struct Case {
        std::string args;
        std::string reply;
    };
    // Cases: an unknown rule, a rule with no command, a command whose tool is not found
    // (tool-missing), and a missing ruleId, which the shell answers as a bare string instead of a
    // kind/message object.
    const std::vector<Case> cases{
        {R"({"jobId":"j","ruleId":"nope"})",
         R"({"kind":"invalid","message":"nope is not a Junk rule"})"},
        {R"({"jobId":"j","ruleId":"npm-cache"})",
         R"({"kind":"invalid","message":"npm cache has no command to run"})"},
        {R"({"jobId":"j","ruleId":"docker"})",
         R"({"kind":"tool-missing","message":"docker is not installed"})"},
        {R"({"jobId":"j"})",
         R"("invalid args `ruleId` for command `junk_run_action`: command junk_run_action missing required key ruleId")"},
    };
    for (const auto& c : cases) {
        const auto id = app.send_text("junk_run_action", c.args);
        ASSERT_NE(id, 0u);
        const auto reply = app.port->wait_reply(id);
        EXPECT_FALSE(reply.ok) << c.args;
        EXPECT_EQ(reply.json, c.reply) << c.args;
    }
}

}  // namespace
}  // namespace vantorel
