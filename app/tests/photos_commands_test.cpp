// The Photos commands through the router: the analysis's members in order and its progress,
// the guarded move of a library to the Trash, and quitting and opening Photos with stand-ins.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/words.h"
#include "support/fake_port.h"
#include "support/files.h"
#include "support/isolated_env.h"
#include "support/photos_fixture.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using platform::SystemTool;
using testing::AppHarness;
using testing::IsolatedEnv;
using testing::keys;

// These shell scripts are written in place of pgrep. Exit 1 means no matching process, so the
// photo app reads as not running; exit 0 reads as running.
constexpr std::string_view kNotRunning = "#!/bin/sh\nexit 1\n";
constexpr std::string_view kRunning = "#!/bin/sh\nexit 0\n";

// Adds a failure if the reply is a success, and still returns its JSON so the caller can compare
// the error text.
std::string error_of(const app::Reply& reply) {
    EXPECT_FALSE(reply.ok) << reply.json;
    return reply.json;
}

// A plain json object sorts its keys, and "kind" sorts before "message". The dump therefore
// matches the order of the error body the router sends.
std::string error_json(std::string_view kind, std::string_view message) {
    return json{{"kind", kind}, {"message", message}}.dump();
}

TEST(PhotosAnalyzeCommand, AnswersEveryLibraryWithMembersInOrder) {
    IsolatedEnv env;
    AppHarness app;
    env.write_system_tool(SystemTool::Pgrep, kRunning);
    const fs::path home = env.home();
    testing::write_healthy_library(home / "Pictures/Photos Library.photoslibrary", 20000);
    // The library folder gets a database file holding plain text, which must yield the
    // database-unreadable status.
    env.dir().write("home/Broken.photoslibrary/database/Photos.sqlite", "not a database");

    const auto reply = app.call("photos_analyze", {{"jobId", "p1"}});
    ASSERT_TRUE(reply.ok) << reply.json;
    // ordered_json keeps the reply's member order, so keys() can check that order.
    const ordered_json result = ordered_json::parse(reply.json);
    EXPECT_EQ(keys(result), (std::vector<std::string>{"libraries", "photosRunning"}));
    EXPECT_EQ(result["photosRunning"], true);
    ASSERT_EQ(result["libraries"].size(), 2u);
    const ordered_json& main = result["libraries"][0];
    EXPECT_EQ(keys(main),
              (std::vector<std::string>{"path", "name", "isSystemLibrary", "status", "totalBytes",
                                        "parts", "cloud", "icloudEnabled", "offload"}));
    EXPECT_EQ(main["path"], (home / "Pictures/Photos Library.photoslibrary").string());
    EXPECT_EQ(main["name"], "Photos Library");
    EXPECT_EQ(main["isSystemLibrary"], true);
    EXPECT_EQ(main["status"], "ok");
    EXPECT_EQ(keys(main["parts"]), (std::vector<std::string>{"originals", "derivatives", "renders",
                                                             "database", "other"}));
    const auto& parts = main["parts"];
    // totalBytes must equal originals plus database plus other; derivatives and renders are not
    // part of this sum.
    EXPECT_EQ(main["totalBytes"], parts["originals"].get<std::uint64_t>() +
                                      parts["database"].get<std::uint64_t>() +
                                      parts["other"].get<std::uint64_t>());
    EXPECT_GT(parts["originals"].get<std::uint64_t>(), 20000u);
    EXPECT_EQ(main["cloud"].dump(),
              R"({"totalAssets":2,"cloudAssets":2,"localOnlyAssets":0,"offloadableAssets":2,)"
              R"("offloadableBytes":3000,"localOnlyBytes":0,"recentlyDeletedAssets":0,)"
              R"("recentlyDeletedBytes":0})");
    EXPECT_EQ(main["icloudEnabled"], true);
    EXPECT_EQ(main["offload"].dump(), R"({"rebuildAllowed":true,"rebuildBlockedReason":null})");

    // The broken library comes second, and the reading events below confirm that order.
    const ordered_json& broken = result["libraries"][1];
    EXPECT_EQ(broken["name"], "Broken");
    EXPECT_EQ(broken["status"], "database-unreadable");
    EXPECT_EQ(broken["isSystemLibrary"], false);
    EXPECT_EQ(broken["cloud"]["totalAssets"], nullptr);
    EXPECT_EQ(broken["offload"]["rebuildBlockedReason"],
              "Vantorel could not read this library's database, so it cannot confirm what is in "
              "iCloud.");

    std::vector<std::string> phases;
    std::vector<std::string> reading;
    json done;
    for (const auto& event : app.port->events()) {
        const json payload = json::parse(event.payload);
        // Only job-progress events for job p1 are gathered. Other events, or other jobs' progress,
        // are skipped.
        if (event.name != "job-progress" || payload["jobId"] != "p1") continue;
        phases.push_back(payload["phase"]);
        if (payload["phase"] == "reading") reading.push_back(payload["current"]);
        if (payload["phase"] == "done") done = payload;
    }
    EXPECT_EQ(phases.front(), "finding");
    // Each library must be announced once in the reading phase, in the same order as the reply
    // lists them.
    EXPECT_EQ(reading, (std::vector<std::string>{main["path"], broken["path"]}));
    EXPECT_EQ(phases.back(), "done");
    // The done event carries the library count and the sum of both libraries' totalBytes.
    EXPECT_EQ(done["total"], 2);
    EXPECT_EQ(done["bytes"],
              main["totalBytes"].get<std::uint64_t>() + broken["totalBytes"].get<std::uint64_t>());
}

TEST(PhotosAnalyzeCommand, NoLibrary) {
    IsolatedEnv env;
    AppHarness app;
    const auto reply = app.call("photos_analyze", {{"jobId", "p2"}});
    // No pgrep script is written here, so the tool is missing. The reply still succeeds, with no
    // libraries.
    ASSERT_TRUE(reply.ok) << reply.json;
    // pgrep's stand-in is missing: Photos counts as not running.
    EXPECT_EQ(reply.json, R"({"libraries":[],"photosRunning":false})");
}

// ---- Moving a library to the Trash -----------------------------------------------------------

struct TrashCase {
    // Shown by SCOPED_TRACE, so a failure names its case.
    std::string name;
    /// The path sent, relative to the home folder unless it begins with "/".
    std::string path;
    // The script body written as pgrep. std::nullopt writes none, which leaves the tool missing.
    std::optional<std::string> pgrep;
    /// Empty: the move succeeds and the report lists the default library.
    std::string error;
    // Runs after the default library and the pgrep script exist, to add links or other libraries.
    std::function<void(IsolatedEnv&)> setup = [](IsolatedEnv&) {};
};

TEST(PhotosTrashCommand, GuardsTheMove) {
    const std::string default_library = "Pictures/Photos Library.photoslibrary";
    // The shared refusal for paths the library search did not return.
    const std::string not_found =
        error_json("invalid", "Vantorel only moves Photos libraries it found itself");
    const std::vector<TrashCase> cases{
        {"through a link", "Link.photoslibrary", std::string(kNotRunning), "",
         [&](IsolatedEnv& env) {
             // A folder link to the default library is accepted. The move must succeed and remove
             // the library's real path.
             fs::create_directory_symlink(fs::path(env.home()) / default_library,
                                          fs::path(env.home()) / "Link.photoslibrary");
         }},
        {"with a trailing slash", default_library + "/", std::string(kNotRunning), ""},
        {"outside the search", "/elsewhere/Photos Library.photoslibrary", std::string(kNotRunning),
         not_found,
         [](IsolatedEnv& env) {
             // A healthy library outside the home folder is refused with the not-found message.
             testing::write_healthy_library(env.dir() / "elsewhere/Photos Library.photoslibrary");
         }},
        {"two folders down", "Pictures/a/b/Deep.photoslibrary", std::string(kNotRunning), not_found,
         [](IsolatedEnv& env) {
             // A library two folders below Pictures is also refused with the not-found message.
             testing::write_healthy_library(fs::path(env.home()) /
                                            "Pictures/a/b/Deep.photoslibrary");
         }},
        {"not the system library", "Second.photoslibrary", std::string(kNotRunning),
         error_json("invalid",
                    "Only the System Photo Library syncs with iCloud Photos, so Vantorel cannot "
                    "confirm this library is in iCloud."),
         [](IsolatedEnv& env) {
             // A healthy library found outside Pictures is still refused, because it is not the
             // system library.
             testing::write_healthy_library(fs::path(env.home()) / "Second.photoslibrary");
         }},
        {"Photos running", default_library, std::string(kRunning),
         error_json("invalid", "Quit Photos first, then move the library to the Trash.")},
        {"pgrep fails", default_library, "#!/bin/sh\nexit 3\n",
         error_json("invalid",
                    "Vantorel could not tell whether Photos is running. Quit Photos, then move "
                    "the library to the Trash.")},
        {"pgrep missing", default_library, std::nullopt,
         error_json("invalid",
                    "Vantorel could not tell whether Photos is running. Quit Photos, then move "
                    "the library to the Trash.")},
        {"a photo only in this library", default_library, std::string(kNotRunning),
         error_json("invalid", std::string(platform::words().photos_one_local)),
         [&](IsolatedEnv& env) {
             // Rewrites the default library so that one asset exists only locally. The refusal
             // text comes from the shared word table.
             testing::write_local_only_library(fs::path(env.home()) / default_library);
         }},
    };
    for (const TrashCase& c : cases) {
        SCOPED_TRACE(c.name);
        IsolatedEnv env;
        AppHarness app;
        const fs::path library = fs::path(env.home()) / default_library;
        // Every case starts from a healthy default library written with 5000 bytes.
        testing::write_healthy_library(library, 5000);
        if (c.pgrep) env.write_system_tool(SystemTool::Pgrep, *c.pgrep);
        c.setup(env);
        // A path starting with "/" is taken under the test folder, any other under home. For
        // example, "/elsewhere/X" becomes <dir>/elsewhere/X, and "Second.photoslibrary" becomes
        // <home>/Second.photoslibrary.
        const std::string path =
            c.path.starts_with('/') ? env.dir().str() + c.path : env.home() + "/" + c.path;
        const auto reply = app.call("photos_trash_library", {{"jobId", "t"}, {"path", path}});
        if (!c.error.empty()) {
            EXPECT_EQ(error_of(reply), c.error);
            // After any refusal the library must still be on disk.
            EXPECT_TRUE(fs::exists(library));
            continue;
        }
        ASSERT_TRUE(reply.ok) << reply.json;
        const json report = json::parse(reply.json);
        ASSERT_EQ(report["removed"].size(), 1u) << reply.json;
        // The search's own path is the one moved, whatever form the page sent.
        EXPECT_EQ(report["removed"][0]["path"], library.string());
        EXPECT_EQ(report["removed"][0]["method"], "trash");
        EXPECT_TRUE(report["failed"].empty());
        // trashedBytes must be above the 5000 bytes the helper was given.
        EXPECT_GT(report["trashedBytes"].get<std::uint64_t>(), 5000u);
        EXPECT_FALSE(fs::exists(library));
        // The library lands in the home Trash under .local/share/Trash/files and keeps its folder
        // name.
        EXPECT_TRUE(fs::is_directory(fs::path(env.home()) /
                                     ".local/share/Trash/files/Photos Library.photoslibrary"));
        // No private working folder may remain in tmp after the move.
        EXPECT_TRUE(testing::private_folders(env.dir() / "tmp").empty());
    }
}

// A failed move still gives a successful reply. The library shows up in "failed", not as an error.
TEST(PhotosTrashCommand, AFailedMoveIsARowOfTheReport) {
    IsolatedEnv env;
    AppHarness app;
    const fs::path library = fs::path(env.home()) / "Pictures/Photos Library.photoslibrary";
    testing::write_healthy_library(library);
    env.write_system_tool(SystemTool::Pgrep, kNotRunning);
    // The Trash cannot be made: a file stands where its folder should be.
    env.dir().write("data/Trash", "not a folder");
    // XDG_DATA_HOME points at data, so the Trash would be data/Trash, and that is a plain file
    // here.
    env.set("XDG_DATA_HOME", env.dir().str() + "/data");
    const auto reply =
        app.call("photos_trash_library", {{"jobId", "t"}, {"path", library.string()}});
    ASSERT_TRUE(reply.ok) << reply.json;
    const json report = json::parse(reply.json);
    EXPECT_TRUE(report["removed"].empty());
    ASSERT_EQ(report["failed"].size(), 1u);
    EXPECT_EQ(report["failed"][0]["path"], library.string());
    EXPECT_TRUE(fs::exists(library));
}

// ---- Quitting and opening Photos -------------------------------------------------------------

// pgrep says Photos runs until the stand-in osascript leaves a mark.
std::string pgrep_until_quit(const IsolatedEnv& env) {
    // This pgrep script exits 1 once the quit file exists and 0 before that. The osascript script
    // creates the file when its quits flag is set.
    return "#!/bin/sh\n[ -e '" + env.dir().str() + "/quit' ] && exit 1\nexit 0\n";
}

// Builds an osascript script that logs each argument on its own line. It optionally creates the
// quit mark, prints stderr_text to standard error, and exits with status.
std::string osascript(const IsolatedEnv& env, std::string_view stderr_text, int status,
                      bool quits) {
    std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                         env.dir().str() + "/osascript.log'\n";
    if (quits) script += ": > '" + env.dir().str() + "/quit'\n";
    // stderr_text becomes printf's format, so the \n and \r escapes passed in from the cases are
    // expanded by printf.
    if (!stderr_text.empty()) script += "printf '" + std::string(stderr_text) + "' >&2\n";
    return script + "exit " + std::to_string(status) + "\n";
}

TEST(PhotosQuitCommand, ReadsTheScriptOutcome) {
    struct Case {
        std::string name;
        std::string stderr_text;
        int status;
        bool quits;
        std::string reply;
        bool ok;
    };
    // Exit 1 with the quit mark written still counts as quit, because pgrep then finds no process.
    // Standard error holding -1743 becomes permission-denied. With several lines, only the first
    // is quoted, trimmed of spaces and \r.
    const std::vector<Case> cases{
        {"quits", "", 0, true, R"({"running":false})", true},
        {"automation refused", "execution error: Not authorized (-1743)\\n", 1, false,
         error_json("permission-denied",
                    "macOS did not let Vantorel ask Photos to quit. Allow it in System Settings "
                    "\u203A Privacy & Security \u203A Automation, or quit Photos yourself."),
         false},
        {"cancelled by the user, then gone", "User canceled. (-128)\\n", 1, true,
         R"({"running":false})", true},
        {"empty standard error", "", 1, false,
         error_json("io", "Photos did not quit: no reason given"), false},
        {"several lines", "  first problem  \\r\\nsecond line\\n", 1, false,
         error_json("io", "Photos did not quit: first problem"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IsolatedEnv env;
        AppHarness app;
        env.write_system_tool(SystemTool::Pgrep, pgrep_until_quit(env));
        env.write_system_tool(SystemTool::Osascript,
                              osascript(env, c.stderr_text, c.status, c.quits));
        const auto reply = app.call("photos_quit_app", json::object());
        EXPECT_EQ(reply.ok, c.ok);
        EXPECT_EQ(reply.json, c.reply);
        // Every case must pass osascript exactly two arguments: -e and the quit statement.
        EXPECT_EQ(testing::read_file(env.dir() / "osascript.log"),
                  "-e\ntell application \"Photos\" to quit\n");
    }
}

TEST(PhotosQuitCommand, NotRunningAndMissingTools) {
    IsolatedEnv env;
    AppHarness app;
    // pgrep missing: Photos counts as not running and nothing is asked to quit.
    env.write_system_tool(SystemTool::Osascript, osascript(env, "", 0, true));
    // Without pgrep, the app counts as not running, osascript never runs, and no log is written.
    EXPECT_EQ(app.call("photos_quit_app", json::object()).json, R"({"running":false})");
    EXPECT_FALSE(fs::exists(env.dir() / "osascript.log"));

    // Running, but no osascript: the runner's own error.
    fs::remove(platform::system_tool_path(SystemTool::Osascript));
    env.write_system_tool(SystemTool::Pgrep, kRunning);
    const auto missing = app.call("photos_quit_app", json::object());
    EXPECT_EQ(json::parse(error_of(missing))["kind"], "tool-missing");
}

TEST(PhotosQuitCommand, PhotosThatDoesNotQuitIsStillRunningAfterTenSeconds) {
    IsolatedEnv env;
    AppHarness app;
    env.write_system_tool(SystemTool::Pgrep, kRunning);
    env.write_system_tool(SystemTool::Osascript, osascript(env, "", 0, false));
    const auto start = std::chrono::steady_clock::now();
    const auto reply = app.call("photos_quit_app", json::object());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply.json, R"({"running":true})");
    // pgrep always exits 0 here, so the command waits at least ten seconds before answering
    // running true.
    EXPECT_GE(waited, std::chrono::seconds(10));
}

TEST(PhotosOpenCommand, RunsTheStandInOnly) {
    IsolatedEnv env;
    AppHarness app;
    const std::string log = env.dir().str() + "/open.log";
    // This open script writes each argument followed by a space, so two arguments log as "-a
    // Photos ".
    env.write_system_tool(SystemTool::Open, "#!/bin/sh\nprintf '%s ' \"$@\" > '" + log + "'\n");
    const auto opened = app.call("photos_open_app", json::object());
    EXPECT_TRUE(opened.ok) << opened.json;
    // A successful open answers with JSON null.
    EXPECT_EQ(opened.json, "null");
    EXPECT_EQ(testing::read_file(log), "-a Photos ");

    const std::string not_opened = error_json("io", platform::words().photos_not_opened);
    // An exit of 1 becomes an io error with the shared not-opened text.
    env.write_system_tool(SystemTool::Open, "#!/bin/sh\nexit 1\n");
    EXPECT_EQ(error_of(app.call("photos_open_app", json::object())), not_opened);

    // Without a stand-in nothing runs: /usr/bin/open here is the desktop's opener.
    env.set("VANTOREL_TOOL_OPEN", std::nullopt);
    EXPECT_EQ(error_of(app.call("photos_open_app", json::object())), not_opened);
}

TEST(PhotosCommands, CheckTheirArguments) {
    IsolatedEnv env;
    AppHarness app;
    // The path argument is left out. Argument decoding then fails, and the reply is a JSON string
    // rather than a kind/message object.
    const auto reply = app.call("photos_trash_library", {{"jobId", "t"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(
        reply.json,
        R"("invalid args `path` for command `photos_trash_library`: command photos_trash_library missing required key path")");
}

}  // namespace
}  // namespace vantorel
