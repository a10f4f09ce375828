// Bookings of records left by runs that were killed, and tidying beside them.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/hash.h"
#include "platform/durable.h"
#include "platform/trash.h"
#include "support/files.h"
#include "support/rerun.h"
#include "support/temp_dir.h"

namespace vantorel::platform {
namespace {

namespace fs = std::filesystem;
using vantorel::testing::read_file;
using vantorel::testing::TempDir;

/// A booking list left by a process that is gone (held by nobody) in `trash`, holding `entry`.
void dead_list(const fs::path& trash, const std::string& list, const std::string& entry) {
    fs::create_directories(trash / ".vantorel-bookings");
    std::ofstream(trash / ".vantorel-bookings" / list, std::ios::binary) << entry << '\0';
}

/// The booking of the record `record` with the file `file` saying `text`: "w" for a move's
/// record booked whole, "c" for one claimed under its name before it was written, "d" for the
/// record of an entry being deleted.
std::string booking(const std::string& record, const struct stat& file, std::string_view text,
                    char how = 'w') {
    return fmt::format("{}/{}/{}/{}/{}{:x}", record, file.st_dev, file.st_ino, text.size(), how,
                       fnv1a_64(text));
}

struct stat status_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A dead run's booking takes only the very record it booked: the file of its name, device and
// inode that still says what it said (or, claimed under its name, is still empty: its writer
// was killed before writing). A file that took the freed inode later (another tool's record,
// as ext4 hands inodes out again) says something else, and stays; so does a record booked
// by a list of an earlier version, which named it by its change time (NTFS moves that on close),
// or only before it had its name.
TEST(TidyTrash, ADeadBookingTakesOnlyTheRecordItBooked) {
    TempDir dir;
    const fs::path trash = dir.mkdir("Trash");
    dir.mkdir("Trash/files");
    const std::string mine = "[Trash Info]\nPath=/w/mine\nDeletionDate=2026-01-01T00:00:00\n";
    const std::string theirs = "[Trash Info]\nPath=/w/theirs\nDeletionDate=2026-01-01T00:00:00\n";
    struct Case {
        const char* record;
        // What the record says now.
        std::string says;
        // Its booking, given the record's status.
        std::function<std::string(const std::string&, const struct stat&)> booked;
        bool taken;
    };
    const std::vector<Case> cases{
        {"booked.trashinfo", mine,
         [&](const std::string& name, const struct stat& st) { return booking(name, st, mine); },
         true},
        {"deleting.trashinfo", mine,
         [&](const std::string& name, const struct stat& st) {
             return booking(name, st, mine, 'd');
         },
         true},
        {"claimed-empty.trashinfo", "",
         [&](const std::string& name, const struct stat& st) {
             return booking(name, st, mine, 'c');
         },
         true},
        {"inode-again.trashinfo", theirs,
         [&](const std::string& name, const struct stat& st) { return booking(name, st, mine); },
         false},
        {"claimed-theirs.trashinfo", theirs,
         [&](const std::string& name, const struct stat& st) {
             return booking(name, st, mine, 'c');
         },
         false},
        {"whole-now-empty.trashinfo", "",
         [&](const std::string& name, const struct stat& st) { return booking(name, st, mine); },
         false},
        {"by-change.trashinfo", mine,
         [](const std::string& name, const struct stat& st) {
             return fmt::format("{}/{}/{}/{}/{}", name, st.st_dev, st.st_ino, st.st_ctim.tv_sec,
                                st.st_ctim.tv_nsec);
         },
         false},
        {"unnamed.trashinfo", mine,
         [](const std::string& name, const struct stat& st) {
             return fmt::format("{}/{}/{}", name, st.st_dev, st.st_ino);
         },
         false},
    };
    int list = 0;
    for (const Case& c : cases) {
        dir.write(std::string("Trash/info/") + c.record, c.says);
        const struct stat st = status_of(trash / "info" / c.record);
        dead_list(trash, fmt::format(".vantorel-bookings-9-{}", list++), c.booked(c.record, st));
    }
    // The booking of another name names no file of this one, whatever its inode and text.
    dir.write("Trash/info/other-name.trashinfo", mine);
    dead_list(trash, ".vantorel-bookings-9-99",
              booking("renamed.trashinfo", status_of(trash / "info/other-name.trashinfo"), mine));

    tidy_trash(trash.string());
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(trash / "info" / c.record), !c.taken) << c.record;
    EXPECT_TRUE(fs::exists(trash / "info/other-name.trashinfo"));
    // The dead lists go once judged.
    EXPECT_TRUE(fs::is_empty(trash / ".vantorel-bookings"));
}

// A run that writes a record and is killed while a tidying is between reading the booking lists
// and listing the records: its list, read before it existed, is not taken away, so its record
// is judged by the next tidying rather than left a day without its entry.
TEST(TidyTrash, JudgesRecordsAgainstTheListsReadBeforeThem) {
    TempDir dir;
    const fs::path trash = dir.mkdir("Trash");
    dir.mkdir("Trash/files");
    dir.mkdir("Trash/info");
    set_tidy_seam_for_testing([&] {
        dir.write("Trash/info/late.trashinfo", "[Trash Info]\n");
        dead_list(
            trash, ".vantorel-bookings-5-1",
            booking("late.trashinfo", status_of(trash / "info/late.trashinfo"), "[Trash Info]\n"));
    });
    tidy_trash(trash.string());
    set_tidy_seam_for_testing({});
    EXPECT_TRUE(fs::exists(trash / ".vantorel-bookings/.vantorel-bookings-5-1"));
    EXPECT_TRUE(fs::exists(trash / "info/late.trashinfo"));

    tidy_trash(trash.string());
    EXPECT_FALSE(fs::exists(trash / "info/late.trashinfo"));
    EXPECT_TRUE(fs::is_empty(trash / ".vantorel-bookings"));
}

// A Stop reaches tidying: once it is set, tidying judges no more records and keeps the lists
// that booked them, so the next tidying takes what was left.
TEST(TidyTrash, AStopLeavesTheRestToTheNextTidying) {
    TempDir dir;
    const fs::path trash = dir.mkdir("Trash");
    dir.mkdir("Trash/files");
    const std::string text = "[Trash Info]\n";
    dir.write("Trash/info/left.trashinfo", text);
    dead_list(trash, ".vantorel-bookings-6-1",
              booking("left.trashinfo", status_of(trash / "info/left.trashinfo"), text));
    std::atomic<bool> stop{false};
    // Set while tidying is under way, after it read the lists.
    set_tidy_seam_for_testing([&] { stop = true; });
    tidy_trash(trash.string(), &stop);
    set_tidy_seam_for_testing({});
    EXPECT_TRUE(fs::exists(trash / "info/left.trashinfo"));
    EXPECT_TRUE(fs::exists(trash / ".vantorel-bookings/.vantorel-bookings-6-1"));

    tidy_trash(trash.string());
    EXPECT_FALSE(fs::exists(trash / "info/left.trashinfo"));
    EXPECT_TRUE(fs::is_empty(trash / ".vantorel-bookings"));
}

/// Runs the test `filter` in a fresh process that moves `dir`/item.txt (written here) into the
/// Trash `dir`/data/Trash and is killed on the way.
vantorel::testing::ChildRun killed_move(TempDir& dir, std::string_view filter) {
    dir.write("item.txt", "mine");
    auto run = vantorel::testing::rerun_self(
        {}, filter,
        {{"FIXTURE", dir.str()}, {"HOME", dir.str()}, {"XDG_DATA_HOME", dir.str() + "/data"}});
    EXPECT_EQ(run.status, -1) << run.output;
    return run;
}

// A move killed after its record was written and before its item arrived.
TEST(MoveToTrashBookedInFreshProcess, KilledBeforeItsItemArrives) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the fresh process";
    auto move = prepare_trash_move(std::string(std::getenv("FIXTURE")) + "/item.txt");
    ASSERT_TRUE(move) << move.error();
    ::kill(::getpid(), SIGKILL);
}

// Its record, booked by its file and what it says before it had its name, is taken by the next
// tidying.
TEST(TidyTrash, TakesTheRecordOfAMoveKilledBeforeItsItemArrived) {
    TempDir dir;
    const fs::path trash = dir / "data/Trash";
    const auto run = killed_move(dir, "MoveToTrashBookedInFreshProcess.*");
    ASSERT_TRUE(fs::exists(trash / "info/item.txt.trashinfo")) << run.output;
    EXPECT_EQ(read_file(dir / "item.txt"), "mine");

    tidy_trash(trash.string());
    EXPECT_TRUE(fs::is_empty(trash / "info"));
    EXPECT_TRUE(fs::is_empty(trash / ".vantorel-bookings"));
}

}  // namespace
}  // namespace vantorel::platform

namespace vantorel::platform {
namespace {

// A move that is a link and an unlink (a file system whose rename cannot refuse a taken name,
// as NTFS), killed between the two.
TEST(MoveToTrashLinkedInFreshProcess, KilledBetweenTheLinkAndTheUnlink) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the fresh process";
    RenameSeams seams;
    seams.refuse_exclusive_rename = true;
    seams.at = [](RenameMoment moment, int, const char*) {
        if (moment == RenameMoment::AfterLink) ::kill(::getpid(), SIGKILL);
    };
    set_rename_seams_for_testing(seams);
    const auto moved = move_to_trash(std::string(std::getenv("FIXTURE")) + "/item.txt");
    ADD_FAILURE() << "the move was not stopped: " << (moved ? *moved : moved.error());
}

// The file is left with two names, at its place and in the Trash; the next tidying finishes the
// move: the old name goes, the entry and its record stay.
TEST(TidyTrash, FinishesAMoveKilledBetweenItsLinkAndItsUnlink) {
    TempDir dir;
    const fs::path trash = dir / "data/Trash";
    const auto run = killed_move(dir, "MoveToTrashLinkedInFreshProcess.*");
    ASSERT_TRUE(fs::exists(trash / "files/item.txt")) << run.output;
    ASSERT_TRUE(fs::exists(dir / "item.txt"));
    ASSERT_EQ(status_of(dir / "item.txt").st_ino, status_of(trash / "files/item.txt").st_ino);

    tidy_trash(trash.string());
    EXPECT_FALSE(fs::exists(dir / "item.txt"));
    EXPECT_EQ(read_file(trash / "files/item.txt"), "mine");
    EXPECT_EQ(status_of(trash / "files/item.txt").st_nlink, 1u);
    EXPECT_TRUE(fs::exists(trash / "info/item.txt.trashinfo"));
    EXPECT_TRUE(fs::is_empty(trash / ".vantorel-bookings"));

    // A second name of a trashed file that its own move did not leave is not touched.
    dir.write("other.txt", "theirs");
    fs::create_hard_link(dir / "other.txt", trash / "files/other.txt");
    dir.write("data/Trash/info/other.txt.trashinfo",
              fmt::format("[Trash Info]\nPath={}/other.txt\n", dir.str()));
    tidy_trash(trash.string());
    EXPECT_EQ(read_file(dir / "other.txt"), "theirs");
}

}  // namespace
}  // namespace vantorel::platform
