#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fsutil/guard.h"
#include "platform/folders.h"
#include "platform/trash.h"
#include "process/admin_remove.h"
#include "removal/admin.h"
#include "support/admin_fixture.h"
#include "support/files.h"
#include "support/isolated_env.h"
#include "support/overlay.h"
#include "support/rerun.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace vantorel::removal {
namespace {

using vantorel::testing::AdminFixture;
using vantorel::testing::allocated_bytes;
using vantorel::testing::folder_id;
using vantorel::testing::IsolatedEnv;
using vantorel::testing::read_file;
namespace fs = std::filesystem;

/// The argument lists a stand-in recorded: one run per line, arguments NUL-terminated.
std::vector<std::vector<std::string>> logged_runs(const fs::path& log) {
    std::vector<std::vector<std::string>> runs;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line, '\x1e');) {
        std::vector<std::string> args;
        std::istringstream parts(line);
        for (std::string arg; std::getline(parts, arg, '\0');) args.push_back(arg);
        runs.push_back(args);
    }
    return runs;
}

/// A stand-in for the privilege program: logs its arguments into `folder`'s log, then runs
/// them (in its sandbox folder, so a command that escaped its quotes would leave a file there).
std::string logging_standin(const std::string& folder, std::string_view extra = "") {
    return fmt::format(
        "#!/bin/sh\n"
        "for a in \"$@\"; do printf '%s\\0' \"$a\" >> '{0}/log'; done\n"
        "printf '\\036' >> '{0}/log'\n"
        "{1}\n"
        "cd '{0}/sandbox' && exec \"$@\"\n",
        folder, extra);
}

std::string logging_standin(const IsolatedEnv& env, std::string_view extra = "") {
    return logging_standin(env.dir().str(), extra);
}

/// True when `folder` is missing or holds nothing.
bool missing_or_empty(const fs::path& folder) {
    return !fs::exists(folder) || fs::is_empty(folder);
}

TEST(VerifyRemoved, OnlyPathsReallyGoneCountAsRemoved) {
    IsolatedEnv env;
    const auto present = env.dir().write("present", "x").string();
    const auto file = env.dir().write("file", "x").string();
    const std::string gone = env.dir().str() + "/gone";
    const std::string under_file = file + "/child";  // ENOTDIR: gone as well
    const std::string unreadable = env.dir().str() + "/" + std::string(300, 'n');  // ENAMETOOLONG

    RemovalReport report;
    verify_removed(report, {{gone, 10}, {under_file, 5}, {present, 7}, {unreadable, 3}},
                   RemovalMethod::Delete, ok());
    ASSERT_EQ(report.removed.size(), 2u);
    EXPECT_EQ(report.freed_bytes, 15u);
    EXPECT_EQ(report.trashed_bytes, 0u);
    ASSERT_EQ(report.failed.size(), 2u);
    EXPECT_EQ(report.failed[0],
              (FailedItem{present, CommandErrorKind::Io, present + " could not be removed"}));
    EXPECT_EQ(report.failed[1].kind, CommandErrorKind::Io);
    EXPECT_EQ(report.failed[1].message, unreadable + ": File name too long (os error 36)");

    // What the removal program said its delete removed counts over the measure taken before,
    // which the user may not have been able to read whole.
    const std::string closed = env.dir().str() + "/closed";
    verify_removed(report, {{closed, 4096}, {present, 7}}, RemovalMethod::Delete, ok(), {}, {},
                   std::vector<std::optional<std::uint64_t>>{987136, 4096});
    ASSERT_EQ(report.removed.size(), 3u);
    EXPECT_EQ(report.removed[2], (RemovedItem{closed, 987136, RemovalMethod::Delete}));
    EXPECT_EQ(report.freed_bytes, 15u + 987136u);
    report = RemovalReport{};

    // A delete the program stopped short still freed what went of the item; the row keeps the
    // program's words.
    const CommandError stopped_short{CommandErrorKind::PermissionDenied,
                                     present + ": Permission denied (part of it was removed)"};
    verify_removed(report, {{present, 7}}, RemovalMethod::Delete, std::unexpected(stopped_short),
                   std::vector<std::optional<CommandError>>{stopped_short}, {},
                   std::vector<std::optional<std::uint64_t>>{8192});
    EXPECT_TRUE(report.removed.empty());
    EXPECT_EQ(report.freed_bytes, 8192u);
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].message, stopped_short.message);
    report = RemovalReport{};

    // After a failed script each item is still checked: what is gone counts, the rest carry
    // the script's error.
    verify_removed(report, {{gone, 4}, {present, 7}}, RemovalMethod::Trash,
                   std::unexpected(CommandError::cancelled()));
    ASSERT_EQ(report.removed.size(), 1u);
    EXPECT_EQ(report.removed[0], (RemovedItem{gone, 4, RemovalMethod::Trash}));
    EXPECT_EQ(report.trashed_bytes, 4u);
    EXPECT_EQ(report.failed.back(),
              (FailedItem{present, CommandErrorKind::Cancelled, "Cancelled"}));
}

TEST(RemoveAsAdmin, OddPathsReachBothScriptsIntactAndTrashStaysRestorable) {
    AdminFixture fx;
    fx.standin(logging_standin(fx.env));
    const std::string folder = fx.env.dir().str() + "/odd";
    const std::vector<std::string> names{"it's", "say \"hi\"", "back\\slash", "$(touch pwned)",
                                         "new\nline"};
    std::vector<RemovalItem> items{{"/etc/hosts", RemovalMethod::Delete}};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto path = fx.env.dir().write("odd/" + names[i], std::string(5000, 'o')).string();
        items.push_back({path, i < 2 ? RemovalMethod::Trash : RemovalMethod::Delete});
    }
    items.push_back({folder + "/already-gone", RemovalMethod::Delete});
    std::vector<std::string> ids;
    for (const auto& name : names) ids.push_back(vantorel::testing::entry_id(folder + "/" + name));

    const auto report =
        remove_as_admin(items, fsutil::SafetyContext::current(), RemovalScope::UserChosen);
    ASSERT_EQ(report.failed.size(), 1u) << report.failed.back().message;
    EXPECT_EQ(report.failed[0].path, "/etc/hosts");
    EXPECT_EQ(report.failed[0].kind, CommandErrorKind::ProtectedPath);
    ASSERT_EQ(report.removed.size(), 6u);
    EXPECT_EQ(report.removed[0].method, RemovalMethod::Trash);
    EXPECT_EQ(report.removed[1].method, RemovalMethod::Trash);
    EXPECT_EQ(report.removed[2].path, items[3].path);
    EXPECT_EQ(report.removed[5], (RemovedItem{folder + "/already-gone", 0, RemovalMethod::Delete}));
    EXPECT_GT(report.trashed_bytes, 0u);
    EXPECT_GT(report.freed_bytes, 0u);
    for (const auto& name : names) EXPECT_FALSE(fs::exists(folder + "/" + name)) << name;
    EXPECT_FALSE(fs::exists(fx.env.dir() / "sandbox/pwned"));

    // No shell: the removal program gets each path as a whole argument, with the identities of
    // the folder the guard found it in and of the item itself; an item already gone is not
    // given to it.
    const auto runs = logged_runs(fx.env.dir() / "log");
    ASSERT_EQ(runs.size(), 2u);
    const std::string odd_id = folder_id(folder);
    EXPECT_EQ(runs[1],
              (std::vector<std::string>{VANTOREL_ADMIN_REMOVE_BUILT, "--", folder + "/back\\slash",
                                        odd_id, ids[2], folder + "/$(touch pwned)", odd_id, ids[3],
                                        folder + "/new\nline", odd_id, ids[4]}));
    // The Trash move: one privileged rename per item, into files/ with an info file beside it.
    ASSERT_EQ(runs[0].size(), 15u);
    EXPECT_EQ(runs[0][0], VANTOREL_ADMIN_REMOVE_BUILT);
    EXPECT_EQ(runs[0][1], "--rename");
    EXPECT_EQ(runs[0][3], folder + "/it's");
    EXPECT_EQ(runs[0][4], odd_id);
    EXPECT_EQ(runs[0][5], ids[0]);
    EXPECT_EQ(runs[0][6], fx.trash().string() + "/files/it's");
    EXPECT_EQ(runs[0][7], folder_id(fx.trash() / "files"));
    EXPECT_EQ(runs[0][8], "-");
    EXPECT_EQ(read_file(fx.trash() / "files/say \"hi\""), std::string(5000, 'o'));
    const auto info = read_file(fx.trash() / "info/say \"hi\".trashinfo");
    EXPECT_TRUE(
        info.starts_with("[Trash Info]\nPath=" + fx.env.dir().str() + "/odd/say%20%22hi%22\n"))
        << info;
}

TEST(RemoveAsAdmin, CancelledDeletePromptLeavesTrashRowsSettled) {
    AdminFixture fx;
    // Accepts the Trash renames, cancels the shell command.
    fx.standin(logging_standin(
        fx.env, "if [ \"$2\" = -- ]; then echo 'User canceled. (-128)' >&2; exit 1; fi"));
    const auto to_trash = fx.env.dir().write("w/t", "t").string();
    const auto to_delete = fx.env.dir().write("w/d", "d").string();
    const auto report = remove_as_admin(std::vector<RemovalItem>{{to_delete, RemovalMethod::Delete},
                                                                 {to_trash, RemovalMethod::Trash}},
                                        fsutil::SafetyContext::current(), RemovalScope::Automated);
    ASSERT_EQ(report.removed.size(), 1u);
    EXPECT_EQ(report.removed[0].path, to_trash);
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0], (FailedItem{to_delete, CommandErrorKind::Cancelled, "Cancelled"}));
    EXPECT_TRUE(fs::exists(to_delete));
}

TEST(RemoveAsAdmin, AToolWritingMegabytesOfErrorsGivesEachItemOnlyItsEnd) {
    AdminFixture fx;
    fx.standin(
        "#!/bin/sh\nhead -c 16000000 /dev/zero | tr '\\0' e >&2\n"
        "echo 'polkit said no' >&2\nexit 1\n");
    std::vector<RemovalItem> items;
    for (int i = 0; i < 20; ++i)
        items.push_back({fx.env.dir().write(fmt::format("w/{}", i), "x").string(),
                         i % 2 == 0 ? RemovalMethod::Delete : RemovalMethod::Trash});
    const auto report =
        remove_as_admin(items, fsutil::SafetyContext::current(), RemovalScope::UserChosen);
    ASSERT_EQ(report.failed.size(), 20u);
    std::size_t total = 0;
    for (const auto& failed : report.failed) {
        EXPECT_EQ(failed.kind, CommandErrorKind::Io);
        EXPECT_LE(failed.message.size(), 4096u);
        EXPECT_TRUE(failed.message.ends_with("eeepolkit said no")) << failed.path;
        total += failed.message.size();
    }
    EXPECT_LE(total, 20u * 4096u);
    for (const auto& item : items) EXPECT_TRUE(fs::exists(item.path)) << item.path;
}

// Under the password too, a Trash entry is never trashed again, and deleting it takes its
// record with it.
TEST(RemoveAsAdmin, TrashEntriesStayWholeUnderThePassword) {
    AdminFixture fx;
    fx.standin(logging_standin(fx.env));
    const fs::path trash = fx.trash();
    fx.env.dir().write("home/.local/share/Trash/files/kept", "k");
    fx.env.dir().write("home/.local/share/Trash/info/kept.trashinfo", "[Trash Info]\nPath=/x\n");
    fx.env.dir().write("home/.local/share/Trash/files/gone", "g");
    fx.env.dir().write("home/.local/share/Trash/info/gone.trashinfo", "[Trash Info]\nPath=/y\n");
    const std::string kept = (trash / "files/kept").string();
    const std::string gone = (trash / "files/gone").string();
    const auto report = remove_as_admin(
        std::vector<RemovalItem>{{kept, RemovalMethod::Trash}, {gone, RemovalMethod::Delete}},
        fsutil::SafetyContext::current(), RemovalScope::UserChosen);
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0],
              (FailedItem{kept, CommandErrorKind::Io,
                          kept + " could not be moved to the Trash: it is in the Trash already"}));
    EXPECT_TRUE(fs::exists(trash / "files/kept"));
    EXPECT_TRUE(fs::exists(trash / "info/kept.trashinfo"));
    ASSERT_EQ(report.removed.size(), 1u);
    EXPECT_FALSE(fs::exists(trash / "files/gone"));
    EXPECT_FALSE(fs::exists(trash / "info/gone.trashinfo"));
    // Only the delete ran under the password.
    ASSERT_EQ(logged_runs(fx.env.dir() / "log").size(), 1u);
}

// While the password prompt is open, the Trash goes on being used: it is emptied, an item of
// the same name is trashed, another tool drops records or puts an entry at the booked name.
// Nothing in the Trash is replaced, and every entry ends with the record of where it came from.
TEST(RemoveAsAdmin, TrashMoveDuringThePromptReplacesNothingAndKeepsRecords) {
    enum class During : std::uint8_t { EmptiedThenSameNameTrashed, RecordDropped, NameTaken };
    const std::vector<std::pair<const char*, During>> cases{
        {"emptied, then an item of the same name trashed", During::EmptiedThenSameNameTrashed},
        {"its record dropped by another tool", During::RecordDropped},
        {"its name in files/ taken by another tool", During::NameTaken},
    };
    for (const auto& [name, during] : cases) {
        AdminFixture fx;
        const auto& dir = fx.env.dir();
        // The stand-in says the prompt is open, then waits for the test to let it go on.
        const fs::path open_mark = dir / "prompt-open";
        const fs::path go = dir / "go";
        ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
        fx.standin(fmt::format("#!/bin/sh\necho open > '{}'\nread line < '{}'\nexec \"$@\"\n",
                               open_mark.string(), go.string()));
        const std::string item = dir.write("box/ledger.db", "root's").string();
        const std::string other = dir.write("other/ledger.db", "the user's").string();
        const fs::path trash = fx.trash();
        const auto context = fsutil::SafetyContext::current();

        RemovalReport report;
        std::thread admin([&] {
            report = remove_as_admin(std::vector<RemovalItem>{{item, RemovalMethod::Trash}},
                                     context, RemovalScope::UserChosen);
        });
        ASSERT_TRUE(vantorel::testing::wait_for_file(open_mark)) << name;
        // The name booked for the item before the prompt.
        ASSERT_TRUE(fs::exists(trash / "info/ledger.db.trashinfo")) << name;
        switch (during) {
            case During::EmptiedThenSameNameTrashed: {
                platform::tidy_trash(trash.string());
                auto moved = platform::move_to_trash(other);
                EXPECT_TRUE(moved) << name << ": " << moved.error();
                break;
            }
            case During::RecordDropped:
                fs::remove(trash / "info/ledger.db.trashinfo");
                break;
            case During::NameTaken:
                fs::rename(other, trash / "files/ledger.db");
                break;
        }
        { std::ofstream(go) << "go\n"; }
        admin.join();

        const auto record = [&](const char* entry) {
            return read_file(trash / "info" / (std::string(entry) + ".trashinfo"));
        };
        switch (during) {
            case During::EmptiedThenSameNameTrashed:
                ASSERT_EQ(report.removed.size(), 1u) << name;
                EXPECT_EQ(read_file(trash / "files/ledger.db"), "root's") << name;
                EXPECT_NE(record("ledger.db").find("Path=" + item + "\n"), std::string::npos)
                    << name;
                EXPECT_EQ(read_file(trash / "files/ledger.db.2"), "the user's") << name;
                EXPECT_NE(record("ledger.db.2").find("Path=" + other + "\n"), std::string::npos)
                    << name;
                break;
            case During::RecordDropped:
                ASSERT_EQ(report.removed.size(), 1u) << name;
                EXPECT_EQ(read_file(trash / "files/ledger.db"), "root's") << name;
                EXPECT_NE(record("ledger.db").find("Path=" + item + "\n"), std::string::npos)
                    << name;
                break;
            case During::NameTaken:
                EXPECT_TRUE(report.removed.empty()) << name;
                EXPECT_EQ(report.failed,
                          (std::vector<FailedItem>{
                              {item, CommandErrorKind::Io,
                               item + " could not be moved to the Trash: another item took its "
                                      "name in the Trash meanwhile, and nothing was replaced"}}))
                    << name;
                EXPECT_EQ(read_file(item), "root's") << name;
                EXPECT_EQ(read_file(trash / "files/ledger.db"), "the user's") << name;
                // The record booked for the item would name the wrong origin.
                EXPECT_FALSE(fs::exists(trash / "info/ledger.db.trashinfo")) << name;
                break;
        }
    }
}

TEST(RemoveAsAdmin, RefusedItemsRunNoScriptAndScriptsGetResolvedPaths) {
    AdminFixture fx;
    fx.standin(logging_standin(fx.env));
    const auto refused =
        remove_as_admin(std::vector<RemovalItem>{{"/", RemovalMethod::Delete},
                                                 {fx.env.home(), RemovalMethod::Trash}},
                        fsutil::SafetyContext::current(), RemovalScope::UserChosen);
    EXPECT_EQ(refused.failed.size(), 2u);
    EXPECT_FALSE(fs::exists(fx.env.dir() / "log"));

    fx.env.dir().write("real/item", "x");
    const std::string item_id = vantorel::testing::entry_id(fx.env.dir() / "real/item");
    fs::create_directory_symlink(fx.env.dir() / "real", fx.env.dir() / "linked");
    const auto report = remove_as_admin(
        std::vector<RemovalItem>{{fx.env.dir().str() + "/linked/item", RemovalMethod::Delete}},
        fsutil::SafetyContext::current(), RemovalScope::UserChosen);
    ASSERT_EQ(report.removed.size(), 1u);
    EXPECT_EQ(report.removed[0].path, fx.env.dir().str() + "/linked/item");
    const auto runs = logged_runs(fx.env.dir() / "log");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{VANTOREL_ADMIN_REMOVE_BUILT, "--",
                                                 fx.env.dir().str() + "/real/item",
                                                 folder_id(fx.env.dir() / "real"), item_id}));
}

TEST(RemoveAsAdmin, TrailingSlashAndDotNameTheItemItself) {
    AdminFixture fx;
    fx.standin(logging_standin(fx.env));
    const auto& dir = fx.env.dir();
    dir.write("target/big", std::string(200000, 'b'));
    fs::create_directory_symlink(dir / "target", dir / "link");
    fs::create_directory_symlink(dir / "target", dir / "trashed-link");
    dir.write("folder/inside", "f");
    dir.write("plain/file", std::string(5000, 'p'));
    const auto link_bytes = allocated_bytes(dir / "link");
    const auto folder_bytes =
        allocated_bytes(dir / "folder") + allocated_bytes(dir / "folder/inside");
    const auto plain_bytes = allocated_bytes(dir / "plain") + allocated_bytes(dir / "plain/file");
    const std::string link_id = vantorel::testing::entry_id(dir / "link");
    const std::string plain_id = vantorel::testing::entry_id(dir / "plain");

    const std::vector<RemovalItem> items{{dir.str() + "/link/", RemovalMethod::Delete},
                                         {dir.str() + "/trashed-link/.", RemovalMethod::Trash},
                                         {dir.str() + "/folder/", RemovalMethod::Trash},
                                         {dir.str() + "/plain/.", RemovalMethod::Delete}};
    const auto report =
        remove_as_admin(items, fsutil::SafetyContext::current(), RemovalScope::UserChosen);
    ASSERT_TRUE(report.failed.empty()) << report.failed[0].message;
    // Reported as given; measured, moved and deleted as the entries themselves.
    EXPECT_EQ(report.removed,
              (std::vector<RemovedItem>{{items[1].path, link_bytes, RemovalMethod::Trash},
                                        {items[2].path, folder_bytes, RemovalMethod::Trash},
                                        {items[0].path, link_bytes, RemovalMethod::Delete},
                                        {items[3].path, plain_bytes, RemovalMethod::Delete}}));
    EXPECT_EQ(read_file(dir / "target/big"), std::string(200000, 'b'));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    EXPECT_FALSE(fs::exists(dir / "plain"));
    EXPECT_TRUE(fs::is_symlink(fx.trash() / "files/trashed-link"));
    EXPECT_EQ(read_file(fx.trash() / "files/folder/inside"), "f");
    EXPECT_TRUE(read_file(fx.trash() / "info/folder.trashinfo")
                    .starts_with("[Trash Info]\nPath=" + dir.str() + "/folder\n"));
    // The program gets the one spelling the guard judged.
    const auto runs = logged_runs(dir / "log");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1],
              (std::vector<std::string>{VANTOREL_ADMIN_REMOVE_BUILT, "--", dir.str() + "/link",
                                        folder_id(dir.path()), link_id, dir.str() + "/plain",
                                        folder_id(dir.path()), plain_id}));
}

// While the password prompt is open, whoever may write the item's folder (or the Trash's) can
// swap it for a link or for another folder, or put another of the user's items in the chosen
// one's place: the privileged program then leaves the item alone and nothing is moved or
// deleted anywhere.
TEST(RemoveAsAdmin, FolderOrItemSwappedWhileThePromptIsOpenIsLeftAlone) {
    struct Case {
        const char* name;
        RemovalMethod method;
        const char* swap;  // run in the fixture folder once the prompt is "open"
        const char* put;   // what then stands at the item's path (a file, or a folder's file)
    };
    const char* to_link = "/bin/mv box box.away && /bin/ln -s var-lib box";
    const char* to_folder = "/bin/mv box box.away && /bin/mkdir box && echo decoy > box/ledger.db";
    const char* to_other_item =
        "/bin/mv box/ledger.db box/ledger.away && /bin/mv other.db "
        "box/ledger.db";
    const char* to_other_folder =
        "/bin/mv box/ledger.db box/ledger.away && /bin/mkdir box/ledger.db && "
        "echo decoy > box/ledger.db/inside";
    const char* to_trash_link =
        "/bin/mv home/.local/share/Trash/files files.away && "
        "/bin/ln -s ../../../../elsewhere home/.local/share/Trash/files";
    const std::vector<Case> cases{
        {"folder to a link, trash", RemovalMethod::Trash, to_link, nullptr},
        {"folder to a link, delete", RemovalMethod::Delete, to_link, nullptr},
        {"folder to another folder, trash", RemovalMethod::Trash, to_folder, "box/ledger.db"},
        {"folder to another folder, delete", RemovalMethod::Delete, to_folder, "box/ledger.db"},
        {"item to another of the user's, trash", RemovalMethod::Trash, to_other_item,
         "box/ledger.db"},
        {"item to another of the user's, delete", RemovalMethod::Delete, to_other_item,
         "box/ledger.db"},
        {"item to a folder, trash", RemovalMethod::Trash, to_other_folder, "box/ledger.db/inside"},
        {"item to a folder, delete", RemovalMethod::Delete, to_other_folder,
         "box/ledger.db/inside"},
        {"Trash files to a link", RemovalMethod::Trash, to_trash_link, nullptr},
    };
    for (const auto& c : cases) {
        AdminFixture fx;
        const auto& dir = fx.env.dir();
        fx.standin(logging_standin(fx.env, fmt::format("cd '{}' && {}", dir.str(), c.swap)));
        const std::string item = dir.write("box/ledger.db", "mine").string();
        dir.write("var-lib/ledger.db", "the system's");
        dir.write("other.db", "decoy\n");
        dir.mkdir("elsewhere");
        const auto report =
            remove_as_admin(std::vector<RemovalItem>{{item, c.method}},
                            fsutil::SafetyContext::current(), RemovalScope::UserChosen);
        EXPECT_TRUE(report.removed.empty()) << c.name;
        EXPECT_EQ(
            report.failed,
            (std::vector<FailedItem>{{item, CommandErrorKind::Io,
                                      item + ": the folder changed while it was being removed"}}))
            << c.name;
        EXPECT_EQ(report.trashed_bytes + report.freed_bytes, 0u) << c.name;
        EXPECT_EQ(read_file(dir / "var-lib/ledger.db"), "the system's") << c.name;
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere")) << c.name;
        const char* mine = fs::exists(dir / "box.away")          ? "box.away/ledger.db"
                           : fs::exists(dir / "box/ledger.away") ? "box/ledger.away"
                                                                 : "box/ledger.db";
        EXPECT_EQ(read_file(dir / mine), "mine") << c.name;
        // What was put in the item's place stays where it was put.
        if (c.put) {
            EXPECT_EQ(read_file(dir / c.put), "decoy\n") << c.name;
        }
        // No restore record is left naming a path that never reached the Trash.
        if (c.method == RemovalMethod::Trash) {
            EXPECT_TRUE(fs::is_empty(fx.trash() / "info")) << c.name;
            EXPECT_TRUE(missing_or_empty(fx.trash() / "files")) << c.name;
        }
    }
}

// An item whose folder vanished while the password prompt was open was removed by nobody
// here: it counts 0 bytes, not what it measured before. An item already gone before the
// prompt is not asked for at all.
TEST(RemoveAsAdmin, ItemGoneWithItsFolderAtThePromptCountsNothing) {
    for (const auto method : {RemovalMethod::Delete, RemovalMethod::Trash}) {
        const char* name = method == RemovalMethod::Delete ? "delete" : "trash";
        AdminFixture fx;
        const auto& dir = fx.env.dir();
        const std::string item = dir.write("box/big", std::string(3'000'000, 'b')).string();
        fx.standin(logging_standin(fx.env, fmt::format("/bin/rm -rf '{}/box'", dir.str())));
        const auto report =
            remove_as_admin(std::vector<RemovalItem>{{item, method}},
                            fsutil::SafetyContext::current(), RemovalScope::UserChosen);
        EXPECT_TRUE(report.failed.empty()) << name << ": " << report.failed[0].message;
        EXPECT_EQ(report.removed, (std::vector<RemovedItem>{{item, 0, method}})) << name;
        EXPECT_EQ(report.freed_bytes + report.trashed_bytes, 0u) << name;
        EXPECT_TRUE(missing_or_empty(fx.trash() / "info")) << name;
        ASSERT_EQ(logged_runs(dir / "log").size(), 1u) << name;

        const auto again =
            remove_as_admin(std::vector<RemovalItem>{{item, method}},
                            fsutil::SafetyContext::current(), RemovalScope::UserChosen);
        EXPECT_EQ(again.removed, (std::vector<RemovedItem>{{item, 0, method}})) << name;
        EXPECT_EQ(logged_runs(dir / "log").size(), 1u) << name;
    }
}

// As the user: the items are judged and handed to root's program, which is not run (the user
// cannot be root here); the log keeps what it would have been given.
TEST(RemoveAsAdminAsUser, ItemsTheUserCannotSeeAreHandedOverUnchecked) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const std::string fixture = std::getenv("FIXTURE");
    AdminFixture fx;
    fx.standin(logging_standin(fixture, "exit 1"));
    static_cast<void>(remove_as_admin(
        std::vector<RemovalItem>{{fixture + "/locked/secret", RemovalMethod::Delete},
                                 {fixture + "/shared/ledger", RemovalMethod::Delete}},
        fsutil::SafetyContext::current(), RemovalScope::UserChosen));
}

// Root's own items, one in a folder the user may not even search: the user's look at each,
// taken before the password, lets root's program remove both, the unseen one with no identity
// to check and the seen one as the very item the user saw.
TEST(RemoveAsAdmin, ItemsTheUserCannotSeeAreStillRemoved) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    IsolatedEnv env;
    const auto& dir = env.dir();
    const std::string secret = dir.write("locked/secret", std::string(9000, 's')).string();
    const std::string ledger = dir.write("shared/ledger", std::string(5000, 'l')).string();
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((dir / "shared").c_str(), 0755), 0);
    dir.mkdir("sandbox");
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    const std::string ledger_id = vantorel::testing::entry_id(ledger);
    const auto secret_bytes = vantorel::testing::du_bytes(secret);
    const auto ledger_bytes = vantorel::testing::du_bytes(ledger);
    const auto run = vantorel::testing::rerun_self(
        vantorel::testing::as_nobody(), "RemoveAsAdminAsUser.*",
        {{"FIXTURE", dir.str()}, {"TMPDIR", dir.path().parent_path().string()}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
    const auto runs = logged_runs(dir / "log");
    ASSERT_EQ(runs.size(), 1u) << run.output;
    const std::vector<std::string> args(runs[0].begin() + 1, runs[0].end());
    EXPECT_EQ(args, (std::vector<std::string>{"--", secret, folder_id(dir / "locked"), "-", ledger,
                                              folder_id(dir / "shared"), ledger_id}));
    std::string out;
    EXPECT_EQ(process::admin_remove_main(args, out), 0);
    EXPECT_EQ(out, fmt::format("ok {}\nok {}\n", secret_bytes, ledger_bytes));
    EXPECT_FALSE(fs::exists(secret));
    EXPECT_FALSE(fs::exists(ledger));
}

// As root, a privileged removal must not empty a volume mounted inside the item.
TEST(RemoveAsAdminInMountNamespace, VolumeInsideTheItemIsLeftUntouched) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    const std::string item = std::string(std::getenv("FIXTURE")) + "/item";
    if (::mount("none", (item + "/mnt").c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    { std::ofstream(item + "/mnt/canary.txt") << "still here"; }
    AdminFixture fx;
    fx.standin("#!/bin/sh\nexec \"$@\"\n");
    const auto report = remove_as_admin(std::vector<RemovalItem>{{item, RemovalMethod::Delete}},
                                        fsutil::SafetyContext::current(), RemovalScope::UserChosen);
    EXPECT_TRUE(report.removed.empty());
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0],
              (FailedItem{item, CommandErrorKind::Io,
                          item + ": a volume mounted inside it was left untouched"}));
    EXPECT_EQ(read_file(item + "/mnt/canary.txt"), "still here");
    ::umount((item + "/mnt").c_str());
}

// As root, right before the rename: a folder holding a volume stays out of the Trash, wherever
// the volume lies inside it and however it was mounted, also when it was mounted while the
// password was asked for; its booked restore record is taken back.
TEST(RemoveAsAdminInMountNamespace, FolderHoldingAVolumeStaysOutOfTheTrash) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    struct Case {
        const char* name;
        const char* item;   // under the fixture folder
        const char* point;  // where the volume is mounted, under the item
        bool bind;          // a folder bound there, else a tmpfs
        bool at_prompt;     // mounted by the launcher, while the password is asked for
    };
    const std::vector<Case> cases{
        {"tmpfs at depth 1", "photos", "card", false, false},
        {"bind mount at depth 3", "photos", "2019/june/card", true, false},
        {"blanks, mounted at the prompt", "my photos", "the card", false, true},
        {"a newline, bound at depth 3 at the prompt", "photos\nold", "a/b/c card", true, true},
    };
    for (const auto& c : cases) {
        AdminFixture fx;
        const auto& dir = fx.env.dir();
        const std::string item = dir.str() + "/" + c.item;
        const std::string point = item + "/" + c.point;
        const std::string elsewhere =
            dir.write("elsewhere/kept.jpg", "kept").parent_path().string();
        dir.write(std::string(c.item) + "/day-one.jpg", "one");
        fs::create_directories(point);
        fx.env.set("CARD", point);
        fx.env.set("ELSEWHERE", elsewhere);
        const char* mount_it = c.bind ? "/bin/mount --bind \"$ELSEWHERE\" \"$CARD\""
                                      : "/bin/mount -t tmpfs none \"$CARD\"";
        fx.standin(fmt::format("#!/bin/sh\n{}\nexec \"$@\"\n", c.at_prompt ? mount_it : ""));
        if (!c.at_prompt) {
            const int mounted =
                c.bind ? ::mount(elsewhere.c_str(), point.c_str(), nullptr, MS_BIND, nullptr)
                       : ::mount("none", point.c_str(), "tmpfs", 0, "size=1m");
            if (mounted != 0) GTEST_SKIP() << "cannot mount here";
        }
        const auto report =
            remove_as_admin(std::vector<RemovalItem>{{item, RemovalMethod::Trash}},
                            fsutil::SafetyContext::current(), RemovalScope::UserChosen);
        EXPECT_TRUE(report.removed.empty()) << c.name;
        EXPECT_EQ(report.failed,
                  (std::vector<FailedItem>{{item, CommandErrorKind::Io,
                                            item + ": a volume mounted inside it was left "
                                                   "untouched"}}))
            << c.name;
        EXPECT_EQ(read_file(item + "/day-one.jpg"), "one") << c.name;
        EXPECT_TRUE(vantorel::platform::is_mount_root_path(point)) << c.name;
        if (c.bind) {
            EXPECT_EQ(read_file(point + "/kept.jpg"), "kept") << c.name;
        }
        EXPECT_TRUE(missing_or_empty(fx.trash() / "files")) << c.name;
        EXPECT_TRUE(missing_or_empty(fx.trash() / "info")) << c.name;
        ::umount2(point.c_str(), MNT_DETACH);
        const auto moved = fx.trash() / "files" / c.item / c.point;
        if (fs::exists(moved)) ::umount2(moved.c_str(), MNT_DETACH);
    }
}

// As root, a file bound over an entry of the tree stops the delete as a volume inside does.
TEST(RemoveAsAdminInMountNamespace, FileBoundInsideTheItemIsLeftUntouched) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    AdminFixture fx;
    fx.standin("#!/bin/sh\nexec \"$@\"\n");
    const std::string kept = fx.env.dir().write("elsewhere/ledger.db", "the ledger").string();
    const std::string point = fx.env.dir().write("tree/a/b/ledger.db", "covered").string();
    if (::mount(kept.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind a file here";
    const std::string item = fx.env.dir().str() + "/tree";
    const auto report = remove_as_admin(std::vector<RemovalItem>{{item, RemovalMethod::Delete}},
                                        fsutil::SafetyContext::current(), RemovalScope::UserChosen);
    EXPECT_EQ(
        report.failed,
        (std::vector<FailedItem>{{item, CommandErrorKind::Io,
                                  item + ": a volume mounted inside it was left untouched"}}));
    EXPECT_EQ(read_file(kept), "the ledger");
    ::umount(point.c_str());
}

// As root, right before its delete or rename: an item that became a mount point itself while
// the password was asked for (a file or a folder bound over it) is left alone, in the words for
// a mount point, and a Trash move takes its booked record back.
TEST(RemoveAsAdminInMountNamespace, ItemBoundOverAtThePromptIsLeftAlone) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    for (const auto method : {RemovalMethod::Delete, RemovalMethod::Trash}) {
        for (const bool folder : {false, true}) {
            AdminFixture fx;
            const auto& dir = fx.env.dir();
            const std::string source =
                folder ? dir.write("elsewhere/inside.txt", "kept").parent_path().string()
                       : dir.write("elsewhere.db", "kept").string();
            const std::string item = folder
                                         ? dir.write("item/own.txt", "own").parent_path().string()
                                         : dir.write("item.db", "own").string();
            fx.env.set("SOURCE", source);
            fx.env.set("ITEM", item);
            fx.standin(
                "#!/bin/sh\n/bin/mount --bind \"$SOURCE\" \"$ITEM\" || exit 9\nexec \"$@\"\n");
            const auto report =
                remove_as_admin(std::vector<RemovalItem>{{item, method}},
                                fsutil::SafetyContext::current(), RemovalScope::UserChosen);
            EXPECT_TRUE(report.removed.empty()) << item;
            EXPECT_EQ(report.failed,
                      (std::vector<FailedItem>{{item, CommandErrorKind::ProtectedPath,
                                                item + " is protected and was left untouched"}}))
                << item;
            EXPECT_EQ(read_file(folder ? source + "/inside.txt" : source), "kept") << item;
            EXPECT_TRUE(missing_or_empty(fx.trash() / "info")) << item;
            ::umount2(item.c_str(), MNT_DETACH);
            EXPECT_EQ(read_file(folder ? item + "/own.txt" : item), "own") << item;
        }
    }
}

// As root too: a folder of an overlay's lower layer that the file system will not rename, on
// the same mount as its Trash, fails in the words of the user's own move, and its booked record
// is taken back.
TEST(RemoveAsAdminInMountNamespace, AFolderTheOverlayWillNotMoveSaysTheFileSystemRefused) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    AdminFixture fx;
    fx.standin("#!/bin/sh\nexec \"$@\"\n");
    const std::string base = fx.env.dir().str() + "/layers";
    fs::create_directories(base);
    if (!vantorel::testing::mount_overlay_with_lower_folder(base))
        GTEST_SKIP() << "cannot mount an overlay here";
    // The home Trash on the overlay itself.
    fx.env.set("XDG_DATA_HOME", base + "/merged/data");
    const std::string item = base + "/merged/old photos";
    const auto report = remove_as_admin(std::vector<RemovalItem>{{item, RemovalMethod::Trash}},
                                        fsutil::SafetyContext::current(), RemovalScope::UserChosen);
    EXPECT_EQ(report.failed,
              (std::vector<FailedItem>{
                  {item, CommandErrorKind::Io,
                   item + " could not be moved to the Trash: the file system refused to move it "
                          "into the Trash: Invalid cross-device link (os error 18)"}}));
    EXPECT_EQ(read_file(item + "/day.jpg"), "day");
    EXPECT_TRUE(missing_or_empty(base + "/merged/data/Trash/info"));
    vantorel::testing::unmount_overlay(base);
}

// As root too, while the system's list of mounts cannot be read a folder stays out of the
// Trash, saying why, and a file still goes.
TEST(RemoveAsAdminInMountNamespace, FolderStaysWhileTheMountTableCannotBeRead) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    AdminFixture fx;
    // The launcher runs the program where /proc is hidden.
    fx.standin(
        "#!/bin/sh\n"
        "exec /usr/bin/unshare -m /bin/sh -c '/bin/mount -t tmpfs none /proc && exec \"$0\" "
        "\"$@\"' \"$@\"\n");
    const std::string folder = fx.env.dir().write("photos/day-one.jpg", "one").parent_path();
    const std::string file = fx.env.dir().write("note.txt", "note").string();
    const auto report = remove_as_admin(
        std::vector<RemovalItem>{{folder, RemovalMethod::Trash}, {file, RemovalMethod::Trash}},
        fsutil::SafetyContext::current(), RemovalScope::UserChosen);
    EXPECT_EQ(report.failed,
              (std::vector<FailedItem>{
                  {folder, CommandErrorKind::Io,
                   folder + ": the system's list of mounted volumes could not be read, so the "
                            "folder was left untouched"}}));
    ASSERT_EQ(report.removed.size(), 1u);
    EXPECT_EQ(report.removed[0].path, file);
    EXPECT_EQ(read_file(folder + "/day-one.jpg"), "one");
    EXPECT_EQ(read_file(fx.trash() / "files/note.txt"), "note");
    EXPECT_FALSE(fs::exists(fx.trash() / "info/photos.trashinfo"));
    EXPECT_TRUE(fs::exists(fx.trash() / "info/note.txt.trashinfo"));
}

TEST(RemoveAsAdmin, VolumeMountedInsideAnItemIsLeftUntouched) {
    const auto wrapper = vantorel::testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    vantorel::testing::TempDir dir;
    dir.write("item/a.txt", "a");
    dir.mkdir("item/mnt");
    const auto run = vantorel::testing::rerun_self(wrapper, "RemoveAsAdminInMountNamespace.*",
                                                   {{"FIXTURE", dir.str()}});
    EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << run.output;
    if (run.skipped()) GTEST_SKIP() << "cannot mount a tmpfs here";
    EXPECT_EQ(run.status, 0) << run.output;
}

// Root's program that ends having answered for fewer paths than it was given, with no error
// text: what it did counts, and every other item says the run ended without doing it.
TEST(RemoveAsAdmin, RunCutShortWithoutAWordSaysSoForEachUnansweredItem) {
    for (const auto method : {RemovalMethod::Delete, RemovalMethod::Trash}) {
        const char* name = method == RemovalMethod::Delete ? "delete" : "trash";
        AdminFixture fx;
        // The program gets only the first path (and its identities), then the launcher fails.
        fx.standin(method == RemovalMethod::Delete
                       ? "#!/bin/sh\n\"$1\" \"$2\" \"$3\" \"$4\" \"$5\"\nexit 1\n"
                       : "#!/bin/sh\n\"$1\" \"$2\" \"$3\" \"$4\" \"$5\" \"$6\" \"$7\" \"$8\" "
                         "\"$9\"\nexit 1\n");
        std::vector<RemovalItem> items;
        for (const char* item : {"first", "second", "third"})
            items.push_back({fx.env.dir().write(fmt::format("w/{}", item), item).string(), method});
        const auto report =
            remove_as_admin(items, fsutil::SafetyContext::current(), RemovalScope::UserChosen);
        ASSERT_EQ(report.removed.size(), 1u) << name;
        EXPECT_EQ(report.removed[0].path, items[0].path) << name;
        const std::string ended = "The administrator's run ended without doing it";
        EXPECT_EQ(report.failed,
                  (std::vector<FailedItem>{{items[1].path, CommandErrorKind::Io, ended},
                                           {items[2].path, CommandErrorKind::Io, ended}}))
            << name;
        EXPECT_EQ(read_file(items[2].path), "third") << name;
        if (method == RemovalMethod::Trash) {
            // Only the item that arrived keeps its booked record.
            EXPECT_TRUE(fs::exists(fx.trash() / "info/first.trashinfo"));
            EXPECT_FALSE(fs::exists(fx.trash() / "info/second.trashinfo"));
            EXPECT_FALSE(fs::exists(fx.trash() / "info/third.trashinfo"));
        }
    }
}

// At a desktop session's open-file limit (soft and hard 1024), root's Trash move of thousands of
// items moves every one with its record, and what the booking process holds open while root's
// program runs does not grow with the number of items.
TEST(RemoveAsAdminInFreshProcess, ThousandsOfTrashItemsAtTheFileLimit) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the fresh process";
    const rlimit desktop{1024, 1024};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &desktop), 0);
    AdminFixture fx;
    const fs::path counted = fx.env.dir() / "booking-descriptors";
    fx.standin(fmt::format("#!/bin/sh\nls /proc/{}/fd | wc -l > '{}'\nexec \"$@\"\n", ::getpid(),
                           counted.string()));
    constexpr std::size_t kItems = 3000;
    std::vector<RemovalItem> items;
    for (std::size_t i = 0; i < kItems; ++i)
        items.push_back({fx.env.dir().write(fmt::format("many/item-{}", i), "x").string(),
                         RemovalMethod::Trash});
    const auto report =
        remove_as_admin(items, fsutil::SafetyContext::current(), RemovalScope::UserChosen);
    ASSERT_TRUE(report.failed.empty()) << report.failed[0].message;
    EXPECT_EQ(report.removed.size(), kItems);
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(fx.trash() / "files"))
        entries += entry.exists();
    EXPECT_EQ(entries, kItems);
    for (const std::size_t i : {std::size_t{0}, kItems / 2, kItems - 1}) {
        const auto record = read_file(fx.trash() / fmt::format("info/item-{}.trashinfo", i));
        EXPECT_NE(record.find(fmt::format("Path={}\n", items[i].path)), std::string::npos) << i;
    }
    std::size_t records = 0;
    for (const auto& entry : fs::directory_iterator(fx.trash() / "info"))
        records += entry.path().extension() == ".trashinfo";
    EXPECT_EQ(records, kItems);
    const int held = std::stoi(read_file(counted));
    EXPECT_LT(held, 64) << "descriptors the booking process held during root's run";
    std::printf("descriptors of the booking process during root's run: %d\n", held);
}

TEST(RemoveAsAdmin, ThousandsOfTrashItemsAtADesktopFileLimit) {
    const auto run = vantorel::testing::rerun_self({}, "RemoveAsAdminInFreshProcess.*", {});
    EXPECT_EQ(run.status, 0) << run.output.substr(
        run.output.size() > 4000 ? run.output.size() - 4000 : 0);
    EXPECT_FALSE(run.skipped()) << run.output;
}

}  // namespace
}  // namespace vantorel::removal
