/*
 * Exercises remove_items and remove_items_in: each item is a path with Delete or Trash, and the
 * RemovalReport lists removed rows with their bytes, failed rows with a CommandErrorKind and
 * message, and freed and trashed byte totals. Progress and Stop go through a ProgressHandle whose
 * cancel flag tests set from a RecordingSink callback or a test seam. Cases needing root, uid
 * 65534 or a private mount namespace re-run this binary through rerun_self, filtered to a child
 * suite with FIXTURE and HOME set. The child suites skip unless in_child_run, and each parent
 * prepares the fixture and checks the child's status, skips and output. Sandbox redirects HOME so
 * only a temporary Trash is touched.
 */
#include "removal/remove.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <oneapi/tbb/task_arena.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "fsutil/delete.h"
#include "fsutil/measure.h"
#include "platform/trash.h"
#include "process/admin_remove.h"
#include "support/admin_fixture.h"
#include "support/deep_chain.h"
#include "support/deep_tree.h"
#include "support/files.h"
#include "support/rerun.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vantorel::removal {
namespace {

using fsutil::measure_tree;
using fsutil::SafetyContext;
using vantorel::testing::allocated_bytes;
using vantorel::testing::read_file;
using vantorel::testing::RecordingSink;
using vantorel::testing::ScopedEnv;
using vantorel::testing::TempDir;
namespace fs = std::filesystem;

/// Every update goes out: the clock moves 100 ms per reading, past the 80 ms throttle.
std::uint64_t stepping_clock() {
    // The static atomic is shared by every call and thread. Each reading adds 100'000'000 ns and
    // returns the new value, so the first call gives 100'000'000 and the second 200'000'000.
    static std::atomic<std::uint64_t> now{0};
    return now.fetch_add(100'000'000) + 100'000'000;
}

/// Records updates and, when asked, sets the job's flag as an item's update arrives.
/// A fixture with its own home folder and Trash, so nothing real is touched.
struct Sandbox {
    TempDir dir;
    // Members initialise in declaration order, so `dir` already exists when `dir / "home"` is
    // computed here. The folder itself is only made in the constructor body.
    ScopedEnv home{"HOME", (dir / "home").string()};
    // Unsetting XDG_DATA_HOME makes the Trash the one under HOME, which is the path trash()
    // returns.
    ScopedEnv data{"XDG_DATA_HOME", std::nullopt};
    ScopedEnv tmp{"TMPDIR", std::nullopt};
    Sandbox() { dir.mkdir("home"); }
    // SafetyContext::current() is called on every run instead of being stored, so it is taken
    // while this fixture's variables are in force.
    [[nodiscard]] SafetyContext context() const { return SafetyContext::current(); }
    [[nodiscard]] std::string trash() const { return (dir / "home/.local/share/Trash").string(); }
};

// The helper runs every item under the UserChosen scope, with no progress unless a handle is
// passed.
RemovalReport run(const Sandbox& box, const std::vector<RemovalItem>& items,
                  const ProgressHandle& progress = ProgressHandle::silent()) {
    return remove_items(items, box.context(), RemovalScope::UserChosen, progress);
}

// With stepping_clock every update passes the throttle. So the single update seen is the only one
// sent: "done", with done and total both 0 and no current path.
TEST(RemoveItems, NoItemsSendsOnlyTheDoneUpdate) {
    Sandbox box;
    auto sink = std::make_shared<RecordingSink>();
    const auto report = run(box, {}, ProgressHandle(new_cancel_flag(), sink, &stepping_clock));
    EXPECT_TRUE(report.removed.empty());
    EXPECT_TRUE(report.failed.empty());
    EXPECT_EQ(report.freed_bytes + report.trashed_bytes, 0u);
    ASSERT_EQ(sink->updates.size(), 1u);
    EXPECT_EQ(sink->updates[0].phase, "done");
    EXPECT_EQ(sink->updates[0].done, 0u);
    EXPECT_EQ(sink->updates[0].total, 0u);
    EXPECT_FALSE(sink->updates[0].current);
}

TEST(RemoveItems, SamePathTwiceAndFolderBeforeOrAfterItsChild) {
    Sandbox box;
    const auto file = box.dir.write("work/file.bin", std::string(9000, 'f')).string();
    const auto file_bytes = allocated_bytes(file);
    // The first copy removes the file. The second finds nothing and fails NotFound, with the OS
    // text "No such file or directory (os error 2)" after the path.
    auto twice = run(box, {{file, RemovalMethod::Delete}, {file, RemovalMethod::Delete}});
    ASSERT_EQ(twice.removed.size(), 1u);
    EXPECT_EQ(twice.removed[0], (RemovedItem{file, file_bytes, RemovalMethod::Delete}));
    EXPECT_EQ(twice.freed_bytes, file_bytes);
    ASSERT_EQ(twice.failed.size(), 1u);
    EXPECT_EQ(twice.failed[0], (FailedItem{file, CommandErrorKind::NotFound,
                                           file + ": No such file or directory (os error 2)"}));

    const auto folder = box.dir.mkdir("outer").string();
    const auto child = box.dir.write("outer/inner/child", std::string(5000, 'c')).string();
    // A folder's bytes are the allocated bytes of every entry under it, the folders themselves
    // included: outer, inner and child.
    const auto folder_bytes =
        allocated_bytes(folder) + allocated_bytes(folder + "/inner") + allocated_bytes(child);
    // Folder first: it takes the child with it and reports all three entries' bytes, then the
    // child's own row fails NotFound.
    auto parent_first = run(box, {{folder, RemovalMethod::Delete}, {child, RemovalMethod::Delete}});
    ASSERT_EQ(parent_first.removed.size(), 1u);
    EXPECT_EQ(parent_first.removed[0].bytes, folder_bytes);
    ASSERT_EQ(parent_first.failed.size(), 1u);
    EXPECT_EQ(parent_first.failed[0].kind, CommandErrorKind::NotFound);
    EXPECT_FALSE(fs::exists(folder));

    // write() makes the missing parent folders again, so outer/inner/child exist once more.
    box.dir.write("outer/inner/child", std::string(5000, 'c'));
    const auto child_bytes = allocated_bytes(child);
    // Once the child has gone, the folder that remains is worth only its two folders' own blocks,
    // and that is what the second row reports.
    const auto emptied_bytes = allocated_bytes(folder) + allocated_bytes(folder + "/inner");
    auto child_first = run(box, {{child, RemovalMethod::Delete}, {folder, RemovalMethod::Delete}});
    ASSERT_EQ(child_first.removed.size(), 2u);
    EXPECT_EQ(child_first.removed[0].bytes, child_bytes);
    EXPECT_EQ(child_first.removed[1].bytes, emptied_bytes);
    EXPECT_EQ(child_first.freed_bytes, child_first.removed[0].bytes + child_first.removed[1].bytes);
    EXPECT_TRUE(child_first.failed.empty());
}

// Links are deleted, never followed. top-link's row counts only the link's own allocation, and the
// tree holding inner-link goes while target/big stays.
TEST(RemoveItems, DeletesLinksAsLinksAndKeepsTheirTargets) {
    Sandbox box;
    const auto target = box.dir.write("target/big", std::string(100000, 'b'));
    box.dir.mkdir("tree");
    fs::create_directory_symlink(box.dir / "target", box.dir / "tree/inner-link");
    fs::create_directory_symlink(box.dir / "target", box.dir / "top-link");
    const auto link_bytes = allocated_bytes(box.dir / "top-link");

    const auto report = run(box, {{(box.dir / "top-link").string(), RemovalMethod::Delete},
                                  {(box.dir / "tree").string(), RemovalMethod::Delete}});
    ASSERT_EQ(report.removed.size(), 2u) << (report.failed.empty() ? "" : report.failed[0].message);
    EXPECT_EQ(report.removed[0].bytes, link_bytes);
    EXPECT_TRUE(fs::exists(target));
    EXPECT_FALSE(fs::exists(box.dir / "tree"));
    // is_symlink inspects the link itself, so false here means the link is gone; exists() would
    // have followed it to the target.
    EXPECT_FALSE(fs::is_symlink(box.dir / "top-link"));
}

// The flag is set when the update for the third item arrives, and that item has already started,
// so it is still removed. Items four and five then fail Cancelled. The final "done" update counts
// all five as settled, failures included. The four updates are three "removing" and one "done",
// and updates[1] carries the first item's bytes.
TEST(RemoveItems, CancelDuringTheThirdOfFiveFailsOnlyTheRest) {
    Sandbox box;
    std::vector<RemovalItem> items;
    for (int i = 1; i <= 5; ++i)
        items.push_back(
            {box.dir.write("c/f" + std::to_string(i), "x").string(), RemovalMethod::Delete});
    auto sink = std::make_shared<RecordingSink>();
    const auto flag = new_cancel_flag();
    // The lambda copies the shared flag and the third path, so it stays valid for as long as the
    // sink holds it.
    sink->on_report = [flag, at = items[2].path](const ProgressUpdate& update) {
        if (update.current == at) flag->store(true);
    };
    const auto report = run(box, items, ProgressHandle(flag, sink, &stepping_clock));

    ASSERT_EQ(report.removed.size(), 3u);
    EXPECT_EQ(report.removed[2].path, items[2].path);
    ASSERT_EQ(report.failed.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(report.failed[i],
                  (FailedItem{items[3 + i].path, CommandErrorKind::Cancelled, "Cancelled"}));
    }
    EXPECT_TRUE(fs::exists(items[3].path));
    ASSERT_FALSE(sink->updates.empty());
    const auto& last = sink->updates.back();
    EXPECT_EQ(last.phase, "done");
    EXPECT_EQ(last.done, 5u);
    EXPECT_EQ(last.total, 5u);
    // "removing" updates: one per item started, bytes as they stood before it.
    EXPECT_EQ(sink->updates.size(), 4u);
    EXPECT_EQ(sink->updates[1].done, 1u);
    EXPECT_EQ(sink->updates[1].bytes, report.removed[0].bytes);
}

// Each refusal keeps the path exactly as given. The relative path is Invalid, /etc is
// ProtectedPath, and trashing the home folder itself is ProtectedPath too.
TEST(RemoveItems, GuardRefusalsKeepThePathAsGiven) {
    Sandbox box;
    const std::string weird = "relative/path";
    const auto report = run(box, {{weird, RemovalMethod::Delete},
                                  {"/etc", RemovalMethod::Delete},
                                  {(box.dir / "home").string(), RemovalMethod::Trash}});
    ASSERT_EQ(report.failed.size(), 3u);
    EXPECT_EQ(report.failed[0], (FailedItem{weird, CommandErrorKind::Invalid,
                                            "relative/path is not an absolute, normalised path"}));
    EXPECT_EQ(report.failed[1].kind, CommandErrorKind::ProtectedPath);
    EXPECT_EQ(report.failed[1].message, "/etc is protected and was left untouched");
    EXPECT_EQ(report.failed[2].kind, CommandErrorKind::ProtectedPath);
    EXPECT_TRUE(fs::exists("/etc"));
}

// Two files both named report.txt land as report.txt and report.txt.2, each with a matching
// .trashinfo. The record's file name keeps the raw name, while its Path= line is percent-encoded:
// ' becomes %27, a space %20, % %25 and " %22. Trashed bytes and freed bytes are counted apart, so
// the deleted file counts only in freed_bytes.
TEST(RemoveItems, TrashedItemsAreRestorableAndNamedWithoutCollisions) {
    Sandbox box;
    const auto one = box.dir.write("a/report.txt", std::string(7000, '1')).string();
    const auto two = box.dir.write("b/report.txt", std::string(3000, '2')).string();
    const auto odd = box.dir.write("c/it's 50% \"odd\"", "z").string();
    const auto gone = box.dir.write("d/gone", std::string(20000, 'g')).string();
    const auto trashed_bytes = allocated_bytes(one) + allocated_bytes(two) + allocated_bytes(odd);
    const auto gone_bytes = allocated_bytes(gone);

    const auto report = run(box, {{one, RemovalMethod::Trash},
                                  {two, RemovalMethod::Trash},
                                  {odd, RemovalMethod::Trash},
                                  {gone, RemovalMethod::Delete}});
    ASSERT_TRUE(report.failed.empty()) << report.failed[0].message;
    EXPECT_EQ(report.trashed_bytes, trashed_bytes);
    EXPECT_EQ(report.freed_bytes, gone_bytes);
    EXPECT_FALSE(fs::exists(one));
    EXPECT_FALSE(fs::exists(two));

    const fs::path trash = box.trash();
    EXPECT_EQ(read_file(trash / "files/report.txt"), std::string(7000, '1'));
    EXPECT_EQ(read_file(trash / "files/report.txt.2"), std::string(3000, '2'));
    const auto info_one = read_file(trash / "info/report.txt.trashinfo");
    const auto info_two = read_file(trash / "info/report.txt.2.trashinfo");
    EXPECT_TRUE(info_one.starts_with("[Trash Info]\nPath=" + one + "\nDeletionDate=")) << info_one;
    EXPECT_TRUE(info_two.starts_with("[Trash Info]\nPath=" + two + "\n")) << info_two;
    const auto info_odd = read_file(trash / "info/it's 50% \"odd\".trashinfo");
    EXPECT_NE(info_odd.find("/c/it%27s%2050%25%20%22odd%22\n"), std::string::npos) << info_odd;
}

// What lies in a Trash's files/ folder is never trashed again: it would take a new name with a
// record pointing inside the Trash, and its own record would be left without it.
TEST(RemoveItems, ItemsAlreadyInATrashAreNotTrashedAgain) {
    Sandbox box;
    const fs::path trash = box.trash();
    const auto backup = box.dir.write("old-backup.tar", std::string(5000, 'b')).string();
    box.dir.write("proj/a.txt", "a");
    ASSERT_TRUE(run(box, {{backup, RemovalMethod::Trash},
                          {(box.dir / "proj").string(), RemovalMethod::Trash}})
                    .failed.empty());
    const std::string info = read_file(trash / "info/old-backup.tar.trashinfo");
    fs::create_directory_symlink(trash / "files", box.dir / "linked-trash");
    // These paths have the shape of a volume's per-user Trash, ".Trash-<n>/files" and
    // ".Trash/<n>/files", and are refused like the home Trash.
    box.dir.write("usb/.Trash-1000/files/x", "x");
    box.dir.write("usb/.Trash/1000/files/y", "y");

    // The refused paths are a direct entry of the home Trash, a file inside a trashed folder, an
    // entry reached through a symlink to files/, and an entry in each volume-style Trash.
    const std::vector<std::string> refused{
        (trash / "files/old-backup.tar").string(),
        (trash / "files/proj/a.txt").string(),
        (box.dir / "linked-trash/old-backup.tar").string(),
        (box.dir / "usb/.Trash-1000/files/x").string(),
        (box.dir / "usb/.Trash/1000/files/y").string(),
    };
    std::vector<RemovalItem> items;
    for (const auto& path : refused) items.push_back({path, RemovalMethod::Trash});
    const auto report = run(box, items);
    EXPECT_TRUE(report.removed.empty());
    ASSERT_EQ(report.failed.size(), refused.size());
    for (std::size_t i = 0; i < refused.size(); ++i) {
        EXPECT_EQ(report.failed[i].kind, CommandErrorKind::Io) << refused[i];
        EXPECT_EQ(report.failed[i].message,
                  refused[i] + ": Error during a `trash` operation: " + refused[i] +
                      " could not be moved to the Trash: it is in the Trash already");
        EXPECT_TRUE(fs::exists(refused[i])) << refused[i];
    }
    // Nothing moved and no record was added or changed.
    EXPECT_EQ(read_file(trash / "info/old-backup.tar.trashinfo"), info);
    std::vector<std::string> records;
    // After sorting, info/ should hold only the two records made during setup.
    for (const auto& entry : fs::directory_iterator(trash / "info"))
        records.push_back(entry.path().filename().string());
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records, (std::vector<std::string>{"old-backup.tar.trashinfo", "proj.trashinfo"}));
}

// Deleting an entry of a Trash takes its record with it; deleting something inside a trashed
// folder leaves the folder's record.
TEST(RemoveItems, DeletingATrashEntryRemovesItsRecord) {
    // Deleting files/old.tar, a top-level entry, takes info/old.tar.trashinfo with it. Deleting
    // files/proj/a.txt, inside a trashed folder, leaves proj.trashinfo. The volume-style Trash
    // loses x.trashinfo in the same way.
    Sandbox box;
    const fs::path trash = box.trash();
    box.dir.write("proj/a.txt", "a");
    box.dir.write("old.tar", "o");
    ASSERT_TRUE(run(box, {{(box.dir / "proj").string(), RemovalMethod::Trash},
                          {(box.dir / "old.tar").string(), RemovalMethod::Trash}})
                    .failed.empty());
    box.dir.write("usb/.Trash-1000/files/x", "x");
    box.dir.write("usb/.Trash-1000/info/x.trashinfo", "[Trash Info]\nPath=x\n");

    const auto report =
        run(box, {{(trash / "files/proj/a.txt").string(), RemovalMethod::Delete},
                  {(trash / "files/old.tar").string(), RemovalMethod::Delete},
                  {(box.dir / "usb/.Trash-1000/files/x").string(), RemovalMethod::Delete}});
    ASSERT_TRUE(report.failed.empty()) << report.failed[0].message;
    EXPECT_FALSE(fs::exists(trash / "files/proj/a.txt"));
    EXPECT_TRUE(fs::exists(trash / "info/proj.trashinfo"));
    EXPECT_FALSE(fs::exists(trash / "files/old.tar"));
    EXPECT_FALSE(fs::exists(trash / "info/old.tar.trashinfo"));
    EXPECT_FALSE(fs::exists(box.dir / "usb/.Trash-1000/info/x.trashinfo"));
}

// Emptying a Trash of thousands of entries: each entry takes its own record, and a record
// another tool wrote before moving its item in (no entry yet) stays, as does its name.
TEST(RemoveItems, EmptyingAThousandsEntryTrashTakesEachRecordAndOnlyThose) {
    Sandbox box;
    const fs::path trash = box.trash();
    constexpr int kEntries = 3000;
    std::vector<RemovalItem> items;
    for (int i = 0; i < kEntries; ++i) {
        const std::string name = fmt::format("entry-{}", i);
        box.dir.write("home/.local/share/Trash/files/" + name, "x");
        box.dir.write("home/.local/share/Trash/info/" + name + ".trashinfo",
                      "[Trash Info]\nPath=/x\n");
        items.push_back({(trash / "files" / name).string(), RemovalMethod::Delete});
    }
    // This record has no entry in files/, so nothing in the run may remove it.
    box.dir.write("home/.local/share/Trash/info/arriving.trashinfo", "[Trash Info]\nPath=/y\n");
    const auto report = run(box, items);
    EXPECT_TRUE(report.failed.empty()) << report.failed.front().message;
    EXPECT_EQ(report.removed.size(), std::size_t{kEntries});
    EXPECT_TRUE(fs::is_empty(trash / "files"));
    // tidy_trash runs before info/ is listed, so the check covers it too. "arriving.trashinfo"
    // surviving it as well shows that neither step drops a record whose entry has not arrived.
    platform::tidy_trash(trash.string());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(trash / "info"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{"arriving.trashinfo"}));
}

// Another of the user's folders put in the chosen item's place while the move to the Trash is
// under way (the item renamed away, the other renamed to its name) is never trashed in its
// place: the move takes only the entry examined. Before the last look at the name, the look
// refuses it; after it, the entry that arrived in the Trash is not the one examined and goes
// back to its name. Either way the row says the folder changed, nothing counts as trashed, both
// folders stay whole where they now are, and the Trash keeps no entry and no record of it.
TEST(RemoveItems, AnItemSwappedDuringItsMoveToTheTrashIsNotTrashedInItsPlace) {
    // The hook swaps the two folders at most once: chosen is renamed to chosen-away, then other is
    // renamed to chosen. `swapped` is true only if both renames succeeded.
    for (const auto moment :
         {platform::TrashMoveMoment::BeforeLastLook, platform::TrashMoveMoment::BeforeRename}) {
        SCOPED_TRACE(static_cast<int>(moment));
        Sandbox box;
        const fs::path chosen = box.dir / "home/chosen";
        const fs::path away = box.dir / "home/chosen-away";
        box.dir.write("home/chosen/mine.txt", "chosen");
        box.dir.write("home/other/theirs.txt", "other");
        bool swapped = false;
        platform::set_trash_move_pause_for_testing([&](platform::TrashMoveMoment at) {
            if (at != moment || swapped) return;
            swapped = ::rename(chosen.c_str(), away.c_str()) == 0 &&
                      ::rename((box.dir / "home/other").c_str(), chosen.c_str()) == 0;
        });
        const auto report = run(box, {{chosen.string(), RemovalMethod::Trash}});
        // The seam is cleared before any ASSERT can leave the test early, so no later test
        // inherits the hook.
        platform::set_trash_move_pause_for_testing(nullptr);
        ASSERT_TRUE(swapped);
        EXPECT_TRUE(report.removed.empty());
        EXPECT_EQ(report.failed,
                  (std::vector<FailedItem>{
                      {chosen.string(), CommandErrorKind::Io,
                       chosen.string() + ": the folder changed while it was being removed"}}));
        EXPECT_EQ(report.trashed_bytes, 0u);
        EXPECT_EQ(read_file(chosen / "theirs.txt"), "other");
        EXPECT_EQ(read_file(away / "mine.txt"), "chosen");
        const fs::path trash = box.trash();
        // Each Trash folder is either absent or empty: no entry and no record was left behind.
        for (const char* part : {"files", "info"})
            EXPECT_TRUE(!fs::exists(trash / part) || fs::is_empty(trash / part)) << part;
    }
}

TEST(RemoveItems, TrashFailureWithoutPermissionWordIsIo) {
    Sandbox box;
    box.dir.write("not-a-folder", "x");
    // XDG_DATA_HOME now points below a regular file, so the Trash folder cannot be made there. The
    // error contains no permission refusal, so its kind is Io, and the item stays where it was.
    ScopedEnv data("XDG_DATA_HOME", (box.dir / "not-a-folder/data").string());
    const auto item = box.dir.write("w/file", "x").string();
    const auto report = run(box, {{item, RemovalMethod::Trash}});
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].kind, CommandErrorKind::Io);
    EXPECT_TRUE(report.failed[0].message.starts_with(item + ": Error during a `trash` operation: " +
                                                     item + " could not be moved to the Trash: "))
        << report.failed[0].message;
    EXPECT_TRUE(fs::exists(item));
}

TEST(IsWithinHome, ComparesWholeComponents) {
    struct Case {
        const char* path;
        bool within;
    };
    for (const auto& c :
         {Case{"/home/me", true}, Case{"/home/me/", true}, Case{"/home/me/x", true},
          Case{"/home/me2/x", false}, Case{"/home", false}, Case{"/srv/x", false}}) {
        // Whole components are compared. "/home/me2/x" shares the string prefix but lies outside,
        // a trailing slash still counts as inside, and the parent "/home" is outside.
        EXPECT_EQ(is_within_home(c.path, "/home/me"), c.within) << c.path;
    }
}

// --- Refused removals, seen only by an unprivileged user (CI runs as root). -----------------

TEST(RemoveItemsAsUser, RefusalsOutsideAndInsideHome) {
    // This child runs as uid 65534 against the fixture the parent built. system/ stays root's, so
    // both methods give NeedsAdmin outside the home. home/ belongs to the user but home/locked is
    // root's, so inside the home the refusal is the system's own PermissionDenied text.
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const std::string root = std::getenv("FIXTURE");
    const std::string outside = root + "/system/owned";
    const std::string inside = root + "/home/locked/owned";
    const std::string hidden = root + "/sealed/item";
    const auto report =
        remove_items(std::vector<RemovalItem>{{outside, RemovalMethod::Delete},
                                              {inside, RemovalMethod::Delete},
                                              {outside, RemovalMethod::Trash},
                                              {inside, RemovalMethod::Trash},
                                              {hidden, RemovalMethod::Delete},
                                              {root + "/system/tree", RemovalMethod::Delete},
                                              {root + "/system/mine", RemovalMethod::Trash}},
                     SafetyContext::current(), RemovalScope::UserChosen, ProgressHandle::silent());
    ASSERT_EQ(report.failed.size(), 7u);
    EXPECT_EQ(report.failed[0], (FailedItem{outside, CommandErrorKind::NeedsAdmin,
                                            outside + " needs an administrator password"}));
    EXPECT_EQ(report.failed[1], (FailedItem{inside, CommandErrorKind::PermissionDenied,
                                            inside + ": Permission denied (os error 13)"}));
    EXPECT_EQ(report.failed[2], (FailedItem{outside, CommandErrorKind::NeedsAdmin,
                                            outside + " needs an administrator password"}));
    EXPECT_EQ(report.failed[3].kind, CommandErrorKind::PermissionDenied);
    EXPECT_TRUE(
        report.failed[3].message.starts_with(inside + ": Error during a `trash` operation: "))
        << report.failed[3].message;
    // A refused look is never "needs-admin".
    EXPECT_EQ(report.failed[4], (FailedItem{hidden, CommandErrorKind::PermissionDenied,
                                            hidden + ": Permission denied (os error 13)"}));
    // A folder whose inside refuses: reported for the folder itself.
    EXPECT_EQ(report.failed[5].kind, CommandErrorKind::NeedsAdmin);
    // system/tree is the user's, but its root-owned "deep" folder refuses, so the row names the
    // item the user chose.
    EXPECT_EQ(report.failed[5].path, root + "/system/tree");
    // The user's own file in a folder they may not change stays, whether the rename refuses
    // at once or the way without the flag cannot take its old name away.
    EXPECT_EQ(report.failed[6],
              (FailedItem{root + "/system/mine", CommandErrorKind::NeedsAdmin,
                          root + "/system/mine needs an administrator password"}));
}

// Runs as root: prepares ownership and modes, then runs the child twice. The second time
// VANTOREL_RENAME_WITHOUT_FLAG is "1", which makes the rename fall back to working without its
// flag. After each run every refused file must still be there and the home Trash empty.
TEST(RemoveItems, PermissionRefusalsAsUnprivilegedUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to prepare the fixture and drop to uid 65534";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    dir.write("system/owned", "x");
    dir.write("system/tree/deep/owned", "x");
    ::chmod((dir / "system/tree/deep").c_str(), 0755);
    dir.write("home/locked/owned", "x");
    dir.write("sealed/item", "x");
    ::chmod((dir / "sealed").c_str(), 0700);
    ::chown((dir / "home").c_str(), 65534, 65534);
    ::chown((dir / "system/tree").c_str(), 65534, 65534);
    dir.write("system/mine", "the user's");
    ::chown((dir / "system/mine").c_str(), 65534, 65534);
    // Also where the rename cannot refuse to replace (NFS, some FUSE file systems).
    for (const char* without_flag : {"", "1"}) {
        const auto run =
            vantorel::testing::rerun_self(vantorel::testing::as_nobody(), "RemoveItemsAsUser.*",
                                          {{"FIXTURE", dir.str()},
                                           {"HOME", dir.str() + "/home"},
                                           {"XDG_DATA_HOME", ""},
                                           {"VANTOREL_RENAME_WITHOUT_FLAG", without_flag},
                                           {"TMPDIR", dir.path().parent_path().string()}});
        EXPECT_EQ(run.status, 0) << without_flag << run.output;
        EXPECT_FALSE(run.skipped()) << run.output;
        EXPECT_TRUE(fs::exists(dir / "system/owned"));
        EXPECT_TRUE(fs::exists(dir / "home/locked/owned"));
        EXPECT_EQ(read_file(dir / "system/mine"), "the user's") << without_flag;
        const fs::path trash = dir / "home/.local/share/Trash";
        EXPECT_TRUE(!fs::exists(trash / "files") || fs::is_empty(trash / "files")) << without_flag;
        EXPECT_TRUE(!fs::exists(trash / "info") || fs::is_empty(trash / "info")) << without_flag;
    }
}

// --- A volume mounted inside a folder: never measured, never deleted. -----------------------

TEST(RemoveItemsInMountNamespace, TmpfsInsideTreeIsLeftAlone) {
    // A tmpfs is mounted at tree/mnt inside the fixture. measure_tree counts only tree and sub as
    // folders and a.txt and sub/b.txt as files. The mount point and the 50000-byte file on it add
    // nothing.
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    const std::string tree = std::string(std::getenv("FIXTURE")) + "/tree";
    if (::mount("none", (tree + "/mnt").c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    { std::ofstream(tree + "/mnt/inner.txt") << std::string(50000, 'i'); }
    const auto size = measure_tree(tree, ProgressHandle::silent());
    EXPECT_EQ(size.folders, 2u);  // the tree and sub; the mounted folder is not counted
    EXPECT_EQ(size.files, 2u);
    EXPECT_EQ(size.bytes, allocated_bytes(tree) + allocated_bytes(tree + "/sub") +
                              allocated_bytes(tree + "/a.txt") +
                              allocated_bytes(tree + "/sub/b.txt"));

    const auto report =
        remove_items(std::vector<RemovalItem>{{tree, RemovalMethod::Delete}},
                     SafetyContext::current(), RemovalScope::UserChosen, ProgressHandle::silent());
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0],
              (FailedItem{tree, CommandErrorKind::Io,
                          tree + ": a volume mounted inside it was left untouched"}));
    // The delete refuses the whole tree, and the file on the mounted volume keeps all its bytes.
    EXPECT_EQ(read_file(tree + "/mnt/inner.txt"), std::string(50000, 'i'));
    ::umount((tree + "/mnt").c_str());

    // An item on another volume goes to that volume's own Trash, by rename, never copied.
    const std::string volume = std::string(std::getenv("FIXTURE")) + "/volume";
    ASSERT_EQ(::mount("none", volume.c_str(), "tmpfs", 0, "size=4m"), 0);
    { std::ofstream(volume + "/doc.txt") << "on another volume"; }
    const auto trashed =
        remove_items(std::vector<RemovalItem>{{volume + "/doc.txt", RemovalMethod::Trash}},
                     SafetyContext::current(), RemovalScope::UserChosen, ProgressHandle::silent());
    EXPECT_EQ(trashed.removed.size(), 1u)
        << (trashed.failed.empty() ? "" : trashed.failed[0].message);
    // The volume's own Trash is ".Trash-" followed by this process's uid, and its record stores
    // the path relative to the volume, here "doc.txt".
    const std::string own = volume + "/.Trash-" + std::to_string(::getuid());
    EXPECT_EQ(read_file(own + "/files/doc.txt"), "on another volume");
    EXPECT_TRUE(
        read_file(own + "/info/doc.txt.trashinfo").starts_with("[Trash Info]\nPath=doc.txt\n"));
    ::umount(volume.c_str());
}

// A file bound over an entry of the tree (at any depth) stops the delete as a volume inside
// does; the file bound there is kept.
TEST(RemoveItemsInMountNamespace, BoundFileInsideTreeIsLeftAlone) {
    // For each depth, kept/ledger.db is bound over a file in the tree, using names with a space
    // and with a newline. The delete must stop with the mount message, and the source must keep
    // its content.
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    const std::string root = std::string(std::getenv("FIXTURE")) + "/bound";
    const std::string source = root + "/kept/ledger.db";
    struct Case {
        const char* name;
        std::string item;
        std::string point;
    };
    const std::vector<Case> cases{
        {"depth 1", root + "/tree one", root + "/tree one/ledger.db"},
        {"depth 3", root + "/tree\nthree", root + "/tree\nthree/a/b/ledger.db"},
    };
    for (const auto& c : cases) {
        fs::create_directories(fs::path(source).parent_path());
        { std::ofstream(source) << "the ledger"; }
        fs::create_directories(fs::path(c.point).parent_path());
        { std::ofstream(c.point) << "covered"; }
        if (::mount(source.c_str(), c.point.c_str(), nullptr, MS_BIND, nullptr) != 0)
            GTEST_SKIP() << "cannot bind a file here";
        const auto report = remove_items(std::vector<RemovalItem>{{c.item, RemovalMethod::Delete}},
                                         SafetyContext::current(), RemovalScope::UserChosen,
                                         ProgressHandle::silent());
        EXPECT_TRUE(report.removed.empty()) << c.name;
        EXPECT_EQ(report.failed,
                  (std::vector<FailedItem>{{c.item, CommandErrorKind::Io,
                                            c.item + ": a volume mounted inside it was left "
                                                     "untouched"}}))
            << c.name;
        EXPECT_EQ(read_file(source), "the ledger") << c.name;
        // The bind is still in place at this point, so reading the point shows the source's
        // content.
        EXPECT_EQ(read_file(c.point), "the ledger") << c.name;
        ::umount(c.point.c_str());
    }
}

// An item that is itself a mount point, a file or a folder bound over it, is refused by either
// method in the words for a mount point, and no Trash folder is made beside it.
TEST(RemoveItemsInMountNamespace, ItemThatIsItselfAMountPointIsRefused) {
    // Binding a file and a folder over plain.db and "plain folder" makes each item a mount point
    // itself. Both methods refuse it as ProtectedPath.
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    const std::string root = std::string(std::getenv("FIXTURE")) + "/points";
    fs::create_directories(root + "/kept/folder");
    { std::ofstream(root + "/kept/ledger.db") << "the ledger"; }
    { std::ofstream(root + "/kept/folder/inside.txt") << "inside"; }
    { std::ofstream(root + "/plain.db") << "covered"; }
    fs::create_directories(root + "/plain folder");
    const std::vector<std::pair<std::string, std::string>> points{
        {root + "/kept/ledger.db", root + "/plain.db"},
        {root + "/kept/folder", root + "/plain folder"}};
    for (const auto& [source, point] : points) {
        if (::mount(source.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0)
            GTEST_SKIP() << "cannot bind here";
    }
    for (const auto method : {RemovalMethod::Delete, RemovalMethod::Trash}) {
        for (const auto& [source, point] : points) {
            const auto report =
                remove_items(std::vector<RemovalItem>{{point, method}}, SafetyContext::current(),
                             RemovalScope::UserChosen, ProgressHandle::silent());
            EXPECT_TRUE(report.removed.empty()) << point;
            EXPECT_EQ(report.failed,
                      (std::vector<FailedItem>{{point, CommandErrorKind::ProtectedPath,
                                                point + " is protected and was left untouched"}}))
                << point;
        }
    }
    // Read through the still-active binds, these show the sources' content, proving nothing under
    // either mount was touched.
    EXPECT_EQ(read_file(root + "/plain.db"), "the ledger");
    EXPECT_EQ(read_file(root + "/plain folder/inside.txt"), "inside");
    // No ".Trash" folder may appear beside the points: trashing a mount point made no per-volume
    // Trash.
    for (const auto& entry : fs::directory_iterator(root))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".Trash")) << entry.path();
    for (const auto& [source, point] : points) ::umount(point.c_str());
}

TEST(RemoveItems, MountedVolumeInsideAFolderIsNeitherMeasuredNorDeleted) {
    // An empty wrapper means a private mount namespace is not available, so the child suite cannot
    // mount anything.
    const auto wrapper = vantorel::testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    TempDir dir;
    dir.write("tree/a.txt", std::string(3000, 'a'));
    dir.write("tree/sub/b.txt", std::string(3000, 'b'));
    dir.mkdir("tree/mnt");
    dir.mkdir("volume");
    dir.mkdir("home");
    const auto run = vantorel::testing::rerun_self(
        wrapper, "RemoveItemsInMountNamespace.*",
        {{"FIXTURE", dir.str()}, {"HOME", dir.str() + "/home"}, {"XDG_DATA_HOME", ""}});
    // A test that could not mount skips; that must not hide another's failure.
    EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << run.output;
    // The skip check comes after the FAILED check, so a skipped test cannot mask a failure
    // elsewhere in the child's run.
    if (run.skipped()) GTEST_SKIP() << "cannot mount a tmpfs here";
    EXPECT_EQ(run.status, 0) << run.output;
}

// --- The Trash across mounts: a volume inside a folder, a Trash seen at a second place. -----

std::string volume_inside(const std::string& path) {
    // Builds the expected message for a folder refused because of a volume inside it, with the
    // path exactly as given.
    return path + ": a volume mounted inside it was left untouched";
}

/// Mounts a small tmpfs at `card` with one photo on it; false when it cannot.
bool mount_camera_card(const std::string& card) {
    // Mounts a 1 MiB tmpfs at `card`. Returns false when the mount fails, so callers can skip
    // instead of failing.
    if (::mount("none", card.c_str(), "tmpfs", 0, "size=1m") != 0) return false;
    std::ofstream(card + "/DCIM.jpg") << "on the card";
    return true;
}

// Three spellings of the folder are refused with the mount message: its own path, its path through
// the bind of root at view, and that path with a trailing slash. A bind without MS_REC carries no
// submounts, so under view/ the camera-card folder is only the empty folder beneath the card. The
// card keeps its photo and the Trash stays empty each time.
TEST(RemoveItemsTrashInMountNamespace, FolderHoldingAVolumeStaysOutOfTheTrash) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    const std::string root = std::getenv("FIXTURE");
    const std::string card = root + "/photos-2019/camera-card";
    if (!mount_camera_card(card)) GTEST_SKIP() << "cannot mount a tmpfs here";
    // The folder reached at a second place, where the mount table does not show the card.
    ASSERT_EQ(::mount(root.c_str(), (root + "/view").c_str(), nullptr, MS_BIND, nullptr), 0);
    const std::string trash = root + "/home/.local/share/Trash";
    for (const std::string& item :
         {root + "/photos-2019", root + "/view/photos-2019", root + "/view/photos-2019/"}) {
        const auto report = remove_items(std::vector<RemovalItem>{{item, RemovalMethod::Trash}},
                                         SafetyContext::current(), RemovalScope::UserChosen,
                                         ProgressHandle::silent());
        EXPECT_TRUE(report.removed.empty()) << item;
        ASSERT_EQ(report.failed.size(), 1u) << item;
        EXPECT_EQ(report.failed[0], (FailedItem{item, CommandErrorKind::Io, volume_inside(item)}));
        EXPECT_EQ(read_file(card + "/DCIM.jpg"), "on the card") << item;
        EXPECT_TRUE(fs::is_empty(trash + "/files")) << item;
        EXPECT_TRUE(fs::is_empty(trash + "/info")) << item;
    }
    // A folder beside it, without a volume, still goes.
    const auto plain =
        remove_items(std::vector<RemovalItem>{{root + "/photos-2020", RemovalMethod::Trash}},
                     SafetyContext::current(), RemovalScope::UserChosen, ProgressHandle::silent());
    EXPECT_EQ(plain.removed.size(), 1u);
    ::umount((root + "/view").c_str());
    ::umount(card.c_str());
}

// a, b and the volume's doc.txt are trashed first, doc.txt into the volume's own .Trash-<uid>.
// Deleting a and doc.txt through the binds removes each entry and its record in the real Trash,
// while b's record stays.
TEST(RemoveItemsTrashInMountNamespace, EntryDeletedThroughABoundTrashTakesItsRecord) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    const std::string root = std::getenv("FIXTURE");
    const std::string volume = root + "/volume";
    if (::mount("none", volume.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    { std::ofstream(volume + "/doc.txt") << "on the volume"; }
    const std::string trash = root + "/home/.local/share/Trash";
    const std::string own = volume + "/.Trash-" + std::to_string(::getuid());
    const auto context = SafetyContext::current();
    const auto trashed =
        remove_items(std::vector<RemovalItem>{{root + "/a", RemovalMethod::Trash},
                                              {root + "/b", RemovalMethod::Trash},
                                              {volume + "/doc.txt", RemovalMethod::Trash}},
                     context, RemovalScope::UserChosen, ProgressHandle::silent());
    ASSERT_EQ(trashed.removed.size(), 3u);
    // The home Trash and the volume's Trash, each bound at a place whose path names no Trash.
    ASSERT_EQ(::mount(trash.c_str(), (root + "/view").c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::mount(own.c_str(), (root + "/volume-view").c_str(), nullptr, MS_BIND, nullptr), 0);

    const auto report = remove_items(
        std::vector<RemovalItem>{{root + "/view/files/a", RemovalMethod::Delete},
                                 {root + "/volume-view/files/doc.txt", RemovalMethod::Delete}},
        context, RemovalScope::UserChosen, ProgressHandle::silent());
    ASSERT_TRUE(report.failed.empty()) << report.failed[0].message;
    EXPECT_FALSE(fs::exists(trash + "/files/a"));
    EXPECT_FALSE(fs::exists(trash + "/info/a.trashinfo"));
    EXPECT_TRUE(fs::exists(trash + "/info/b.trashinfo"));
    EXPECT_FALSE(fs::exists(own + "/files/doc.txt"));
    EXPECT_FALSE(fs::exists(own + "/info/doc.txt.trashinfo"));
    ::umount((root + "/volume-view").c_str());
    ::umount((root + "/view").c_str());
    ::umount(volume.c_str());
}

// Without the system's list of mounts nobody can tell what a folder holds: a folder stays out of
// the Trash, saying why, while a file, which holds nothing, still goes.
TEST(RemoveItemsTrashInMountNamespace, FolderStaysWhileTheMountTableCannotBeRead) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    const std::string root = std::getenv("FIXTURE");
    const std::string card = root + "/photos-2019/camera-card";
    if (!mount_camera_card(card)) GTEST_SKIP() << "cannot mount a tmpfs here";
    // Mounting an empty tmpfs over /proc hides the mount list this process reads there.
    if (::mount("none", "/proc", "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot hide /proc";
    const std::string trash = root + "/home/.local/share/Trash";
    const std::vector<RemovalItem> items{{root + "/photos-2019", RemovalMethod::Trash},
                                         {root + "/photos-2020", RemovalMethod::Trash},
                                         {root + "/a", RemovalMethod::Trash}};
    // /proc is unmounted right after the run, before any assertion can return early with it still
    // hidden.
    const auto report = remove_items(items, SafetyContext::current(), RemovalScope::UserChosen,
                                     ProgressHandle::silent());
    ::umount("/proc");
    const auto unknown = [](const std::string& path) {
        return FailedItem{path, CommandErrorKind::Io,
                          path +
                              ": the system's list of mounted volumes could not be read, so "
                              "the folder was left untouched"};
    };
    // Both folders are refused, including photos-2020 that holds no volume, because without the
    // list their contents cannot be known. The file `a` is still trashed.
    EXPECT_EQ(report.failed,
              (std::vector<FailedItem>{unknown(items[0].path), unknown(items[1].path)}));
    ASSERT_EQ(report.removed.size(), 1u);
    EXPECT_EQ(report.removed[0].path, root + "/a");
    EXPECT_EQ(read_file(card + "/DCIM.jpg"), "on the card");
    EXPECT_TRUE(fs::exists(root + "/photos-2020/day-two.jpg"));
    EXPECT_EQ(read_file(trash + "/files/a"), "a");
    EXPECT_FALSE(fs::exists(trash + "/info/photos-2019.trashinfo"));
    EXPECT_FALSE(fs::exists(trash + "/info/photos-2020.trashinfo"));
    ::umount(card.c_str());
}

// Each child test gets a fresh TempDir with the same layout, including empty Trash files/ and
// info/ folders for the is_empty checks. day-one.jpg must survive every one of them.
TEST(RemoveItems, TrashAcrossMounts) {
    const auto wrapper = vantorel::testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    for (const char* test :
         {"FolderHoldingAVolumeStaysOutOfTheTrash", "EntryDeletedThroughABoundTrashTakesItsRecord",
          "FolderStaysWhileTheMountTableCannotBeRead"}) {
        TempDir dir;
        dir.write("photos-2019/day-one.jpg", std::string(3000, 'p'));
        dir.mkdir("photos-2019/camera-card");
        dir.write("photos-2020/day-two.jpg", "p");
        dir.write("a", "a");
        dir.write("b", "b");
        for (const char* folder : {"home/.local/share/Trash/files", "home/.local/share/Trash/info",
                                   "view", "volume", "volume-view"})
            dir.mkdir(folder);
        const auto run = vantorel::testing::rerun_self(
            wrapper, std::string("RemoveItemsTrashInMountNamespace.") + test,
            {{"FIXTURE", dir.str()}, {"HOME", dir.str() + "/home"}, {"XDG_DATA_HOME", ""}});
        EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << test << run.output;
        if (run.skipped()) GTEST_SKIP() << "cannot mount here";
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(fs::exists(dir / "photos-2019/day-one.jpg")) << test;
    }
}

/// The identity of the folder `folder` as listed.
fsutil::FileId folder_id(const fs::path& folder) {
    // stat follows links, so the identity is that of the folder the path leads to at this moment.
    struct stat st {};
    EXPECT_EQ(::stat(folder.c_str(), &st), 0);
    return fsutil::FileId::of(st);
}

// Emptying works on the files/ folder it listed: one swapped for a link since leads to another
// folder, whose entries stay.
TEST(RemoveItems, EntriesOfOneFolderNeverLeaveIt) {
    Sandbox box;
    const fs::path files = box.dir.write("Trash/files/report.pdf", "old").parent_path();
    box.dir.write("Documents/report.pdf", "the user's");
    // `listed` is taken before files/ is renamed away and replaced by a symlink to Documents, so
    // the path no longer leads to the folder that was listed.
    const fsutil::FileId listed = folder_id(files);
    fs::rename(files, box.dir / "Trash/files-then");
    fs::create_directory_symlink(box.dir / "Documents", files);
    const std::vector<RemovalItem> items{{(files / "report.pdf").string(), RemovalMethod::Delete}};

    // remove_items_in compares the folder it reaches with `listed`. They differ, so the row fails
    // Io with "the folder changed" and Documents/report.pdf stays.
    const auto report = remove_items_in(listed, items, box.context(), RemovalScope::Automated,
                                        ProgressHandle::silent());
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0],
              (FailedItem{items[0].path, CommandErrorKind::Io,
                          items[0].path + ": the folder changed while it was being removed"}));
    EXPECT_EQ(read_file(box.dir / "Documents/report.pdf"), "the user's");

    // The folder listed, where it is, gives up its entry.
    fs::remove(files);
    fs::rename(box.dir / "Trash/files-then", files);
    const auto emptied = remove_items_in(listed, items, box.context(), RemovalScope::Automated,
                                         ProgressHandle::silent());
    EXPECT_EQ(emptied.removed.size(), 1u);
    EXPECT_FALSE(fs::exists(files / "report.pdf"));
}

// Emptying beside another remover (a second Empty Trash, the desktop's trash-empty): an entry
// already gone when its turn comes is neither removed nor failed, while a listed path removed
// the ordinary way is still reported "not-found".
TEST(RemoveItems, EntriesOfOneFolderAlreadyGoneHaveNoRow) {
    Sandbox box;
    const fs::path files = box.dir.write("Trash/files/kept-going", "x").parent_path();
    box.dir.write("Trash/files/here", "here");
    const fsutil::FileId listed = folder_id(files);
    const std::vector<RemovalItem> items{{(files / "gone").string(), RemovalMethod::Delete},
                                         {(files / "here").string(), RemovalMethod::Delete}};
    // "gone" never existed: remove_items_in gives it no row at all, neither removed nor failed,
    // and "here" is removed.
    const auto report = remove_items_in(listed, items, box.context(), RemovalScope::Automated,
                                        ProgressHandle::silent());
    EXPECT_TRUE(report.failed.empty()) << report.failed[0].message;
    ASSERT_EQ(report.removed.size(), 1u);
    EXPECT_EQ(report.removed[0].path, items[1].path);

    // The same missing path through plain remove_items fails NotFound.
    const auto plain = remove_items(std::span(items).first(1), box.context(),
                                    RemovalScope::Automated, ProgressHandle::silent());
    ASSERT_EQ(plain.failed.size(), 1u);
    EXPECT_EQ(plain.failed[0].kind, CommandErrorKind::NotFound);
}

// --- A process that already runs as the administrator. --------------------------------------

TEST(RemoveItemsAsAdministratorInMountNamespace, ImmutableFileFailsWithItsOwnError) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    // The tmpfs at FIXTURE/system lies outside HOME, so the refusal cannot be turned into
    // NeedsAdmin.
    const std::string volume = std::string(std::getenv("FIXTURE")) + "/system";
    if (::mount("none", volume.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string file = volume + "/ledger.db";
    { std::ofstream(file) << "kept"; }
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    int flags = 0;
    // A file system without these ioctls makes the test skip rather than fail.
    if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) GTEST_SKIP() << "no file flags here";
    flags |= FS_IMMUTABLE_FL;
    if (::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) != 0) GTEST_SKIP() << "no immutable files here";

    // Outside the home folder, refused even to the administrator: no password would help.
    const auto report = remove_items(
        std::vector<RemovalItem>{{file, RemovalMethod::Delete}, {file, RemovalMethod::Trash}},
        SafetyContext::current(), RemovalScope::UserChosen, ProgressHandle::silent());
    ASSERT_EQ(report.failed.size(), 2u);
    // This process is already root, so the immutable flag's EPERM comes back as PermissionDenied
    // with the system's own words, for both methods.
    EXPECT_EQ(report.failed[0], (FailedItem{file, CommandErrorKind::PermissionDenied,
                                            file + ": Operation not permitted (os error 1)"}));
    EXPECT_EQ(report.failed[1].kind, CommandErrorKind::PermissionDenied);
    EXPECT_TRUE(report.failed[1].message.starts_with(file + ": Error during a `trash` operation: "))
        << report.failed[1].message;
    EXPECT_EQ(read_file(file), "kept");

    // The immutable flag is cleared again so the file can be removed when the fixture is cleaned
    // up.
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags);
}

TEST(RemoveItems, RefusalToTheAdministratorIsTheItemsOwnError) {
    // The unprivileged side ("needs-admin" outside the home) is RemoveItemsAsUser's.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root can mark a file immutable";
    const auto wrapper = vantorel::testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    TempDir dir;
    dir.mkdir("system");
    dir.mkdir("home");
    const auto run = vantorel::testing::rerun_self(
        wrapper, "RemoveItemsAsAdministratorInMountNamespace.*",
        {{"FIXTURE", dir.str()}, {"HOME", dir.str() + "/home"}, {"XDG_DATA_HOME", ""}});
    EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << run.output;
    if (run.skipped()) GTEST_SKIP() << "no immutable files on a tmpfs here";
    EXPECT_EQ(run.status, 0) << run.output;
}

// --- Places that hold or form the home folder, the temporary folder or the Trash. -----------

TEST(RemoveItems, RefusesFoldersHoldingTheHomeAndTheTrashFolders) {
    // Each row is a folder that holds or is a protected place, and each must be refused as
    // ProtectedPath. The rows cover the folders above HOME, with and without a trailing slash, the
    // folder above TMPDIR, the folder above the XDG Trash, that Trash with its files/ and info/
    // folders, and a record inside info/. They also cover the home Trash's folders when
    // XDG_DATA_HOME is unset.
    TempDir dir;
    const std::string home = dir.mkdir("users/me/home").string();
    dir.write("users/me/home/.ssh/id", "secret");
    dir.mkdir("scratch/tmp");
    dir.write("xdg/data/Trash/files/kept", "kept");
    dir.write("xdg/data/Trash/info/kept.trashinfo", "[Trash Info]\n");
    dir.write("xdg/data/Trash/files/old/inside", "old");
    dir.write("users/me/home/.local/share/Trash/info/x.trashinfo", "[Trash Info]\n");
    ScopedEnv home_var("HOME", home);
    ScopedEnv tmp("TMPDIR", (dir / "scratch/tmp").string());
    const std::string trash = (dir / "xdg/data/Trash").string();
    const std::string home_trash = home + "/.local/share/Trash";

    struct Row {
        std::string path;
        RemovalMethod method;
        // Decides whether XDG_DATA_HOME points at xdg/data for the row or is unset, which moves
        // where the Trash is.
        bool xdg;  // XDG_DATA_HOME set
    };
    const Row kRows[] = {
        {dir.str() + "/users", RemovalMethod::Trash, true},
        {dir.str() + "/users/me", RemovalMethod::Delete, true},
        {dir.str() + "/users/me/", RemovalMethod::Delete, true},
        {dir.str() + "/scratch", RemovalMethod::Delete, true},
        {dir.str() + "/xdg", RemovalMethod::Delete, true},
        {trash, RemovalMethod::Delete, true},
        {trash + "/files", RemovalMethod::Delete, true},
        {trash + "/info", RemovalMethod::Trash, true},
        {trash + "/info/kept.trashinfo", RemovalMethod::Delete, true},
        {home_trash + "/info", RemovalMethod::Trash, false},
        {home_trash + "/files", RemovalMethod::Delete, false},
    };
    for (const auto& row : kRows) {
        // The scoped variable lasts only for this loop body, so each row sees just its own
        // setting.
        ScopedEnv data(
            "XDG_DATA_HOME",
            row.xdg ? std::optional<std::string>((dir / "xdg/data").string()) : std::nullopt);
        const auto report =
            remove_items(std::vector<RemovalItem>{{row.path, row.method}}, SafetyContext::current(),
                         RemovalScope::UserChosen, ProgressHandle::silent());
        ASSERT_EQ(report.failed.size(), 1u) << row.path;
        EXPECT_EQ(report.failed[0],
                  (FailedItem{row.path, CommandErrorKind::ProtectedPath,
                              row.path + " is protected and was left untouched"}));
    }
    // Every protected place kept its contents through all the refusals.
    EXPECT_EQ(read_file(home + "/.ssh/id"), "secret");
    EXPECT_EQ(read_file(trash + "/files/kept"), "kept");
    EXPECT_TRUE(fs::exists(trash + "/info/kept.trashinfo"));
    EXPECT_TRUE(fs::exists(home_trash + "/info/x.trashinfo"));

    // What lies in the Trash may still be emptied.
    ScopedEnv data("XDG_DATA_HOME", (dir / "xdg/data").string());
    // An entry inside the Trash's files/ folder may still be deleted, under the Automated scope.
    const auto emptied =
        remove_items(std::vector<RemovalItem>{{trash + "/files/old", RemovalMethod::Delete}},
                     SafetyContext::current(), RemovalScope::Automated, ProgressHandle::silent());
    EXPECT_EQ(emptied.removed.size(), 1u)
        << (emptied.failed.empty() ? "" : emptied.failed[0].message);
}

// --- The parent folder changes between the guard's look and the removal. --------------------

/// Swaps two names over and over until stopped: atomically where the file system can, else
/// through a third name.
class Flipper {
public:
    // The thread keeps running until `stop_` is set. RENAME_EXCHANGE swaps both names in one step.
    // Where that call fails, three plain renames through "<a>.spare" swap them instead, during
    // which either name may briefly be missing.
    Flipper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
        thread_ = std::thread([this] {
            const std::string spare = a_ + ".spare";
            while (!stop_.load()) {
                // A successful exchange goes straight to the next swap; only a failed one falls
                // through to the three renames.
                if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0)
                    continue;
                ::rename(a_.c_str(), spare.c_str());
                ::rename(b_.c_str(), a_.c_str());
                ::rename(spare.c_str(), b_.c_str());
            }
        });
    }
    // Stopping and joining before the members are destroyed keeps the thread from reading freed
    // strings. Copying is deleted because the thread holds `this`.
    ~Flipper() {
        stop_.store(true);
        thread_.join();
    }
    Flipper(const Flipper&) = delete;
    Flipper& operator=(const Flipper&) = delete;

private:
    std::string a_;
    std::string b_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// "a" is a real folder with a decoy .ssh, and "b" is a symlink to the home folder. While Flipper
// swaps them, "<dir>/a/.ssh" names the decoy at one moment and the home's .ssh at the next. Every
// try must leave home/.ssh/id reading "canary". Any Io failure must be the "folder changed"
// refusal.
TEST(RemoveItems, ParentSwappedForALinkNeverRedirectsTheRemoval) {
    // At least this many tries; on a busy machine more, until the decoy has gone once.
    constexpr int kTries = 400;
    constexpr int kMostTries = 20'000;
    for (const RemovalMethod method : {RemovalMethod::Delete, RemovalMethod::Trash}) {
        TempDir dir;
        // The written path is home/.ssh/id, so two parent_path() calls give the home folder.
        const std::string home = dir.write("home/.ssh/id", "canary").parent_path().parent_path();
        ScopedEnv home_var("HOME", home);
        ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
        ScopedEnv tmp("TMPDIR", std::nullopt);
        // "a" is a real folder holding a decoy .ssh, "b" a link to the home folder; the two
        // names swap all the time.
        dir.mkdir("a/.ssh");
        fs::create_directory_symlink(home, dir / "b");
        // An O_PATH handle to the real folder follows it through every rename, so the decoy can be
        // made again no matter which name it has at the moment.
        const int real = ::open((dir / "a").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(real, 0);
        const auto context = SafetyContext::current();
        const std::vector<RemovalItem> items{{dir.str() + "/a/.ssh", method}};

        int removed = 0;
        {
            Flipper flipper(dir.str() + "/a", dir.str() + "/b");
            // At least 400 tries. If none has removed the decoy by then, the loop goes on up to
            // 20'000 tries until one does.
            for (int attempt = 0; attempt < kTries || (removed == 0 && attempt < kMostTries);
                 ++attempt) {
                ::mkdirat(real, ".ssh", 0700);
                const auto report = remove_items(items, context, RemovalScope::UserChosen,
                                                 ProgressHandle::silent());
                removed += static_cast<int>(report.removed.size());
                for (const auto& failed : report.failed) {
                    if (failed.kind == CommandErrorKind::Io) {
                        EXPECT_EQ(failed.message, items[0].path +
                                                      ": the folder changed while it was being "
                                                      "removed");
                    }
                }
                ASSERT_EQ(read_file(home + "/.ssh/id"), "canary")
                    << "method " << method_text(method) << ", try " << attempt;
            }
        }
        ::close(real);
        // The decoy must go at least once, so a remover that refuses everything cannot pass this
        // test.
        EXPECT_GT(removed, 0) << "the decoy was never removed";
    }
}

// --- Spellings of one item. ------------------------------------------------------------------

TEST(RemoveItems, TrailingSlashAndDotsNameTheItemItself) {
    // Each spelling names the item itself. "link/" deletes the link and keeps its target's 200000
    // bytes. "folder/" is trashed with a record whose Path has no trailing slash. "//dir/./file/."
    // deletes the file. The rows keep the paths as given.
    Sandbox box;
    box.dir.write("target/big", std::string(200000, 'b'));
    fs::create_directory_symlink(box.dir / "target", box.dir / "link");
    box.dir.write("folder/inside", "f");
    box.dir.write("dir/file", std::string(5000, 'g'));
    const auto link_bytes = allocated_bytes(box.dir / "link");
    const auto folder_bytes =
        allocated_bytes(box.dir / "folder") + allocated_bytes(box.dir / "folder/inside");
    const auto file_bytes = allocated_bytes(box.dir / "dir/file");

    const std::vector<RemovalItem> items{{box.dir.str() + "/link/", RemovalMethod::Delete},
                                         {box.dir.str() + "/folder/", RemovalMethod::Trash},
                                         {box.dir.str() + "//dir/./file/.", RemovalMethod::Delete}};
    const auto report = run(box, items);
    ASSERT_TRUE(report.failed.empty()) << report.failed[0].message;
    EXPECT_EQ(report.removed,
              (std::vector<RemovedItem>{{items[0].path, link_bytes, RemovalMethod::Delete},
                                        {items[1].path, folder_bytes, RemovalMethod::Trash},
                                        {items[2].path, file_bytes, RemovalMethod::Delete}}));
    EXPECT_FALSE(fs::is_symlink(box.dir / "link"));
    EXPECT_EQ(read_file(box.dir / "target/big"), std::string(200000, 'b'));
    EXPECT_EQ(read_file(box.trash() + "/files/folder/inside"), "f");
    EXPECT_TRUE(read_file(box.trash() + "/info/folder.trashinfo")
                    .starts_with("[Trash Info]\nPath=" + box.dir.str() + "/folder\n"));
    EXPECT_FALSE(fs::exists(box.dir / "dir/file"));
}

// --- An item the folder holding it keeps: nothing of it is opened up or removed. ------------

TEST(RemoveItemsPartWayAsUser, AnItemItsFolderKeepsIsNotTouched) {
    // The tree is the user's but sits in root's locked/ folder, which the user may not change. The
    // tree is refused as NeedsAdmin before anything inside it is opened or removed, so no bytes
    // are freed.
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const std::string tree = std::string(std::getenv("FIXTURE")) + "/locked/tree";
    // The folder holding it keeps it: nothing of it is touched.
    const auto report =
        remove_items(std::vector<RemovalItem>{{tree, RemovalMethod::Delete}},
                     SafetyContext::current(), RemovalScope::UserChosen, ProgressHandle::silent());
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0], (FailedItem{tree, CommandErrorKind::NeedsAdmin,
                                            tree + " needs an administrator password"}));
    EXPECT_EQ(read_file(tree + "/sub/b.bin"), std::string(5000, 'b'));
    EXPECT_EQ(read_file(tree + "/hard2"), std::string(12000, 'h'));
    EXPECT_EQ(report.freed_bytes, 0u);
    EXPECT_EQ(report.trashed_bytes, 0u);
}

// locked/ stays root's with mode 0755. The tree, its contents and hard1 are the user's, and hard2
// shares hard1's inode.
TEST(RemoveItems, AnItemItsFolderKeepsIsNotTouchedAsUnprivilegedUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to prepare the fixture and drop to uid 65534";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    dir.mkdir("home");
    dir.write("locked/tree/a.bin", std::string(8000, 'a'));
    dir.write("locked/tree/sub/b.bin", std::string(5000, 'b'));
    dir.write("locked/tree/hard1", std::string(12000, 'h'));
    fs::create_hard_link(dir / "locked/tree/hard1", dir / "locked/tree/hard2");
    ::chmod((dir / "locked").c_str(), 0755);
    for (const char* owned : {"home", "locked/tree", "locked/tree/a.bin", "locked/tree/sub",
                              "locked/tree/sub/b.bin", "locked/tree/hard1"})
        ASSERT_EQ(::chown((dir / owned).c_str(), 65534, 65534), 0) << owned;
    const auto run = vantorel::testing::rerun_self(
        vantorel::testing::as_nobody(), "RemoveItemsPartWayAsUser.*",
        {{"FIXTURE", dir.str()}, {"HOME", dir.str() + "/home"}, {"XDG_DATA_HOME", ""}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
}

// --- The user's own read-only folders. -------------------------------------------------------

// Go's module cache (module folders 0555, their files 0444) with folders of mode 0500 and 000
// beside it go whole when deleted, and when trashed and then deleted from the Trash: the walk
// gives the user's own folders back their owner's bits. A folder of another user's inside an
// item is never changed: the item is refused in the system's words.
TEST(RemoveItemsReadOnlyAsUser, TheUsersOwnReadOnlyFoldersGo) {
    // mod, closed and trashed are the user's own read-only trees, including folders of mode 0 and
    // 0500, and they go whole. mixed holds root's folder "theirs", so it fails PermissionDenied.
    // Its message is wrapped by part_removed_message, since part of it went. The trashed entry can
    // then be deleted from the Trash.
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const std::string home = std::getenv("HOME");
    const auto removed = [](const std::vector<RemovalItem>& items) {
        return remove_items(items, SafetyContext::current(), RemovalScope::UserChosen,
                            ProgressHandle::silent());
    };
    const auto report = removed({{home + "/go/pkg/mod", RemovalMethod::Delete},
                                 {home + "/closed", RemovalMethod::Delete},
                                 {home + "/trashed", RemovalMethod::Trash},
                                 {home + "/mixed", RemovalMethod::Delete}});
    ASSERT_EQ(report.removed.size(), 3u);
    EXPECT_FALSE(fs::exists(home + "/go/pkg/mod"));
    EXPECT_FALSE(fs::exists(home + "/closed"));
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0],
              (FailedItem{home + "/mixed", CommandErrorKind::PermissionDenied,
                          part_removed_message(home + "/mixed: Permission denied (os error 13)")}));
    const std::string entry = home + "/.local/share/Trash/files/trashed";
    ASSERT_TRUE(fs::exists(entry));
    const auto emptied = removed({{entry, RemovalMethod::Delete}});
    EXPECT_TRUE(emptied.failed.empty()) << emptied.failed[0].message;
    EXPECT_EQ(emptied.removed.size(), 1u);
    EXPECT_FALSE(fs::exists(entry));
}

TEST(RemoveItems, TheUsersOwnReadOnlyFoldersGoAsUnprivilegedUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to prepare the fixture and drop to uid 65534";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string mod = "home/go/pkg/mod";
    dir.write(mod + "/cache/download/example.com/m/@v/v1.0.0.zip", "zip");
    for (const std::string top : {"home/closed", "home/trashed", "home/mixed"}) {
        dir.write(top + "/m@v1.0.0/go.mod", "module example.com/m\n");
        dir.write(top + "/m@v1.0.0/internal/x.go", "package x\n");
        dir.write(top + "/closed500/sub/a.txt", "a");
        dir.write(top + "/closed000/sub/b.txt", "b");
    }
    dir.write(mod + "/example.com/m@v1.0.0/go.mod", "module example.com/m\n");
    dir.write(mod + "/example.com/m@v1.0.0/internal/x.go", "package x\n");
    dir.write("home/mixed/theirs/kept.txt", "kept");
    // Everything under home becomes the user's, then home/mixed/theirs goes back to root.
    ASSERT_EQ(std::system(("chown -R 65534:65534 '" + dir.str() + "/home' && chown -R 0:0 '" +
                           dir.str() + "/home/mixed/theirs'")
                              .c_str()),
              0);
    // Innermost first, as a tool leaves them.
    const std::pair<std::string, mode_t> modes[] = {
        {mod + "/example.com/m@v1.0.0/go.mod", 0444},
        {mod + "/example.com/m@v1.0.0/internal/x.go", 0444},
        {mod + "/example.com/m@v1.0.0/internal", 0555},
        {mod + "/example.com/m@v1.0.0", 0555},
        {"home/closed/m@v1.0.0/internal", 0555},
        {"home/closed/m@v1.0.0", 0555},
        {"home/closed/closed500/sub", 0500},
        {"home/closed/closed500", 0500},
        {"home/closed/closed000/sub", 0},
        {"home/closed/closed000", 0},
        {"home/closed", 0},
        {"home/trashed/closed500", 0500},
        {"home/trashed/closed000/sub", 0},
        {"home/trashed/closed000", 0},
        {"home/trashed/m@v1.0.0", 0555},
        {"home/mixed/m@v1.0.0", 0555},
        {"home/mixed/theirs", 0555},
    };
    for (const auto& [path, mode] : modes)
        ASSERT_EQ(::chmod((dir / path).c_str(), mode), 0) << path;
    const auto child =
        vantorel::testing::rerun_self(vantorel::testing::as_nobody(), "RemoveItemsReadOnlyAsUser.*",
                                      {{"HOME", dir.str() + "/home"}, {"XDG_DATA_HOME", ""}});
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_FALSE(child.skipped()) << child.output;
    // The other user's folder keeps its mode and what it holds.
    struct stat theirs {};
    ASSERT_EQ(::stat((dir / "home/mixed/theirs").c_str(), &theirs), 0);
    // Masking with 07777 keeps only the permission bits, including setuid, setgid and sticky, so
    // the type bits do not disturb the comparison.
    EXPECT_EQ(theirs.st_mode & 07777, 0555u);
    EXPECT_EQ(read_file(dir / "home/mixed/theirs/kept.txt"), "kept");
}

// --- A subvolume inside the item. -----------------------------------------------------------

TEST(RemoveItemsSubvolumeInMountNamespace, ASubvolumeInsideIsLeftAndNamed) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    const std::string base = std::getenv("FIXTURE");
    const std::string image = base + "/btrfs.img";
    const std::string volume = base + "/btrfs";
    // The command's output is discarded. std::system returns 0 only when the command exits with
    // status 0.
    const auto ran = [](const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    };
    { std::ofstream(image).close(); }
    // 128u << 20 is 134217728 bytes, a 128 MiB image.
    fs::resize_file(image, 128u << 20);
    if (!ran("mkfs.btrfs -q " + image)) GTEST_SKIP() << "cannot make a btrfs image here";
    if (!ran(fmt::format("mount -o loop -t btrfs {} {}", image, volume)))
        GTEST_SKIP() << "cannot mount a btrfs image here";
    const std::string tree = volume + "/tree";
    fs::create_directories(tree + "/inner");
    ASSERT_TRUE(ran(fmt::format("btrfs subvolume create {}/inner/sub", tree)));
    { std::ofstream(tree + "/inner/sub/kept.txt") << "kept"; }
    // The subvolume refusal has its own wording, separate from the one for a mounted volume.
    const std::string words = tree + ": a subvolume inside it was left untouched";
    const auto report =
        remove_items(std::vector<RemovalItem>{{tree, RemovalMethod::Delete}},
                     SafetyContext::current(), RemovalScope::UserChosen, ProgressHandle::silent());
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0], (FailedItem{tree, CommandErrorKind::Io, words}));
    EXPECT_EQ(read_file(tree + "/inner/sub/kept.txt"), "kept");
    // Root's program names it the same way.
    std::string out;
    // Root's program takes the item's path after "--", followed by the identity of the folder
    // holding it and the item's own identity.
    const std::vector<std::string> args{"--", tree, vantorel::testing::folder_id(volume),
                                        vantorel::testing::entry_id(tree)};
    // It returns 1 and prints the result word "subvolume". read_admin_results parses one result,
    // and admin_result_error turns it into the same message the executor gives.
    EXPECT_EQ(process::admin_remove_main(args, out), 1);
    EXPECT_EQ(out, "subvolume\n");
    const auto results = process::read_admin_results(out, 1);
    ASSERT_TRUE(results.has_value());
    EXPECT_EQ(process::admin_result_error(results->at(0), tree).message, words);
    EXPECT_EQ(read_file(tree + "/inner/sub/kept.txt"), "kept");
    ::umount2(volume.c_str(), MNT_DETACH);
}

TEST(RemoveItems, ASubvolumeInsideAFolderIsNamed) {
    const auto wrapper = vantorel::testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    TempDir dir;
    dir.mkdir("btrfs");
    dir.mkdir("home");
    const auto run = vantorel::testing::rerun_self(
        wrapper, "RemoveItemsSubvolumeInMountNamespace.*",
        {{"FIXTURE", dir.str()}, {"HOME", dir.str() + "/home"}, {"XDG_DATA_HOME", ""}});
    EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << run.output;
    if (run.skipped()) GTEST_SKIP() << "cannot mount a btrfs image here";
    EXPECT_EQ(run.status, 0) << run.output;
}

// --- An outside folder bound inside the item. ----------------------------------------------

TEST(RemoveItemsOverBindMountInMountNamespace, OutsideFolderBoundInsideIsLeftUntouched) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    const std::string root = std::getenv("FIXTURE");
    const std::string tree = root + "/tree";
    if (::mount((root + "/outside").c_str(), (tree + "/mnt").c_str(), nullptr, MS_BIND, nullptr) !=
        0)
        GTEST_SKIP() << "cannot bind-mount here";
    // Each entry's allocated bytes are recorded before the run, so what the walk removed before
    // meeting the bind can be added up afterwards.
    std::vector<std::pair<std::string, std::uint64_t>> entries;
    for (const char* name : {"a.txt", "sub", "sub/b.txt", "sub/c.txt"})
        entries.emplace_back(tree + "/" + name, allocated_bytes(tree + "/" + name));

    const auto report =
        remove_items(std::vector<RemovalItem>{{tree, RemovalMethod::Delete}},
                     SafetyContext::current(), RemovalScope::UserChosen, ProgressHandle::silent());
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0],
              (FailedItem{tree, CommandErrorKind::Io,
                          tree + ": a volume mounted inside it was left untouched"}));
    EXPECT_EQ(read_file(root + "/outside/canary"), "keep me");
    EXPECT_EQ(read_file(root + "/outside/deep/more"), "and me");
    // Whatever went before the mount was met counts as freed.
    std::uint64_t gone = 0;
    // symlink_status does not follow links, so a missing entry is judged by its own name.
    for (const auto& [path, bytes] : entries)
        if (!fs::exists(fs::symlink_status(path))) gone += bytes;
    // Whatever went before the mount stopped the walk counts as freed, and nothing else does.
    EXPECT_EQ(report.freed_bytes, gone);
    ::umount((tree + "/mnt").c_str());
}

TEST(RemoveItems, BindMountOfAnOutsideFolderInsideIsLeftUntouched) {
    const auto wrapper = vantorel::testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    TempDir dir;
    dir.write("tree/a.txt", std::string(3000, 'a'));
    dir.write("tree/sub/b.txt", std::string(3000, 'b'));
    dir.write("tree/sub/c.txt", std::string(3000, 'c'));
    dir.mkdir("tree/mnt");
    dir.write("outside/canary", "keep me");
    dir.write("outside/deep/more", "and me");
    dir.mkdir("home");
    const auto run = vantorel::testing::rerun_self(
        wrapper, "RemoveItemsOverBindMountInMountNamespace.*",
        {{"FIXTURE", dir.str()}, {"HOME", dir.str() + "/home"}, {"XDG_DATA_HOME", ""}});
    EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << run.output;
    if (run.skipped()) GTEST_SKIP() << "cannot bind-mount here";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(read_file(dir / "outside/canary"), "keep me");
}

// --- Any depth, and large folders removed on the pool. -------------------------------------

using testing::du_bytes;

TEST(RemoveItems, ChainDeeperThanThePathLimitGoesWhole) {
    Sandbox box;
    // The deepest path must pass 4096 bytes, Linux's PATH_MAX, so the walk has to work without
    // full paths.
    const auto chain = vantorel::testing::make_deep_chain(box.dir / "deep", 30, 200);
    ASSERT_GT(chain.deepest_path_bytes, 4096u);
    const std::uint64_t du = du_bytes(chain.top);
    const auto report = run(box, {{chain.top.string(), RemovalMethod::Delete}});
    ASSERT_TRUE(report.failed.empty()) << report.failed[0].message;
    ASSERT_EQ(report.removed.size(), 1u);
    EXPECT_EQ(report.removed[0].bytes, du);
    EXPECT_EQ(report.freed_bytes, du);
    EXPECT_FALSE(fs::exists(chain.top));
    // Removes whatever may be left of the chain, so a failed test does not leave a tree too deep
    // for ordinary tools.
    vantorel::testing::remove_deep(chain.top);
}

// Decides whether build_wide_tree adds hard links across its folders.
enum class Linked : bool { No, Yes };

// Large folders (their entries removed in chunks on the pool; one of long names, listed in
// many reads), nested ones, a link pointing out of the tree and, with `Linked::Yes`, a file
// linked from three folders and files linked in pairs across the large folders.
void build_wide_tree(const TempDir& dir, const std::string& top, Linked linked = Linked::Yes) {
    // 400 files in "wide" of 100 + (i % 9) * 1500 bytes, so f8 has 12100. Then 600 files with
    // 200-byte names in "long", every third of them 5000 bytes and the rest empty. Then 12 nested
    // folders of 40 files each.
    for (int i = 0; i < 400; ++i)
        dir.write(top + "/wide/f" + std::to_string(i), std::string(100 + (i % 9) * 1500, 'w'));
    for (int i = 0; i < 600; ++i)
        dir.write(top + "/long/" + std::string(200, 'n') + std::to_string(i),
                  std::string(i % 3 == 0 ? 5000 : 0, 'l'));
    for (int d = 0; d < 12; ++d)
        for (int i = 0; i < 40; ++i)
            dir.write(top + "/nest/d" + std::to_string(d) + "/e/f" + std::to_string(i),
                      std::string(4000 + i, 'n'));
    // The symlink's target is named after `top`, so each tree's outside file can be checked on its
    // own after that tree is deleted.
    dir.write("outside/" + top, "stays");
    fs::create_symlink(dir / ("outside/" + top), dir / (top + "/nest/link-out"));
    if (linked == Linked::No) return;
    dir.write(top + "/linked/original", std::string(90'000, 'l'));
    fs::create_hard_link(dir / (top + "/linked/original"), dir / (top + "/wide/second"));
    fs::create_hard_link(dir / (top + "/linked/original"), dir / (top + "/nest/d3/third"));
    // i runs 0, 7, ..., 399, which gives 58 pairs linking wide/f<i> to long/pair<i>.
    for (int i = 0; i < 400; i += 7)
        fs::create_hard_link(dir / (top + "/wide/f" + std::to_string(i)),
                             dir / (top + "/long/pair" + std::to_string(i)));
}

// `delete_entry` of `name` in `folder`, on one thread when `serial`, else on the pool.
fsutil::DeleteOutcome delete_in(const fs::path& folder, const std::string& name, bool serial) {
    const UniqueFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(parent.valid()) << folder;
    fsutil::DeleteOutcome outcome;
    // A one-thread arena makes delete_entry run serially. `automatic` lets it use the default
    // concurrency.
    tbb::task_arena arena(serial ? 1 : tbb::task_arena::automatic);
    arena.execute([&] { outcome = fsutil::delete_entry(parent.get(), name); });
    return outcome;
}

TEST(DeleteEntry, ParallelWalkRemovesWhatTheSerialOneDoes) {
    TempDir dir;
    build_wide_tree(dir, "serial");
    build_wide_tree(dir, "parallel");
    for (const bool serial : {true, false}) {
        const std::string top = serial ? "serial" : "parallel";
        const auto outcome = delete_in(dir.path(), top, serial);
        // Both walks remove the whole tree, hard links included, and leave the link's outside
        // target untouched.
        EXPECT_FALSE(outcome.failure.has_value()) << top;
        EXPECT_FALSE(fs::exists(dir / top)) << top;
        EXPECT_EQ(read_file(dir / ("outside/" + top)), "stays") << top;
    }
}

TEST(DeleteEntryAsUser, PartWayFailureMatchesTheSerialWalk) {
    // In both walks the root-owned nest/d5/e stops the removal with EACCES, not as a mounted
    // volume. The file inside it stays, and du shows that part of the tree went first.
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const fs::path fixture = std::getenv("FIXTURE");
    for (const bool serial : {true, false}) {
        const std::string top = serial ? "serial" : "parallel";
        const std::uint64_t before = du_bytes(fixture / top);
        const auto outcome = delete_in(fixture, top, serial);
        // The folder this user may not change stops the walk with its refusal, in both walks.
        ASSERT_TRUE(outcome.failure.has_value()) << top;
        EXPECT_EQ(outcome.failure->error_number, EACCES) << top;
        EXPECT_FALSE(outcome.failure->mounted_volume) << top;
        EXPECT_EQ(read_file(fixture / top / "nest/d5/e/kept"), "kept") << top;
        EXPECT_LT(du_bytes(fixture / top), before) << top;
    }
}

TEST(DeleteEntry, PartWayFailureAsUnprivilegedUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to prepare the fixture and drop to uid 65534";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    for (const std::string top : {"serial", "parallel"}) {
        build_wide_tree(dir, top, Linked::No);
        // A folder deep inside that stays root's: what is in it cannot go.
        dir.write(top + "/nest/d5/e/kept", "kept");
    }
    // Everything becomes the user's except each tree's nest/d5/e. That chown is not recursive, so
    // "kept" is the user's file in a folder the user may not change.
    const std::string chown = "chown -R 65534:65534 '" + dir.str() + "' && chown 0:0 '" +
                              dir.str() + "/serial/nest/d5/e' '" + dir.str() +
                              "/parallel/nest/d5/e'";
    ASSERT_EQ(std::system(chown.c_str()), 0);
    const auto child = vantorel::testing::rerun_self(
        vantorel::testing::as_nobody(), "DeleteEntryAsUser.*", {{"FIXTURE", dir.str()}});
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_FALSE(child.skipped()) << child.output;
}

// --- Stop inside one item: the walk ends there. ---------------------------------------------

// Clears the delete walk's pause on every way out of a test.
struct PauseReset {
    PauseReset() = default;
    PauseReset(const PauseReset&) = delete;
    PauseReset& operator=(const PauseReset&) = delete;
    // Clearing the seam in the destructor covers every way out of the test, including a failed
    // ASSERT.
    ~PauseReset() { fsutil::set_delete_walk_pause_for_testing(nullptr); }
};

// A Stop that comes while the delete walk is inside an item (held there by the seam, which sets
// the job's flag) ends the walk there: the item is reported stopped, never removed; what was not
// yet removed stays; what went counts as freed; the items after it are not started.
TEST(RemoveItems, StopInsideAFolderLeavesTheRestAndSaysSo) {
    struct Shape {
        const char* name;
        std::size_t stop_at_depth;
    };
    // The chain is 2'000 folders deep and stops at depth 700. The wide tree stops at depth 3.
    const Shape shapes[] = {{"chain", 700}, {"wide", 3}};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Sandbox box;
        const PauseReset reset;
        const fs::path item = box.dir / shape.name;
        if (std::string(shape.name) == "chain") {
            vantorel::testing::make_bare_chain(item, 2'000);
        } else {
            // Without links across it: a file whose other link stays counts as removed at its
            // first link, while du still counts what is left of it.
            build_wide_tree(box.dir, shape.name, Linked::No);
        }
        const fs::path next = box.dir.write("next.txt", "next");
        const std::uint64_t before = du_bytes(item);
        const auto flag = new_cancel_flag();
        std::atomic<bool> held{false};
        // When the walk reaches the chosen depth, the hook records that it was held and sets the
        // Stop flag.
        fsutil::set_delete_walk_pause_for_testing([&](std::size_t depth) {
            if (depth != shape.stop_at_depth) return;
            held = true;
            flag->store(true);
        });
        const auto report = run(
            box, {{item.string(), RemovalMethod::Delete}, {next.string(), RemovalMethod::Delete}},
            ProgressHandle(flag, std::make_shared<RecordingSink>()));
        ASSERT_TRUE(held.load());
        EXPECT_TRUE(report.removed.empty());
        ASSERT_EQ(report.failed.size(), 2u);
        // Its row says whether part of it went before the Stop.
        const std::uint64_t left_now = du_bytes(item);
        EXPECT_EQ(
            report.failed[0],
            (FailedItem{item.string(), CommandErrorKind::Cancelled,
                        left_now < before ? part_removed_message("Cancelled") : "Cancelled"}));
        EXPECT_EQ(report.failed[1],
                  (FailedItem{next.string(), CommandErrorKind::Cancelled, "Cancelled"}));
        ASSERT_TRUE(fs::exists(item));
        const std::uint64_t left = du_bytes(item);
        EXPECT_GT(left, 0u);
        // freed_bytes equals exactly what du lost: `before` minus `left`.
        EXPECT_EQ(report.freed_bytes, before - left);
        EXPECT_EQ(read_file(next), "next");
        if (std::string(shape.name) == "chain") {
            // The walk went no further down than where it was stopped.
            fs::path deepest = item;
            // The folder 1'000 levels down still exists, below the depth-700 stop.
            for (int level = 0; level < 1'000; ++level) deepest /= "d";
            EXPECT_TRUE(fs::is_directory(deepest));
        }
        EXPECT_TRUE(vantorel::testing::remove_chain(item));
    }
}

// A folder bound over the chosen item after it was examined, just before the walk opens it (held
// there by the seam), is refused as the mount point it now is, by the executor and by root's
// program alike: the folder bound there, read-only and outside the selection, keeps its mode
// and everything in it, and the item under the mount is left whole.
TEST(RemoveItemsInMountNamespace, AMountLandingOnTheItemIsRefusedUntouched) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    const fs::path root = fs::path(std::getenv("FIXTURE")) / "landing";
    const fs::path sel = root / "sel";
    const fs::path ro = root / "keep/ro";
    const auto put = [](const fs::path& path, const char* text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    };
    for (int f = 0; f < 5; ++f)
        for (int i = 0; i < 20; ++i) put(sel / fmt::format("f{}/{}", f, i), "selected");
    put(ro / "kept.txt", "kept");
    put(ro / "sub/deep.txt", "deep");
    ASSERT_EQ(::chmod((ro / "sub").c_str(), 0555), 0);
    ASSERT_EQ(::chmod(ro.c_str(), 0555), 0);
    const PauseReset reset;
    bool landed = false;
    fsutil::set_delete_walk_pause_for_testing([&](std::size_t depth) {
        // The hook fires once, just before the item is opened, and binds the read-only folder over
        // "sel".
        if (depth != fsutil::kBeforeOpeningItem || landed) return;
        landed = ::mount(ro.c_str(), sel.c_str(), nullptr, MS_BIND, nullptr) == 0;
    });
    // Unmounting first makes sel's own contents visible again. ro must keep mode 0555 on itself
    // and on sub, and both its files. sel must still hold its last file, f4/19.
    const auto unchanged = [&](const char* who) {
        SCOPED_TRACE(who);
        ::umount(sel.c_str());
        struct stat st {};
        ASSERT_EQ(::stat(ro.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0555u);
        ASSERT_EQ(::stat((ro / "sub").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0555u);
        EXPECT_EQ(read_file(ro / "kept.txt"), "kept");
        EXPECT_EQ(read_file(ro / "sub/deep.txt"), "deep");
        EXPECT_EQ(read_file(sel / "f4/19"), "selected");
    };
    const auto report =
        remove_items(std::vector<RemovalItem>{{sel.string(), RemovalMethod::Delete}},
                     SafetyContext::current(), RemovalScope::UserChosen, ProgressHandle::silent());
    // The skip check comes after the run because the bind happens only inside the hook during the
    // walk.
    if (!landed) GTEST_SKIP() << "cannot bind-mount here";
    EXPECT_TRUE(report.removed.empty());
    EXPECT_EQ(report.failed,
              (std::vector<FailedItem>{{sel.string(), CommandErrorKind::ProtectedPath,
                                        sel.string() + " is protected and was left untouched"}}));
    EXPECT_EQ(report.freed_bytes, 0u);
    unchanged("the executor");

    // landed is reset so the hook binds again when root's program reaches the same point. That
    // program must answer "mount-point".
    landed = false;
    std::string out;
    const std::vector<std::string> args{"--", sel.string(), vantorel::testing::folder_id(root),
                                        vantorel::testing::entry_id(sel)};
    static_cast<void>(process::admin_remove_main(args, out));
    EXPECT_TRUE(landed);
    EXPECT_EQ(out, "mount-point\n");
    unchanged("root's program");
}

TEST(RemoveItems, CancelAfterALargeFolderLeavesTheRestWhole) {
    Sandbox box;
    std::vector<RemovalItem> items;
    for (const std::string top : {"one", "two", "three"}) {
        build_wide_tree(box.dir, top);
        items.push_back({(box.dir / top).string(), RemovalMethod::Delete});
    }
    const std::uint64_t first = du_bytes(items[0].path);
    const std::uint64_t second = du_bytes(items[1].path);
    auto sink = std::make_shared<RecordingSink>();
    const auto flag = new_cancel_flag();
    // The flag is set when the second item's update arrives, before its walk starts.
    sink->on_report = [flag, at = items[1].path](const ProgressUpdate& update) {
        if (update.current == at) flag->store(true);
    };
    const auto report = run(box, items, ProgressHandle(flag, sink, &stepping_clock));
    ASSERT_EQ(report.removed.size(), 1u);
    EXPECT_EQ(report.removed[0].bytes, first);
    EXPECT_EQ(report.freed_bytes, first);
    // The folder whose turn came with the Stop is not started on: the delete walk reads the flag
    // before its first entry.
    ASSERT_EQ(report.failed.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(report.failed[i],
                  (FailedItem{items[1 + i].path, CommandErrorKind::Cancelled, "Cancelled"}));
    EXPECT_FALSE(fs::exists(items[0].path));
    EXPECT_EQ(du_bytes(items[1].path), second);
    // f7 holds 100 + 7 * 1500 = 10600 'w' bytes, untouched since the third item never started.
    EXPECT_EQ(read_file(box.dir / "three/wide/f7"), std::string(100 + 7 * 1500, 'w'));
}

// At a desktop session's open-file limit (soft and hard 1024), the user's own move of thousands
// of items to the Trash moves every one with its record.
TEST(RemoveItemsInFreshProcess, ThousandsOfTrashItemsAtTheFileLimit) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the fresh process";
    const rlimit desktop{1024, 1024};
    // An unprivileged process cannot raise its hard limit again after lowering it, so this runs
    // only in a separate process.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &desktop), 0);
    Sandbox box;
    constexpr std::size_t kItems = 3000;
    std::vector<RemovalItem> items;
    for (std::size_t i = 0; i < kItems; ++i)
        items.push_back(
            {box.dir.write(fmt::format("many/item-{}", i), "x").string(), RemovalMethod::Trash});
    const auto report = run(box, items);
    ASSERT_TRUE(report.failed.empty()) << report.failed[0].message;
    EXPECT_EQ(report.removed.size(), kItems);
    const fs::path trash = box.trash();
    std::size_t entries = 0;
    // Counts the entries of files/ that exist; all 3000 trashed items must be there.
    for (const auto& entry : fs::directory_iterator(trash / "files")) entries += entry.exists();
    EXPECT_EQ(entries, kItems);
    std::size_t records = 0;
    for (const auto& entry : fs::directory_iterator(trash / "info"))
        records += entry.path().extension() == ".trashinfo";
    EXPECT_EQ(records, kItems);
    // The last item's record names its original path, so the records did not lose track of their
    // items.
    const auto record = read_file(trash / fmt::format("info/item-{}.trashinfo", kItems - 1));
    EXPECT_NE(record.find(fmt::format("Path={}\n", items.back().path)), std::string::npos);
}

TEST(RemoveItems, ThousandsOfTrashItemsAtADesktopFileLimit) {
    // The limit is lowered only inside the child, so it ends when the child exits.
    const auto run = vantorel::testing::rerun_self({}, "RemoveItemsInFreshProcess.*", {});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
}

}  // namespace
}  // namespace vantorel::removal
