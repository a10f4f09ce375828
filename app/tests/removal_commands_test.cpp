#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/json_read.h"
#include "support/fake_port.h"
#include "support/files.h"
#include "support/isolated_env.h"
#include "support/rerun.h"

namespace vantorel {
namespace {

using nlohmann::json;
using testing::allocated_bytes;
using testing::AppHarness;
using testing::IsolatedEnv;
namespace fs = std::filesystem;

// Read as the engine reads what the page sends: a name that is not UTF-8 comes back as bytes.
json call_ok(AppHarness& app, const std::string& name, const json& args) {
    const auto reply = app.call(name, args);
    EXPECT_TRUE(reply.ok) << reply.json;
    const auto parsed = vantorel::app::parse_checked(reply.json);
    EXPECT_EQ(parsed.outcome, vantorel::app::ParsedJson::Outcome::Ok) << reply.json;
    return parsed.value;
}

/// Puts `count` one-byte entries, each with its record, in the home Trash of `env`.
void fill_trash(IsolatedEnv& env, int count) {
    for (int i = 0; i < count; ++i) {
        env.dir().write(fmt::format("home/.local/share/Trash/files/entry-{}", i), "x");
        env.dir().write(fmt::format("home/.local/share/Trash/info/entry-{}.trashinfo", i),
                        fmt::format("[Trash Info]\nPath=/w/entry-{}\n", i));
    }
}

std::vector<json> progress_of(AppHarness& app, const std::string& job_id) {
    std::vector<json> out;
    for (const auto& event : app.port->events()) {
        if (event.name != "job-progress") continue;
        auto payload = json::parse(event.payload);
        if (payload["jobId"] == job_id) out.push_back(payload);
    }
    return out;
}

TEST(FilesRemove, RemovesEachItemByItsMethodAndReportsDone) {
    IsolatedEnv env;
    AppHarness app;
    const auto gone = env.dir().write("w/delete-me", std::string(8000, 'd'));
    const auto trashed = env.dir().write("w/trash-me", std::string(4000, 't'));
    const auto delete_bytes = allocated_bytes(gone);
    const auto trash_bytes = allocated_bytes(trashed);
    const auto report =
        call_ok(app, "files_remove",
                {{"jobId", "r1"},
                 {"items", json::array({{{"path", gone.string()}, {"method", "delete"}},
                                        json::array({trashed.string(), "trash"}),
                                        {{"path", "/etc"}, {"method", "delete"}}})},
                 {"scope", "user-chosen"}});
    EXPECT_EQ(
        report.dump(),
        json::parse(R"({"removed":[{"path":")" + gone.string() + R"(","bytes":)" +
                    std::to_string(delete_bytes) + R"(,"method":"delete"},{"path":")" +
                    trashed.string() + R"(","bytes":)" + std::to_string(trash_bytes) +
                    R"(,"method":"trash"}],"failed":[{"path":"/etc","kind":"protected-path",)"
                    R"("message":"/etc is protected and was left untouched"}],"freedBytes":)" +
                    std::to_string(delete_bytes) + R"(,"trashedBytes":)" +
                    std::to_string(trash_bytes) + "}")
            .dump());
    EXPECT_TRUE(fs::exists(env.home() + "/.local/share/Trash/files/trash-me"));
    const auto events = progress_of(app, "r1");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["phase"], "done");
    EXPECT_EQ(events.back()["done"], 3);

    const auto empty = app.call(
        "files_remove", {{"jobId", "r2"}, {"items", json::array()}, {"scope", "automated"}});
    EXPECT_EQ(empty.json, R"({"removed":[],"failed":[],"freedBytes":0,"trashedBytes":0})");
}

TEST(TrashCommands, SummaryBeforeAndAfterEmptying) {
    IsolatedEnv env;
    AppHarness app;
    const std::string trash = env.home() + "/.local/share/Trash";
    const auto missing = app.call("trash_summary", {{"jobId", "s0"}});
    EXPECT_EQ(missing.json, R"({"path":")" + trash + R"(","bytes":0,"items":0,"readable":true})");

    // Two items moved in through the Trash facility, one entry with a name that is not UTF-8.
    const auto a = env.dir().write("w/a", std::string(12000, 'a'));
    env.dir().write("w/folder/b", std::string(6000, 'b'));
    call_ok(app, "files_remove",
            {{"jobId", "t"},
             {"items", json::array({json::array({a.string(), "trash"}),
                                    json::array({env.dir().str() + "/w/folder", "trash"})})},
             {"scope", "user-chosen"}});
    const std::string odd = trash + "/files/caf\xe9";
    { std::ofstream(odd) << std::string(3000, 'c'); }
    { std::ofstream(trash + "/info/caf\xe9.trashinfo") << "[Trash Info]\n"; }
    // A record left days ago without its entry goes; another tool's, written just now before
    // it moves its item in, stays.
    { std::ofstream(trash + "/info/orphan.trashinfo") << "[Trash Info]\n"; }
    fs::last_write_time(trash + "/info/orphan.trashinfo",
                        fs::file_time_type::clock::now() - std::chrono::hours(48));
    { std::ofstream(trash + "/info/arriving.trashinfo") << "[Trash Info]\n"; }

    const auto before = call_ok(app, "trash_summary", {{"jobId", "s1"}});
    EXPECT_EQ(before["items"], 3);
    EXPECT_EQ(before["bytes"],
              allocated_bytes(trash + "/files/a") + allocated_bytes(trash + "/files/folder") +
                  allocated_bytes(trash + "/files/folder/b") + allocated_bytes(odd));
    EXPECT_EQ(before["readable"], true);

    const auto emptied = call_ok(app, "trash_empty", {{"jobId", "e1"}});
    EXPECT_EQ(emptied["removed"].size(), 3u) << emptied.dump();
    EXPECT_EQ(emptied["failed"].size(), 0u) << emptied.dump();
    EXPECT_EQ(emptied["freedBytes"], before["bytes"]);
    // The entry that is not UTF-8 is reported by its own bytes.
    EXPECT_EQ(std::ranges::count(emptied["removed"], json(odd),
                                 [](const json& row) { return row["path"]; }),
              1)
        << emptied.dump(-1, ' ', false, json::error_handler_t::replace);
    EXPECT_TRUE(fs::is_empty(trash + "/files"));
    std::vector<std::string> records;
    for (const auto& entry : fs::directory_iterator(trash + "/info"))
        records.push_back(entry.path().filename().string());
    EXPECT_EQ(records, std::vector<std::string>{"arriving.trashinfo"});

    const auto after = call_ok(app, "trash_summary", {{"jobId", "s2"}});
    EXPECT_EQ(after.dump(),
              json({{"path", trash}, {"bytes", 0}, {"items", 0}, {"readable", true}}).dump());
}

// At a desktop session's open-file limit (soft and hard 1024), emptying a Trash of thousands of
// entries deletes every one and takes every record with it.
TEST(TrashCommandsInFreshProcess, EmptyingThousandsOfEntriesAtTheFileLimit) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only in the fresh process";
    const rlimit desktop{1024, 1024};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &desktop), 0);
    IsolatedEnv env;
    AppHarness app;
    const std::string trash = env.home() + "/.local/share/Trash";
    constexpr int kEntries = 3000;
    fill_trash(env, kEntries);
    const auto emptied = call_ok(app, "trash_empty", {{"jobId", "e"}});
    EXPECT_EQ(emptied["removed"].size(), std::size_t{kEntries});
    ASSERT_EQ(emptied["failed"].size(), 0u) << emptied["failed"][0].dump();
    EXPECT_TRUE(fs::is_empty(trash + "/files"));
    EXPECT_TRUE(fs::is_empty(trash + "/info"));
}

TEST(TrashCommands, EmptyingThousandsOfEntriesAtADesktopFileLimit) {
    const auto run = testing::rerun_self({}, "TrashCommandsInFreshProcess.*", {});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
}

// Two Empty Trash at once (a second press): the second waits for the first, which empties the
// Trash alone, and then finds it empty; a cancel ends that wait, with nothing removed. The first
// is held at its first progress update, with nothing removed yet, while the others are sent.
TEST(TrashCommands, ASecondEmptyingWaitsForTheFirstAndItsCancelEndsTheWait) {
    IsolatedEnv env;
    AppHarness app;
    const std::string trash = env.home() + "/.local/share/Trash";
    constexpr int kEntries = 200;
    fill_trash(env, kEntries);
    const auto count = [&](const char* folder) {
        return std::distance(fs::directory_iterator(trash + "/" + folder),
                             fs::directory_iterator());
    };
    // Guards the two flags.
    std::mutex gate;
    std::condition_variable changed;
    bool first_held = false;
    bool first_released = false;
    app.port->on_event = [&](const testing::FakePort::Event& event) {
        if (event.name != "job-progress") return;
        const json payload = json::parse(event.payload);
        if (payload["jobId"] != "e1" || payload["phase"] != "removing") return;
        std::unique_lock lock(gate);
        if (first_held) return;
        first_held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return first_released; });
    };
    const auto release_first = [&] {
        {
            const std::lock_guard lock(gate);
            first_released = true;
        }
        changed.notify_all();
    };
    // Released however the test ends, so the harness can wait for the job.
    const std::unique_ptr<void, std::function<void(void*)>> released_at_end(
        &first_released, [&](void*) { release_first(); });
    const auto first = app.send("trash_empty", {{"jobId", "e1"}});
    {
        std::unique_lock lock(gate);
        ASSERT_TRUE(changed.wait_for(lock, testing::kWatchdog, [&] { return first_held; }));
    }

    // Cancelled while it waits: it ends, and removed nothing.
    const auto cancelled = app.send("trash_empty", {{"jobId", "e2"}});
    // A cancel that reaches the job table before the job is registered there is ignored: it is
    // sent again until the waiting job answers.
    EXPECT_TRUE(testing::wait_until([&] {
        (void)app.call("job_cancel", {{"jobId", "e2"}});
        return app.port->reply_count(cancelled) > 0;
    }));
    const auto stopped = app.port->wait_reply(cancelled);
    EXPECT_EQ(stopped.json, R"({"kind":"cancelled","message":"Cancelled"})");
    EXPECT_EQ(count("files"), kEntries);
    EXPECT_EQ(app.port->reply_count(first), 0u);

    // Waiting until the first is done, and then finding nothing left.
    const auto second = app.send("trash_empty", {{"jobId", "e3"}});
    release_first();
    const auto first_reply = app.port->wait_reply(first);
    const auto second_reply = app.port->wait_reply(second);
    ASSERT_TRUE(first_reply.ok) << first_reply.json;
    ASSERT_TRUE(second_reply.ok) << second_reply.json;
    const json first_report = json::parse(first_reply.json);
    const json second_report = json::parse(second_reply.json);
    EXPECT_EQ(first_report["removed"].size(), std::size_t{kEntries});
    EXPECT_TRUE(first_report["failed"].empty()) << first_report["failed"][0].dump();
    EXPECT_TRUE(second_report["removed"].empty());
    EXPECT_TRUE(second_report["failed"].empty()) << second_report["failed"][0].dump();
    EXPECT_EQ(count("files"), 0);
    EXPECT_EQ(count("info"), 0);
}

TEST(TrashCommands, UnlistableTrashIsUnreadableAndEmptiesToAnEmptyReport) {
    IsolatedEnv env;
    AppHarness app;
    // A Trash whose files/ cannot be opened as a folder.
    const std::string trash = env.home() + "/.local/share/Trash";
    env.dir().write("home/.local/share/Trash/files", "not a folder");

    const auto summary = app.call("trash_summary", {{"jobId", "s"}});
    EXPECT_EQ(summary.json, R"({"path":")" + trash + R"(","bytes":0,"items":0,"readable":false})");

    const auto emptied = app.call("trash_empty", {{"jobId", "e"}});
    EXPECT_TRUE(emptied.ok) << emptied.json;
    EXPECT_EQ(emptied.json, R"({"removed":[],"failed":[],"freedBytes":0,"trashedBytes":0})");
    const auto events = progress_of(app, "e");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["phase"], "done");
    EXPECT_EQ(events[0]["total"], 0);
    EXPECT_TRUE(fs::is_regular_file(trash + "/files"));
}

// A files/ or info/ that is a link is not a folder of the Trash: what it leads to is neither
// measured nor emptied (a files/ leading to Documents would be deleted as the Trash, an info/
// leading to Notes would lose the files named like records), and the answer says why.
TEST(TrashCommands, LinkedFoldersAreNeitherSizedNorEmptied) {
    for (const std::string_view linked : {"files", "info"}) {
        IsolatedEnv env;
        AppHarness app;
        const std::string trash = env.home() + "/.local/share/Trash";
        env.dir().write("home/Documents/report.pdf", std::string(9000, 'r'));
        env.dir().write("home/Documents/notes.trashinfo", "the user's");
        env.dir().write("home/.local/share/Trash/files/old.txt", "old");
        env.dir().write("home/.local/share/Trash/info/old.txt.trashinfo", "[Trash Info]\n");
        const std::string link = trash + "/" + std::string(linked);
        fs::remove_all(link);
        fs::create_directory_symlink(env.home() + "/Documents", link);
        const std::string reason =
            link +
            " is a link, not the Trash's own folder, so the Trash is neither measured nor "
            "emptied";

        // The summary gives the reason, so the Trash card can say it.
        const auto summary = app.call("trash_summary", {{"jobId", "s"}});
        EXPECT_EQ(summary.json, R"({"path":")" + trash +
                                    R"(","bytes":0,"items":0,"readable":false,"reason":")" +
                                    reason + R"("})");
        const auto emptied = call_ok(app, "trash_empty", {{"jobId", "e"}});
        EXPECT_EQ(
            emptied.dump(),
            json({{"removed", json::array()},
                  {"failed", json::array({{{"path", link}, {"kind", "io"}, {"message", reason}}})},
                  {"freedBytes", 0},
                  {"trashedBytes", 0}})
                .dump());
        EXPECT_EQ(progress_of(app, "e").back()["phase"], "done");
        EXPECT_EQ(testing::read_file(env.home() + "/Documents/report.pdf"), std::string(9000, 'r'))
            << linked;
        EXPECT_EQ(testing::read_file(env.home() + "/Documents/notes.trashinfo"), "the user's")
            << linked;
        EXPECT_EQ(fs::exists(trash + "/files/old.txt"), linked == "info");
    }
}

// Emptying a Trash whose files/ may be listed but not searched: every entry fails, and so
// every entry keeps its record, since none is known to be gone.
TEST(TrashCommandsAsUser, EmptyingKeepsTheRecordsOfEntriesItCouldNotDelete) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    AppHarness app;
    const auto report = call_ok(app, "trash_empty", {{"jobId", "e"}});
    EXPECT_TRUE(report["removed"].empty()) << report.dump();
    ASSERT_EQ(report["failed"].size(), 3u) << report.dump();
    for (const auto& failed : report["failed"])
        EXPECT_EQ(failed["kind"], "permission-denied") << failed.dump();
}

TEST(TrashCommands, EmptyingKeepsTheRecordsOfEntriesItCouldNotDelete) {
    IsolatedEnv env;
    const std::string trash = env.home() + "/.local/share/Trash";
    for (const char* name : {"a", "b", "c"}) {
        env.dir().write(fmt::format("home/.local/share/Trash/files/{}", name), name);
        env.dir().write(fmt::format("home/.local/share/Trash/info/{}.trashinfo", name),
                        "[Trash Info]\n");
    }
    for (const auto& entry : fs::recursive_directory_iterator(env.dir().path()))
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    ASSERT_EQ(::chown(env.dir().path().c_str(), 65534, 65534), 0);
    fs::permissions(trash + "/files", fs::perms::owner_read);
    const auto run = testing::rerun_self(testing::as_nobody(), "TrashCommandsAsUser.*",
                                         {{"HOME", env.home()},
                                          {"XDG_DATA_HOME", env.home() + "/.local/share"},
                                          {"TMPDIR", env.dir().path().parent_path().string()}});
    fs::permissions(trash + "/files", fs::perms::owner_all);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_TRUE(fs::exists(fmt::format("{}/files/{}", trash, name))) << name;
        EXPECT_TRUE(fs::exists(fmt::format("{}/info/{}.trashinfo", trash, name))) << name;
    }
}

TEST(FilesRemoveAsAdmin, RunsThroughThePrivilegeProgramAndVerifies) {
    IsolatedEnv env;
    AppHarness app;
    const auto standin = env.dir() / "pkexec";
    testing::write_executable(standin, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + env.dir().str() +
                                           "/log'\nexec \"$@\"\n");
    env.set("VANTOREL_TOOL_PKEXEC", standin.string());
    env.set("VANTOREL_TOOL_ADMIN_REMOVE", VANTOREL_ADMIN_REMOVE_BUILT);
    const auto item = env.dir().write("w/it's", std::string(5000, 'x'));
    const auto item_bytes = allocated_bytes(item);
    const auto report = call_ok(app, "files_remove_as_admin",
                                {{"jobId", "a1"},
                                 {"items", json::array({json::array({item.string(), "delete"}),
                                                        json::array({"/", "trash"})})},
                                 {"scope", "automated"}});
    ASSERT_EQ(report["removed"].size(), 1u) << report.dump();
    EXPECT_EQ(report["removed"][0]["bytes"], item_bytes);
    EXPECT_EQ(report["failed"][0]["kind"], "invalid");
    EXPECT_FALSE(fs::exists(item));
    EXPECT_TRUE(progress_of(app, "a1").empty());

    // Without a way to ask for the password (no agent, or no polkit service at all), every item
    // fails with a clear message.
    const auto kept = env.dir().write("w/kept", "k");
    for (const char* said :
         {"Error executing command as another user: No authentication agent found.",
          "Error getting authority: Error initializing authority: Could not connect: No such file "
          "or directory"}) {
        testing::write_executable(standin,
                                  fmt::format("#!/bin/sh\necho '{}' >&2\nexit 127\n", said));
        const auto refused =
            call_ok(app, "files_remove_as_admin",
                    {{"jobId", "a2"},
                     {"items", json::array({json::array({kept.string(), "delete"})})},
                     {"scope", "automated"}});
        EXPECT_EQ(refused["failed"][0]["message"],
                  "The administrator password cannot be asked for: no authentication agent is "
                  "running")
            << said;
        EXPECT_TRUE(fs::exists(kept));
    }
}

}  // namespace
}  // namespace vantorel
