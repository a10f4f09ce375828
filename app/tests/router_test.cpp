/*
 * Drives the command router through AppHarness. The tests cover the command table's size and name
 * lengths, dispatch on exact names only, and the fixed texts that argument decoding returns for
 * missing, ill-typed, duplicated, raw-bytes or over-deep arguments. Each test sends a command by
 * name, with JSON built in code or with raw text, and reads the reply's ok flag and JSON text from
 * the harness's port. Tests that check side effects call wait_idle first and then look at the
 * harness's job registry and the port's event list. Tests that let a command touch files create an
 * IsolatedEnv before the harness.
 */
#include "lib/router.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/fake_port.h"
#include "support/isolated_env.h"

namespace vantorel {
namespace {

using nlohmann::json;
using testing::AppHarness;

// Decoding errors come back as a JSON string literal. Parsing it and taking the std::string drops
// the quotes and undoes escapes, so the result compares equal to a plain C string. nlohmann throws
// if the text is not valid JSON or is not a string.
std::string unquote(const std::string& json_text) {
    return json::parse(json_text).get<std::string>();
}

// The set keeps each name once, so a repeated name would leave fewer than 42 entries. The length
// bounds mean the 22- and 24-byte probes in the next test can never match a real name just by
// their length.
TEST(CommandTable, HoldsFortyTwoDistinctCommandsOfWhichTwentySevenAreJobs) {
    std::set<std::string_view> names;
    int jobs = 0;
    for (const auto& row : app::command_table()) {
        names.insert(row.name);
        // The comparison yields a bool, which adds 1 for a job row and 0 otherwise.
        jobs += row.runs == app::Runs::Job;
        EXPECT_GE(row.name.size(), 8u) << row.name;
        EXPECT_LE(row.name.size(), 23u) << row.name;
        EXPECT_NE(row.name.size(), 22u) << row.name;
    }
    EXPECT_EQ(names.size(), 42u);
    EXPECT_EQ(jobs, 27);
}

// Every probe differs from a real name by case, a trailing space, a lost or extra last character,
// or length, or is empty. The test expects send to return id 0 for each of them, meaning no
// handler took the name.
TEST(InvokeHandler, LeavesNamesThatAreNotCommandsUnhandled) {
    AppHarness app;
    const char* names[] = {
        "Job_cancel",
        "job_cancel ",
        "JOB_CANCEL",
        "job_cance",
        "files_remove_",
        "app_ico",
        "",
        "a",
        "packages_remove_manager_",  // 24 bytes
        "abcdefghijklmnopqrstuv",    // 22 bytes
        "unknown_command",
    };
    for (const char* name : names) EXPECT_EQ(app.send(name, json::object()), 0u) << name;
    // The not-found text is checked on the helper itself, and it echoes the name exactly as given,
    // case included.
    EXPECT_EQ(app::command_not_found_text("Job_cancel"), "Command Job_cancel not found");
}

TEST(InvokeHandler, HandlesEveryCommandOfTheTable) {
    // Commands without arguments run for real: keep them off this machine's home and tools.
    testing::IsolatedEnv env;
    AppHarness app;
    for (const auto& row : app::command_table()) {
        // With no arguments every command either replies at once or fails on its first key.
        const auto id = app.send(std::string(row.name), json::object());
        // A nonzero id shows that the router took the name. With an empty object, most commands
        // fail on their first required key, which still counts as handled.
        ASSERT_NE(id, 0u) << row.name;
        const auto reply = app.port->wait_reply(id);
        // Any answer passes, success or error, except the quoted "no reply" text.
        EXPECT_NE(reply.json, "\"no reply\"") << row.name;
    }
}

// Cancelling an id that no job holds is not an error: the reply is ok and carries JSON null.
TEST(JobCancel, RepliesNullForAnIdThatWasNeverRegistered) {
    AppHarness app;
    const auto reply = app.call("job_cancel", {{"jobId", "x"}});
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.json, "null");
}

// Each case pairs one argument problem with the exact text the page receives, in the form "invalid
// args `key` for command `name`: detail". Numbers are judged by their JSON kind and range. For
// example, 4294967296 is one past the u32 maximum of 4294967295, so it is an invalid value. 5.0 is
// refused as a floating point number even though its value is whole.
TEST(ArgumentDecoding, WordsMissingAndIllTypedArgumentsAsTheShellDoes) {
    struct Case {
        const char* command;
        json args;
        const char* text;
    };
    const Case cases[] = {
        {"job_cancel", json::object(),
         "invalid args `jobId` for command `job_cancel`: command job_cancel missing required key "
         "jobId"},
        {"files_remove",
         {{"jobId", "j"}, {"items", json::array()}},
         "invalid args `scope` for command `files_remove`: command files_remove missing required "
         "key scope"},
        {"job_cancel",
         {{"jobId", 5}},
         "invalid args `jobId` for command `job_cancel`: invalid type: integer `5`, expected a "
         "string"},
        {"space_children",
         {{"scanId", "s"}, {"nodeId", 0}, {"limit", -1}},
         "invalid args `limit` for command `space_children`: invalid value: integer `-1`, "
         "expected u32"},
        {"space_children",
         {{"scanId", "s"}, {"nodeId", 0}, {"limit", 1.5}},
         "invalid args `limit` for command `space_children`: invalid type: floating point `1.5`, "
         "expected u32"},
        {"space_children",
         {{"scanId", "s"}, {"nodeId", 0}, {"limit", 5.0}},
         "invalid args `limit` for command `space_children`: invalid type: floating point `5.0`, "
         "expected u32"},
        {"space_children",
         {{"scanId", "s"}, {"nodeId", 4294967296ULL}, {"limit", 1}},
         "invalid args `nodeId` for command `space_children`: invalid value: integer "
         "`4294967296`, expected u32"},
        {"space_children",
         {{"scanId", "s"}, {"nodeId", "1"}, {"limit", 1}},
         "invalid args `nodeId` for command `space_children`: invalid type: string \"1\", "
         "expected u32"},
        {"space_apply_removal",
         {{"scanId", "s"}, {"paths", {"/a", 1}}},
         "invalid args `paths` for command `space_apply_removal`: invalid type: integer `1`, "
         "expected a string"},
        {"space_apply_removal",
         {{"scanId", "s"}, {"paths", nullptr}},
         "invalid args `paths` for command `space_apply_removal`: invalid type: null, expected a "
         "sequence"},
        {"files_remove",
         {{"jobId", "j"}, {"items", json::array()}, {"scope", "photos"}},
         "invalid args `scope` for command `files_remove`: unknown variant `photos`, expected "
         "`automated` or `user-chosen`"},
    };
    AppHarness app;
    for (const auto& c : cases) {
        // Every case must fail decoding, and the failure must arrive as a quoted string, not as a
        // command's error object.
        const auto reply = app.call(c.command, c.args);
        EXPECT_FALSE(reply.ok) << c.text;
        EXPECT_EQ(unquote(reply.json), c.text);
    }
}

// 4294967295 is the largest u32, so nodeId decodes. The member "unexpected" is not read and causes
// no error.
TEST(ArgumentDecoding, AcceptsTheLargestNumberAndIgnoresExtraMembers) {
    AppHarness app;
    const auto reply = app.call(
        "space_children",
        {{"scanId", "s"}, {"nodeId", 4294967295ULL}, {"limit", 400}, {"unexpected", true}});
    // Past decoding: the answer is the command's own, not an argument error.
    EXPECT_TRUE(json::parse(reply.json).is_object() || reply.ok) << reply.json;
    // Extra members are skipped for job_cancel too, so the reply stays the same null as in the
    // unregistered-id test.
    const auto cancel = app.call("job_cancel", {{"jobId", "x"}, {"extra", {1, 2}}});
    EXPECT_EQ(cancel.json, "null");
}

TEST(ArgumentDecoding, RefusesARawBytesPayload) {
    AppHarness app;
    // The third argument marks the payload as raw bytes. Even an empty one fails, because a named
    // key cannot be read from it.
    const auto id = app.send_text("job_cancel", "", true);
    const auto reply = app.port->wait_reply(id);
    EXPECT_EQ(unquote(reply.json),
              "invalid args `jobId` for command `job_cancel`: command job_cancel expected a value "
              "for key jobId but the IPC call used a bytes payload");
}

TEST(ArgumentDecoding, RegistersNoJobAndSendsNoProgressWhenDecodingFails) {
    AppHarness app;
    // With scope missing, decoding fails before files_remove can register job j1.
    const auto reply = app.call("files_remove", {{"jobId", "j1"}, {"items", json::array()}});
    EXPECT_FALSE(reply.ok);
    // Waiting for idle first means that a job started despite the failure would have shown up in
    // the registry or the events before they are checked.
    app.wait_idle();
    EXPECT_EQ(app.state().jobs->count("j1"), 0u);
    EXPECT_TRUE(app.port->events().empty());
}

// Request and options arguments decode into records. A record can be written as an object, matched
// by field name, or as an array, matched by position. An array that is too short fails, as with 1
// element where 2 are expected. Trailing positions may be left out, so 3 of archive_create's
// fields decode while 8 elements are too many. Members the record does not name are ignored, as
// "other" is for projects_scan.
TEST(RecordArguments, ReadObjectsAndArraysWithTheDecodersTexts) {
    struct Case {
        const char* command;
        json args;
        const char* text;  // null: decoding passes
    };
    const Case cases[] = {
        {"apps_uninstall",
         {{"jobId", "j"}, {"request", {{"bundleId", nullptr}}}},
         "invalid args `request` for command `apps_uninstall`: missing field `appPath`"},
        {"apps_uninstall",
         {{"jobId", "j"}, {"request", "x"}},
         "invalid args `request` for command `apps_uninstall`: invalid type: string \"x\", "
         "expected struct UninstallRequest"},
        {"apps_uninstall",
         {{"jobId", "j"},
          {"request",
           {{"appPath", "/A.app"}, {"related", json::array({json::array({"/a", "bin"})})}}}},
         "invalid args `request` for command `apps_uninstall`: unknown variant `bin`, expected "
         "`trash` or `delete`"},
        {"packages_uninstall",
         {{"jobId", "j"}, {"request", {{"managerId", "npmx"}, {"packageId", "a"}}}},
         "invalid args `request` for command `packages_uninstall`: unknown variant `npmx`, "
         "expected one of `homebrew`, `npm`, `pnpm`, `yarn`, `bun`, `nvm`, `fnm`, `volta`, `n`, "
         "`pipx`, `uv`, `pip`, `pyenv`, `rustup`, `cargo`, `gem`, `rbenv`, `asdf`, `mise`, `go`, "
         "`deno`, `java`, `simulators`, `vite-plus`, `composer`, `conda`, `poetry`, `maven`, "
         "`gradle`, `cocoapods`, `dotnet`"},
        {"packages_uninstall",
         {{"jobId", "j"}, {"request", {"npm"}}},
         "invalid args `request` for command `packages_uninstall`: invalid length 1, expected "
         "struct UninstallRequest with 2 elements"},
        {"archive_create",
         {{"jobId", "j"}, {"request", {"/s", "/d", "a.zip", false, "balanced", true, false, 1}}},
         "invalid args `request` for command `archive_create`: invalid length 8, expected fewer "
         "elements in array"},
        {"stale_scan",
         {{"jobId", "j"}, {"options", {{"minBytes", -1}}}},
         "invalid args `options` for command `stale_scan`: invalid value: integer `-1`, expected "
         "u64"},
        {"docker_remove",
         {{"jobId", "j"},
          {"request", {{"context", "c"}, {"kind", "network"}, {"engineId", "e"}, {"itemId", "i"}}}},
         "invalid args `request` for command `docker_remove`: unknown variant `network`, "
         "expected one of `image`, `container`, `volume`, `build-cache`"},
        {"stale_scan", {{"jobId", "j"}, {"options", {{"months", 0}}}}, nullptr},
        {"archive_create", {{"jobId", "j"}, {"request", {"/s", "/d", "a.zip"}}}, nullptr},
        {"projects_scan",
         {{"jobId", "j"}, {"options", {{"roots", {"/r"}}, {"other", 1}}}},
         nullptr},
    };
    AppHarness app;
    for (const auto& c : cases) {
        const auto reply = app.call(c.command, c.args);
        // Only the decoder's own text is compared. Passing cases go on to the command, whose reply
        // is checked below.
        if (c.text) {
            EXPECT_EQ(unquote(reply.json), c.text);
        } else {
            // Decoding passed: the reply is the command's own error object, not a string.
            EXPECT_TRUE(json::parse(reply.json).is_object()) << c.command << " " << reply.json;
        }
    }
}

TEST(RecordArguments, RefuseARepeatedMember) {
    AppHarness app;
    // Raw text is needed here, because a json object built in code cannot hold the key "months"
    // twice.
    const auto id =
        app.send_text("stale_scan", R"({"jobId":"j","options":{"months":3,"months":6}})");
    EXPECT_EQ(unquote(app.port->wait_reply(id).json),
              "invalid args `options` for command `stale_scan`: duplicate field `months`");
}

// A removal item naming its path twice is refused whole: neither path is touched.
TEST(RecordArguments, RefuseARemovalItemNamingItsPathTwice) {
    testing::IsolatedEnv env;
    const std::string first = env.dir().write("home/first.txt", "1").string();
    const std::string second = env.dir().write("home/second.txt", "2").string();
    // The paths are put in through nlohmann's dump, so they arrive quoted and escaped. Then the
    // text is spliced: drop the closing brace, add a comma, then add the second member without its
    // opening brace.
    const std::string item = json{{"path", first}}.dump();
    // {"path":first,"path":second,"method":"delete"}
    const std::string twice =
        item.substr(0, item.size() - 1) + "," + json{{"path", second}}.dump().substr(1);
    // The same splice removes twice's closing brace so that the method member goes into the same
    // item, and the item is then wrapped in an array.
    const std::string items = "[" + twice.substr(0, twice.size() - 1) + R"(,"method":"delete"}])";
    struct Case {
        const char* command;
        std::string args;
        const char* text;
    };
    // The error names the outer argument, items or request, in which the repeated field sits. The
    // method is delete, so a decoded item would have removed its file for good; files that still
    // exist show that nothing ran.
    const std::vector<Case> cases{
        {"files_remove", R"({"jobId":"j1","scope":"user-chosen","items":)" + items + "}",
         "invalid args `items` for command `files_remove`: duplicate field `path`"},
        {"files_remove_as_admin", R"({"jobId":"j2","scope":"user-chosen","items":)" + items + "}",
         "invalid args `items` for command `files_remove_as_admin`: duplicate field `path`"},
        {"apps_uninstall",
         R"({"jobId":"j3","request":{"appPath":")" + env.dir().str() +
             R"(/Runner.app","related":)" + items + "}}",
         "invalid args `request` for command `apps_uninstall`: duplicate field `path`"},
    };
    AppHarness app;
    for (const auto& c : cases) {
        const auto id = app.send_text(c.command, c.args);
        ASSERT_NE(id, 0u) << c.command;
        // The expected text is quoted and escaped by the same library before the raw reply is
        // compared with it.
        EXPECT_EQ(app.port->wait_reply(id).json, json(c.text).dump()) << c.command;
        // Waiting for idle lets any removal that did start finish before the two files are
        // checked.
        app.wait_idle();
        EXPECT_TRUE(std::filesystem::exists(first)) << c.command;
        EXPECT_TRUE(std::filesystem::exists(second)) << c.command;
    }
}

TEST(ArgumentDecoding, RefusesArgumentsNestedTooDeepBeforeAnyCommandRuns) {
    AppHarness app;
    // This is 100,000 opening brackets followed by as many closing ones: well formed, but far
    // deeper than the 256-level limit in the texts.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    struct Case {
        const char* command;
        std::string args;
        const char* text;
    };
    // When the whole argument text is the deep array, no key is named and the text reads "invalid
    // args for command". One harness serves all three cases.
    const Case cases[] = {
        {"files_remove", R"({"jobId":"j1","scope":"automated","items":)" + deep + "}",
         "invalid args `items` for command `files_remove`: arrays and objects nested deeper than "
         "256 levels"},
        // Even a command that reads no argument does not run.
        {"system_overview", R"({"extra":)" + deep + "}",
         "invalid args `extra` for command `system_overview`: arrays and objects nested deeper "
         "than 256 levels"},
        {"job_cancel", deep,
         "invalid args for command `job_cancel`: arrays and objects nested deeper than 256 "
         "levels"},
    };
    for (const auto& c : cases) {
        const auto id = app.send_text(c.command, c.args);
        ASSERT_NE(id, 0u);
        EXPECT_EQ(unquote(app.port->wait_reply(id).json), c.text);
    }
    // After every refusal, no job j1 exists and no progress event was sent.
    app.wait_idle();
    EXPECT_EQ(app.state().jobs->count("j1"), 0u);
    EXPECT_TRUE(app.port->events().empty());
}

}  // namespace
}  // namespace vantorel
