// The space map's commands through the router: scan, browse, largest files, removal updates,
// forgetting, and the errors the page sees.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/json_read.h"
#include "lib/json_writer.h"
#include "support/fake_port.h"
#include "support/isolated_env.h"

namespace vantorel {
namespace {

using nlohmann::json;
using testing::AppHarness;
using testing::IsolatedEnv;
namespace fs = std::filesystem;

// Expects an ok reply and returns it parsed, so the result can be indexed.
json call_ok(AppHarness& app, const std::string& name, const json& args) {
    const auto reply = app.call(name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.json;
    return json::parse(reply.json);
}

// Failed command replies here are objects with kind and message members, not decoding strings.
json call_error(AppHarness& app, const std::string& name, const json& args) {
    const auto reply = app.call(name, args);
    EXPECT_FALSE(reply.ok) << name << ": " << reply.json;
    return json::parse(reply.json);
}

// This is the reply for any scanId that the store does not hold: never stored, forgotten or pushed
// out.
const json kGone = {{"kind", "not-found"},
                    {"message", "This map is no longer in memory. Scan again to see it."}};

TEST(SpaceCommands, ScanBrowseRemoveAndForget) {
    IsolatedEnv env;
    AppHarness app;
    const std::string home = env.home();
    env.dir().write("home/Movies/film.mov", std::string(3'000'000, 'm'));
    env.dir().write("home/Movies/trailer.mov", std::string(1'500'000, 't'));
    env.dir().write("home/Documents/note.txt", "hello");

    // The spaces around "~" are trimmed and the tilde becomes the home, which the map names
    // "Home". The root carries no removal method.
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
    // A limit of 400 covers both children, so nothing is left over for the remainder.
    EXPECT_EQ(root["remainder"], json::parse(R"({"count":0,"bytes":0})"));

    // With a limit of 1, only film.mov, the largest of the files, is returned. A limit of 0 gives
    // an empty array.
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
    // The root's total drops by exactly the film's bytes, for example by 3,000,000 if that is what
    // the scan recorded.
    EXPECT_EQ(removal["root"]["bytes"], scan["root"]["bytes"].get<std::uint64_t>() -
                                            largest[0]["bytes"].get<std::uint64_t>());
    const json gone =
        call_error(app, "space_children",
                   {{"scanId", "scan-1"}, {"nodeId", largest[0]["id"]}, {"limit", 400}});
    EXPECT_EQ(gone, json::parse(
                        R"({"kind":"not-found","message":"That folder is no longer on the map"})"));

    EXPECT_EQ(call_ok(app, "space_forget", {{"scanId", "scan-1"}}), nullptr);
    // Forgetting an id that was never stored also returns null and is not an error.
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
    // Neither failed scan stored a map under "bad", and "kept" can still be browsed.
    EXPECT_EQ(call_error(app, "space_children", {{"scanId", "bad"}, {"nodeId", 0}, {"limit", 1}}),
              kGone);
    EXPECT_TRUE(app.call("space_children", {{"scanId", "kept"}, {"nodeId", 0}, {"limit", 1}}).ok);
}

TEST(SpaceCommands, AFifthScanDropsTheFirst) {
    IsolatedEnv env;
    AppHarness app;
    // After five scans, only the last four remain. s1, the oldest, is gone.
    for (int i = 1; i <= 5; ++i)
        call_ok(app, "space_scan", {{"jobId", fmt::format("s{}", i)}, {"root", "~"}});
    EXPECT_EQ(call_error(app, "space_children", {{"scanId", "s1"}, {"nodeId", 0}, {"limit", 1}}),
              kGone);
    for (int i = 2; i <= 5; ++i)
        EXPECT_TRUE(app.call("space_children",
                             {{"scanId", fmt::format("s{}", i)}, {"nodeId", 0}, {"limit", 1}})
                        .ok);
}

// Names that are not UTF-8 (old archives, drives mounted with another character set) reach the
// page with a stand-in for each bad byte and come back as the same text: the entry the page
// chose is the one removed, never a twin whose name reads the same, and the map agrees.
TEST(SpaceCommands, NamesThatAreNotUtf8LeadBackToTheirOwnEntry) {
    struct Case {
        const char* what;
        std::string name;    // of the entry in the scanned folder
        std::string inside;  // a file to remove inside it, when it is a folder
    };
    const Case cases[] = {
        {"a Latin-1 name beside its U+FFFD twin", "caf\xe9.txt", ""},
        {"a folder whose name is Latin-1", "Fotos \xe9t\xe9", "inside.txt"},
        {"a name cut inside a character", "cut\xe2\x82.txt", ""},
    };
    const std::string twin = "caf\xef\xbf\xbd.txt";
    // Uses the shell's "command -v" to test whether a tool is on the PATH.
    const auto have = [](const char* tool) {
        return std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) == 0;
    };
    // Replies are read with the app's checked parser, which must report Ok, and its value is
    // returned.
    const auto parse = [](const app::Reply& reply) {
        EXPECT_TRUE(reply.ok) << reply.json;
        const auto parsed = app::parse_checked(reply.json);
        EXPECT_EQ(parsed.outcome, app::ParsedJson::Outcome::Ok) << reply.json;
        return parsed.value;
    };
    // Returns the first line of a trash info file that starts with "Path=", or an empty string if
    // there is none.
    const auto record_path = [](const std::string& info) {
        std::ifstream in(info);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("Path=")) return line;
        return std::string();
    };
    // Each method starts from a fresh home and harness, so every case's files exist again.
    for (const char* method : {"trash", "delete"}) {
        IsolatedEnv env;
        AppHarness app;
        const std::string root = env.home() + "/w";
        // The twin has 2,000,000 bytes and each case entry has 3,000,000, so removing the wrong
        // one shows up in the sizes.
        env.dir().write("home/w/" + twin, std::string(2'000'000, 't'));
        for (const Case& c : cases)
            env.dir().write("home/w/" + c.name + (c.inside.empty() ? "" : "/" + c.inside),
                            std::string(3'000'000, 'x'));
        const app::Json scan = parse(app.call("space_scan", {{"jobId", "s"}, {"root", root}}));
        std::uint64_t total = scan["root"]["bytes"];
        const app::Json top =
            parse(app.call("space_children", {{"scanId", "s"}, {"nodeId", 0}, {"limit", 50}}));
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{}, {}", c.what, method));
            // The entry as the page lists it: its own bytes, apart from the twin.
            const app::Json* listed = nullptr;
            for (const auto& child : top["children"])
                if (child["name"] == c.name) listed = &child;
            ASSERT_NE(listed, nullptr)
                << top.dump(-1, ' ', false, app::Json::error_handler_t::replace);
            // The listed path must equal the raw bytes of the name on disk joined to the root.
            EXPECT_EQ((*listed)["path"], root + "/" + c.name);
            std::string chosen = (*listed)["path"];
            std::uint64_t bytes = (*listed)["bytes"];
            if (!c.inside.empty()) {
                // Into the folder: its trail and its file lead back to it too.
                const app::Json folder =
                    parse(app.call("space_children",
                                   {{"scanId", "s"}, {"nodeId", (*listed)["id"]}, {"limit", 50}}));
                // The last step of the folder's trail has to lead back to the path that was
                // chosen.
                EXPECT_EQ(folder["trail"].back()["path"], chosen);
                ASSERT_EQ(folder["children"].size(), 1u);
                chosen = folder["children"][0]["path"];
                bytes = folder["children"][0]["bytes"];
                EXPECT_EQ(chosen, root + "/" + c.name + "/" + c.inside);
            }
            // Sent back as the page sends it: the text it was given.
            const std::string items =
                fmt::format(R"([{{"path":{},"method":"{}"}}])", app::json_string(chosen), method);
            // Sent as raw text, so the path goes back exactly as json_string wrote it.
            const auto id = app.send_text(
                "files_remove",
                fmt::format(R"({{"jobId":"r","items":{},"scope":"user-chosen"}})", items));
            const app::Json report = parse(app.port->wait_reply(id));
            ASSERT_EQ(report["removed"].size(), 1u)
                << report["failed"].dump(-1, ' ', false, app::Json::error_handler_t::replace);
            EXPECT_EQ(report["removed"][0]["path"], chosen);
            // symlink_status makes sure that not even a link is left at the path.
            EXPECT_FALSE(fs::exists(fs::symlink_status(chosen)));
            // The twin whose name reads the same keeps all of its 2,000,000 bytes.
            EXPECT_EQ(fs::file_size(root + "/" + twin), 2'000'000u);

            const auto applied = app.send_text(
                "space_apply_removal",
                fmt::format(R"({{"scanId":"s","paths":[{}]}})", app::json_string(chosen)));
            // The map finds the same entry: nothing is missing, and the root total falls by that
            // entry's bytes.
            const app::Json removal = parse(app.port->wait_reply(applied));
            EXPECT_EQ(removal["missing"], app::Json::array());
            EXPECT_EQ(removal["bytes"], bytes);
            total -= bytes;
            EXPECT_EQ(removal["root"]["bytes"], total);

            if (std::string_view(method) != "trash") continue;
            // The record names the original bytes, as the desktop's own tool writes them.
            const std::string trash = env.home() + "/.local/share/Trash";
            const std::string name = fs::path(chosen).filename().string();
            const std::string ours = record_path(trash + "/info/" + name + ".trashinfo");
            EXPECT_FALSE(ours.empty());
            if (!have("gio") || !have("dbus-run-session")) continue;
            // The file is written again at the same place, as a path relative to the isolated
            // directory, and trashed with gio inside a private D-Bus session.
            env.dir().write(chosen.substr(env.dir().str().size() + 1), "again");
            ASSERT_EQ(
                std::system(
                    fmt::format("dbus-run-session -- gio trash -- '{}' >/dev/null 2>&1", chosen)
                        .c_str()),
                0);
            int same = 0;
            for (const auto& entry : fs::directory_iterator(trash + "/info"))
                same += record_path(entry.path().string()) == ours;
            // Two records with the same Path line, this code's and gio's, show that both tools
            // write the same path.
            EXPECT_EQ(same, 2) << ours;
        }
    }
}

}  // namespace
}  // namespace vantorel
