#include "platform/trash.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "base/hash.h"
#include "base/text.h"
#include "platform/durable.h"
#include "support/files.h"
#include "support/overlay.h"
#include "support/rerun.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vantorel::platform {
namespace {

namespace fs = std::filesystem;
using vantorel::testing::read_file;
using vantorel::testing::ScopedEnv;
using vantorel::testing::TempDir;

// Names at the length limit, in characters of two, three and four bytes: the Trash keeps
// whole characters and leaves room for ".trashinfo" and a running number.
TEST(MoveToTrash, LongNamesAreCutOnACharacterBoundary) {
    TempDir dir;
    ScopedEnv home("HOME", (dir / "home").string());
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    dir.mkdir("home");
    constexpr std::string_view kInfo = ".trashinfo";
    for (const std::string_view character : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
        std::string name;
        while (name.size() + character.size() <= NAME_MAX) name += character;
        std::vector<std::string> entries;
        for (const char* folder : {"one", "two"}) {
            const auto item = dir.write(std::string(folder) + "/" + name, folder);
            auto moved = move_to_trash(item.string());
            ASSERT_TRUE(moved) << moved.error();
            entries.push_back(fs::path(*moved).filename().string());
        }
        ASSERT_NE(entries[0], entries[1]);
        for (const auto& entry : entries) {
            EXPECT_TRUE(is_valid_utf8(entry)) << lossy_utf8(entry);
            EXPECT_LE(entry.size() + kInfo.size(), std::size_t{NAME_MAX});
            const auto cut = entry.substr(0, entry.find_last_not_of(".0123456789") + 1);
            EXPECT_TRUE(name.starts_with(cut)) << lossy_utf8(entry);
            EXPECT_TRUE(read_file(dir / "data/Trash/info" / (entry + std::string(kInfo)))
                            .starts_with("[Trash Info]\nPath="));
        }
        EXPECT_EQ(read_file(dir / "data/Trash/files" / entries[1]), "two");
    }
}

/// Sets the modification time of `path` `days` days back.
void age(const fs::path& path, int days) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
}

/// A booking list in the Trash's folder of lists, as a move of this program writes it: each
/// record by name, by its file and by what it says. Held (locked) by the returned descriptor
/// when `held`.
UniqueFd booking_list(const fs::path& trash, std::string_view name,
                      const std::vector<std::string>& records, bool held) {
    fs::create_directories(trash / ".vantorel-bookings");
    std::string text;
    for (const auto& record : records) {
        struct stat st {};
        EXPECT_EQ(::stat((trash / "info" / record).c_str(), &st), 0) << record;
        const std::string says = read_file(trash / "info" / record);
        text += fmt::format("{}/{}/{}/{}/w{:x}", record, st.st_dev, st.st_ino, says.size(),
                            fnv1a_64(says));
        text.push_back('\0');
    }
    const fs::path list = trash / ".vantorel-bookings" / name;
    { std::ofstream(list, std::ios::binary) << text; }
    UniqueFd fd(::open(list.c_str(), O_RDONLY | O_CLOEXEC));
    if (held) {
        EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
    }
    return held ? std::move(fd) : UniqueFd();
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Tidying after the Trash was emptied: the size cache loses the lines of entries that are gone,
// and a pipe where the cache or its temporary copy stands never holds the tidying.
TEST(TidyTrash, SizeCacheLinesOfGoneEntriesWithoutWaitingOnPipes) {
    TempDir dir;
    const fs::path trash = dir.mkdir("Trash");
    dir.write("Trash/files/kept.txt", "x");
    dir.write("Trash/info/kept.txt.trashinfo", "[Trash Info]\n");
    dir.write("Trash/info/gone.txt.trashinfo", "[Trash Info]\n");
    age(trash / "info/gone.txt.trashinfo", 2);
    const fs::path cache = trash / "directorysizes";
    const fs::path temp = trash / "directorysizes.tmp";

    // The cache itself a pipe: left as it is.
    ASSERT_EQ(::mkfifo(cache.c_str(), 0644), 0);
    EXPECT_FALSE(testing::stuck_on_pipes({cache}, [&] { tidy_trash(trash.string()); }));
    EXPECT_TRUE(fs::is_fifo(cache));
    EXPECT_FALSE(fs::exists(trash / "info/gone.txt.trashinfo"));
    EXPECT_TRUE(fs::exists(trash / "info/kept.txt.trashinfo"));

    // A real cache, with a pipe at its temporary name.
    fs::remove(cache);
    dir.write("Trash/directorysizes", "4096 1700000000 kept%20dir\n8192 1700000001 gone\n");
    dir.mkdir("Trash/files/kept dir");
    ASSERT_EQ(::mkfifo(temp.c_str(), 0644), 0);
    EXPECT_FALSE(testing::stuck_on_pipes({temp}, [&] { tidy_trash(trash.string()); }));
    EXPECT_EQ(read_file(cache), "4096 1700000000 kept%20dir\n");
    EXPECT_FALSE(fs::exists(temp));
}

// Tidying drops a record whose entry is gone only when this program's own move booked it and
// that move's process is gone, or when it is over a day old; a record a move under way booked
// (by its file, in a list held now) stays however old, as does a fresh record another tool wrote
// before moving its item in. A temporary record being written stays; one a killed writer left
// goes, as does the list of a process that is gone.
TEST(TidyTrash, DropsOnlyRecordsNobodyHoldsWhoseEntriesAreGone) {
    TempDir dir;
    const fs::path trash = dir.mkdir("Trash");
    dir.write("Trash/files/kept.txt", "x");
    dir.write("Trash/info/kept.txt.trashinfo", "[Trash Info]\n");
    age(trash / "info/kept.txt.trashinfo", 9);
    dir.write("Trash/info/days-old.txt.trashinfo", "[Trash Info]\n");
    age(trash / "info/days-old.txt.trashinfo", 3);
    dir.write("Trash/info/another-tool.txt.trashinfo", "[Trash Info]\n");
    dir.write("Trash/info/killed.txt.trashinfo", "");
    dir.write("Trash/info/booked.txt.trashinfo", "[Trash Info]\n");
    age(trash / "info/booked.txt.trashinfo", 3);
    dir.write("Trash/info/.vantorel-record-1-1", "[Trash");
    dir.write("Trash/info/.vantorel-record-1-2", "[Trash");
    UniqueFd writing(::open((trash / "info/.vantorel-record-1-2").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(writing.get(), LOCK_EX | LOCK_NB), 0);
    const UniqueFd live =
        booking_list(trash, ".vantorel-bookings-7-1", {"booked.txt.trashinfo"}, true);
    (void)booking_list(trash, ".vantorel-bookings-8-1", {"killed.txt.trashinfo"}, false);

    tidy_trash(trash.string());
    EXPECT_EQ(names_in(trash / "info"),
              (std::vector<std::string>{".vantorel-record-1-2", "another-tool.txt.trashinfo",
                                        "booked.txt.trashinfo", "kept.txt.trashinfo"}));
    EXPECT_EQ(names_in(trash / ".vantorel-bookings"),
              (std::vector<std::string>{".vantorel-bookings-7-1"}));

    // A booking list that cannot be read counts as booking anything: nothing goes.
    fs::create_directory(trash / ".vantorel-bookings/.vantorel-bookings-9-1");
    for (const char* name : {"another-tool.txt.trashinfo", "booked.txt.trashinfo"})
        age(trash / "info" / name, 3);
    tidy_trash(trash.string());
    EXPECT_TRUE(fs::exists(trash / "info/another-tool.txt.trashinfo"));
    EXPECT_TRUE(fs::exists(trash / "info/booked.txt.trashinfo"));
    fs::remove(trash / ".vantorel-bookings/.vantorel-bookings-9-1");
    tidy_trash(trash.string());
    EXPECT_FALSE(fs::exists(trash / "info/another-tool.txt.trashinfo"));
    EXPECT_TRUE(fs::exists(trash / "info/booked.txt.trashinfo"));

    // A booking is of the file: another record under the booked name is not booked by it. The
    // booked file is kept under another name meanwhile, so the new one cannot take its inode.
    fs::create_hard_link(trash / "info/booked.txt.trashinfo", dir / "booked-before");
    fs::remove(trash / "info/booked.txt.trashinfo");
    dir.write("Trash/info/booked.txt.trashinfo", "[Trash Info]\n");
    age(trash / "info/booked.txt.trashinfo", 3);
    tidy_trash(trash.string());
    EXPECT_FALSE(fs::exists(trash / "info/booked.txt.trashinfo"));
}

// Tidiers running beside a mover (as another job's move or Empty Trash would): every entry that
// arrived keeps its record, and a record another tool wrote before moving its item stays.
TEST(TidyTrash, BesideMovesNoLiveRecordIsLost) {
    TempDir dir;
    ScopedEnv home("HOME", dir.str());
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    const fs::path trash = dir / "data/Trash";
    constexpr int kItems = 300;
    std::atomic<bool> done{false};
    std::vector<std::string> failures;
    std::thread mover([&] {
        for (int i = 0; i < kItems; ++i) {
            // One name again and again: each move books the next free one.
            const auto item = dir.write(fmt::format("items/{}/note", i), "x");
            auto moved = move_to_trash(item.string());
            if (!moved) failures.push_back(moved.error());
            if (i % 3 == 0 && moved) fs::remove(*moved);
        }
        done = true;
    });
    std::vector<std::thread> tidiers;
    for (int t = 0; t < 2; ++t)
        tidiers.emplace_back([&] {
            while (!done) tidy_trash(trash.string());
        });
    // Another tool's move under way: its record first, its item after.
    fs::create_directories(trash / "info");
    dir.write("data/Trash/info/their.txt.trashinfo", "[Trash Info]\nPath=/their.txt\n");
    mover.join();
    for (auto& tidier : tidiers) tidier.join();
    EXPECT_TRUE(failures.empty()) << failures.front();
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(trash / "files")) {
        ++entries;
        const auto name = entry.path().filename().string();
        EXPECT_TRUE(fs::exists(trash / "info" / (name + ".trashinfo"))) << name;
    }
    EXPECT_EQ(entries, kItems - (kItems + 2) / 3);
    EXPECT_TRUE(fs::exists(trash / "info/their.txt.trashinfo"));
}

// The desktop's own Trash tools write their record first and move the item after: tidying and
// moving beside them, every entry they brought keeps its record, so they can still restore it.
TEST(TidyTrash, BesideTheDesktopsTrashToolsTheirRecordsStay) {
    const auto have = [](const char* tool) {
        return std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) == 0;
    };
    TempDir dir;
    ScopedEnv home("HOME", dir.str());
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    const fs::path trash = dir / "data/Trash";
    fs::create_directories(trash / "files");
    fs::create_directories(trash / "info");
    std::vector<std::pair<std::string, std::string>> tools;
    if (have("gio") && have("dbus-run-session"))
        tools.emplace_back("gio", "dbus-run-session -- gio trash --");
    if (have("trash-put")) tools.emplace_back("trash-put", "trash-put --");
    if (tools.empty()) GTEST_SKIP() << "neither gio nor trash-put is installed";
    constexpr int kTheirs = 150;
    for (const auto& [tool, command] : tools) {
        std::string line = "cd '" + dir.str() + "/" + tool + "' && " + command;
        for (int i = 0; i < kTheirs; ++i) {
            dir.write(fmt::format("{}/{}-{}", tool, tool, i), "theirs");
            line += fmt::format(" {}-{}", tool, i);
        }
        line += " >/dev/null 2>&1";
        std::atomic<bool> done{false};
        int status = -1;
        std::thread theirs([&] {
            status = std::system(line.c_str());
            done = true;
        });
        for (int i = 0; !done; ++i) {
            tidy_trash(trash.string());
            const auto mine = dir.write(fmt::format("mine/{}/{}", tool, i), "mine");
            EXPECT_TRUE(move_to_trash(mine.string()));
        }
        theirs.join();
        EXPECT_EQ(status, 0) << tool;
        tidy_trash(trash.string());
        int arrived = 0;
        for (const auto& entry : fs::directory_iterator(trash / "files")) {
            const auto name = entry.path().filename().string();
            arrived += name.starts_with(tool + "-");
            EXPECT_TRUE(fs::exists(trash / "info" / (name + ".trashinfo"))) << tool << ": " << name;
        }
        EXPECT_EQ(arrived, kTheirs) << tool;
    }
}

// As a user who may list files/ but not look inside it, no entry is known to be gone: every
// record stays, and so does every line of the size cache.
TEST(TidyTrashAsUser, RecordsStayWhileTheirEntriesCannotBeExamined) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const std::string trash = std::getenv("FIXTURE_TRASH");
    tidy_trash(trash);
    TrashEntryRecords records(trash);
    if (const auto record = records.note(trash + "/files/a")) records.forget(*record);
}

TEST(TidyTrash, RecordsStayWhileTheirEntriesCannotBeExamined) {
    TempDir dir;
    const fs::path trash = dir.mkdir("Trash");
    for (const char* name : {"a", "b", "c"}) {
        dir.write(fmt::format("Trash/files/{}", name), name);
        dir.write(fmt::format("Trash/info/{}.trashinfo", name), "[Trash Info]\n");
    }
    dir.write("Trash/directorysizes", "4096 1700000000 a\n");
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    // files/ may be listed, not searched.
    fs::permissions(trash / "files", fs::perms::owner_read);
    const auto run = vantorel::testing::rerun_self(
        vantorel::testing::as_nobody(), "TidyTrashAsUser.*",
        {{"FIXTURE_TRASH", trash.string()}, {"HOME", dir.str()}, {"XDG_DATA_HOME", ""}});
    fs::permissions(trash / "files", fs::perms::owner_all);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
    for (const char* name : {"a", "b", "c"})
        EXPECT_TRUE(fs::exists(trash / "info" / fmt::format("{}.trashinfo", name))) << name;
    EXPECT_EQ(read_file(trash / "directorysizes"), "4096 1700000000 a\n");
}

// A move killed while it writes its record leaves no record at all, empty or partial: the
// record gets its name only once it is whole. (A file-size limit of 0 kills the process at
// its first write to a file.)
TEST(MoveToTrashInFreshProcess, KilledWhileWritingItsRecord) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the fresh process";
    // The parent tells a kill from a child that never ran by this mark.
    { std::ofstream(std::string(std::getenv("FIXTURE")) + "/started") << "started"; }
    const rlimit none{0, 0};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    auto moved = move_to_trash(std::string(std::getenv("FIXTURE")) + "/item.txt");
    ADD_FAILURE() << "the move went on past its record: " << (moved ? *moved : moved.error());
}

TEST(MoveToTrash, AKillWhileTheRecordIsWrittenLeavesNoRecord) {
    TempDir dir;
    dir.write("item.txt", "mine");
    dir.mkdir("data/Trash/files");
    dir.mkdir("data/Trash/info");
    const auto run = vantorel::testing::rerun_self(
        {}, "MoveToTrashInFreshProcess.*",
        {{"FIXTURE", dir.str()}, {"HOME", dir.str()}, {"XDG_DATA_HOME", dir.str() + "/data"}});
    // -1 is also what a child that never started gives: the mark says it ran.
    EXPECT_EQ(read_file(dir / "started"), "started") << run.output;
    EXPECT_EQ(run.status, -1) << run.output;
    EXPECT_EQ(read_file(dir / "item.txt"), "mine");
    EXPECT_TRUE(fs::is_empty(dir / "data/Trash/files"));
    EXPECT_TRUE(fs::is_empty(dir / "data/Trash/info"));
}

/// The names given to entries of `folder` (created or moved in) while `work` runs.
template <typename Work>
std::vector<std::string> names_given_in(const fs::path& folder, const Work& work) {
    const UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    EXPECT_TRUE(watch.valid());
    EXPECT_GE(::inotify_add_watch(watch.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    work();
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = ::read(watch.get(), buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0) names.emplace_back(event->name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return names;
}

// An entry of files/ that has no record (left by another tool or a crash) keeps its name, and
// no record is ever linked under that name, not even for a moment: a move killed right after
// linking it would leave the entry with a record saying it is the item, and a restore would put
// the wrong file back.
TEST(MoveToTrash, NeverLinksARecordOnAnEntryWithoutOne) {
    TempDir dir;
    ScopedEnv home("HOME", dir.str());
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    dir.write("data/Trash/files/report.txt", "another tool's");
    dir.mkdir("data/Trash/info");
    const auto item = dir.write("w/report.txt", "mine");
    std::expected<std::string, std::string> moved;
    const auto given =
        names_given_in(dir / "data/Trash/info", [&] { moved = move_to_trash(item.string()); });
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(fs::path(*moved).filename(), "report.txt.2");
    EXPECT_EQ(std::count(given.begin(), given.end(), "report.txt.trashinfo"), 0);
    EXPECT_FALSE(fs::exists(dir / "data/Trash/info/report.txt.trashinfo"));
    EXPECT_EQ(read_file(dir / "data/Trash/files/report.txt"), "another tool's");
}

// A Trash whose files/ or info/ is a link takes nothing, and says why in the words the
// measuring and emptying use.
TEST(MoveToTrash, ATrashWithALinkedFolderSaysSo) {
    for (const char* linked : {"files", "info"}) {
        TempDir dir;
        ScopedEnv home("HOME", dir.str());
        ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
        const auto item = dir.write("item.txt", "mine");
        dir.mkdir("data/Trash/files");
        dir.mkdir("data/Trash/info");
        dir.mkdir("elsewhere");
        const fs::path link = dir / "data/Trash" / linked;
        fs::remove(link);
        fs::create_directory_symlink(dir / "elsewhere", link);
        const auto moved = move_to_trash(item.string());
        ASSERT_FALSE(moved) << linked;
        EXPECT_EQ(moved.error(), item.string() + " could not be moved to the Trash: " +
                                     link.string() + " is a link, not the Trash's own folder")
            << linked;
        EXPECT_EQ(read_file(item), "mine");
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere")) << linked;
    }
}

TEST(MoveToTrashInMountNamespace, AVolumeTrashWithALinkedFolderSaysSo) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    const std::string volume = std::string(std::getenv("FIXTURE")) + "/volume";
    if (::mount("none", volume.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string own = volume + "/.Trash-" + std::to_string(::getuid());
    for (const char* linked : {"files", "info"}) {
        fs::remove_all(own);
        fs::create_directories(own + "/files");
        fs::create_directories(own + "/info");
        fs::create_directories(volume + "/elsewhere");
        const std::string link = own + "/" + linked;
        fs::remove(link);
        fs::create_directory_symlink(volume + "/elsewhere", link);
        const std::string item = volume + "/doc.txt";
        { std::ofstream(item) << "on the volume"; }
        const auto moved = move_to_trash(item);
        ASSERT_FALSE(moved) << linked;
        EXPECT_EQ(moved.error(), item + " could not be moved to the Trash: " + link +
                                     " is a link, not the Trash's own folder")
            << linked;
        EXPECT_EQ(read_file(item), "on the volume");
        EXPECT_TRUE(fs::is_empty(volume + "/elsewhere")) << linked;
    }
    ::umount(volume.c_str());
}

// What a killed move left in another volume's Trash (a temporary record, a booking list, a
// record whose entry never arrived) goes at the next move into that Trash, as in the home
// Trash; a record whose entry is there stays.
TEST(MoveToTrashInMountNamespace, AVolumeTrashIsTidiedAtTheNextMoveIntoIt) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    const std::string volume = std::string(std::getenv("FIXTURE")) + "/tidied";
    if (::mount("none", volume.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path own = volume + "/.Trash-" + std::to_string(::getuid());
    fs::create_directories(own / "files");
    fs::create_directories(own / "info");
    const auto write = [](const fs::path& path, std::string_view text) {
        std::ofstream(path) << text;
    };
    write(own / "files/kept.txt", "kept");
    write(own / "info/kept.txt.trashinfo", "[Trash Info]\nPath=kept.txt\n");
    write(own / "info/never-arrived.txt.trashinfo", "[Trash Info]\nPath=never-arrived.txt\n");
    write(own / "info/.vantorel-record-1-1", "[Trash");
    write(own / "info/.vantorel-bookings-1-1", std::string("never-arrived.txt.trashinfo\0", 28));
    const std::string item = volume + "/doc.txt";
    write(item, "on the volume");
    const auto moved = move_to_trash(item);
    ASSERT_TRUE(moved) << moved.error();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(own / "info"))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"doc.txt.trashinfo", "kept.txt.trashinfo"}));
    ::umount2(volume.c_str(), MNT_DETACH);
}

// A folder of an overlay's lower layer that the file system will not rename, on the same
// mount as its Trash: the failure says the file system refused, not that it lies on another
// volume.
TEST(MoveToTrashInMountNamespace, AFolderTheOverlayWillNotMoveSaysTheFileSystemRefused) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    const std::string base = std::string(std::getenv("FIXTURE")) + "/layers";
    if (!vantorel::testing::mount_overlay_with_lower_folder(base))
        GTEST_SKIP() << "cannot mount an overlay here";
    // The home Trash on the overlay itself.
    ScopedEnv data("XDG_DATA_HOME", base + "/merged/data");
    const std::string item = base + "/merged/old photos";
    const auto moved = move_to_trash(item);
    ASSERT_FALSE(moved) << *moved;
    EXPECT_EQ(moved.error(), item +
                                 " could not be moved to the Trash: the file system refused to "
                                 "move it into the Trash: Invalid cross-device link (os error "
                                 "18)");
    EXPECT_EQ(read_file(item + "/day.jpg"), "day");
    EXPECT_TRUE(fs::is_empty(base + "/merged/data/Trash/info"));
    vantorel::testing::unmount_overlay(base);
}

// A volume's Trash lies at its mount point, found by the mount, never at a folder inside it: a
// folder bound at a second place is a mount of its own, with its Trash at that place.
TEST(MoveToTrashInMountNamespace, AVolumeTrashLiesAtItsMountPoint) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    const std::string volume = std::string(std::getenv("FIXTURE")) + "/points";
    if (::mount("none", volume.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    fs::create_directories(volume + "/inner/deep");
    fs::create_directories(volume + "/bound");
    ASSERT_EQ(::mount((volume + "/inner").c_str(), (volume + "/bound").c_str(), nullptr, MS_BIND,
                      nullptr),
              0);
    const std::string own = ".Trash-" + std::to_string(::getuid());
    { std::ofstream(volume + "/inner/deep/here.txt") << "here"; }
    { std::ofstream(volume + "/inner/deep/there.txt") << "there"; }
    const auto bound = move_to_trash(volume + "/bound/deep/there.txt");
    ASSERT_TRUE(bound) << bound.error();
    EXPECT_EQ(*bound, volume + "/bound/" + own + "/files/there.txt");
    EXPECT_NE(read_file(volume + "/bound/" + own + "/info/there.txt.trashinfo")
                  .find("\nPath=deep/there.txt\n"),
              std::string::npos);
    const auto inner = move_to_trash(volume + "/inner/deep/here.txt");
    ASSERT_TRUE(inner) << inner.error();
    EXPECT_EQ(*inner, volume + "/" + own + "/files/here.txt");
    EXPECT_FALSE(fs::exists(volume + "/inner/deep/" + own));
    ::umount2((volume + "/bound").c_str(), MNT_DETACH);
    ::umount2(volume.c_str(), MNT_DETACH);
}

/// Runs `command` through the shell; true when it succeeded.
bool ran(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// An item in a btrfs subvolume lies on its mount, whose Trash (the home Trash, or the one at
// the mount point) cannot take it: the move fails saying so, and no Trash is made inside the
// subvolume, where no tool would list it.
TEST(MoveToTrashInMountNamespace, AnItemInASubvolumeFailsSayingSo) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    const std::string base = std::getenv("FIXTURE");
    const std::string image = base + "/btrfs.img";
    const std::string volume = base + "/btrfs";
    { std::ofstream(image).close(); }
    fs::resize_file(image, 128u << 20);
    if (!ran("mkfs.btrfs -q " + image)) GTEST_SKIP() << "cannot make a btrfs image here";
    if (!ran(fmt::format("mount -o loop -t btrfs {} {}", image, volume)))
        GTEST_SKIP() << "cannot mount a btrfs image here";
    ASSERT_TRUE(ran(fmt::format("btrfs subvolume create {}/sub", volume)));
    const std::string own = ".Trash-" + std::to_string(::getuid());
    for (const bool home_there : {false, true}) {
        const std::string label = home_there ? "home Trash on the volume" : "volume Trash";
        ScopedEnv data("XDG_DATA_HOME",
                       home_there ? std::optional<std::string>(volume + "/data") : std::nullopt);
        const std::string item = volume + "/sub/report.txt";
        { std::ofstream(item) << "in the subvolume"; }
        const auto moved = move_to_trash(item);
        ASSERT_FALSE(moved) << label << ": " << *moved;
        EXPECT_EQ(moved.error(), item +
                                     " could not be moved to the Trash: it lies in a subvolume "
                                     "apart from its volume's Trash, which cannot take it: "
                                     "Invalid cross-device link (os error 18)")
            << label;
        EXPECT_EQ(read_file(item), "in the subvolume") << label;
        EXPECT_FALSE(fs::exists(volume + "/sub/" + own)) << label;
        const std::string trash = home_there ? volume + "/data/Trash" : volume + "/" + own;
        EXPECT_TRUE(fs::is_empty(trash + "/info")) << label;
    }
    ::umount2(volume.c_str(), MNT_DETACH);
}

/// While it lives, the file system is taken to be one like exFAT: no rename that refuses a
/// taken name, no hard links, no files without a name; `at` is called at each moment between a
/// look at a name and the rename onto it.
struct LikeExfat {
    explicit LikeExfat(std::function<void(RenameMoment, int, const char*)> at = {}) {
        set_rename_seams_for_testing(RenameSeams{true, true, true, std::move(at)});
    }
    ~LikeExfat() { set_rename_seams_for_testing({}); }
    LikeExfat(const LikeExfat&) = delete;
    LikeExfat& operator=(const LikeExfat&) = delete;
};

/// A writer that keeps the freedesktop.org rules, as the desktop's Trash tools do: it claims the
/// first free name (NAME, NAME.2, ...) by creating its record there exclusively, with `item`'s
/// path in it. The name claimed.
std::string claim_as_another_tool(const fs::path& trash, const std::string& name,
                                  const fs::path& item) {
    for (int n = 1; n < 100; ++n) {
        const std::string candidate = n == 1 ? name : fmt::format("{}.{}", name, n);
        const UniqueFd record(::open((trash / "info" / (candidate + ".trashinfo")).c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!record.valid()) continue;
        const std::string text = trash_info_text(item.string(), 1700000000);
        EXPECT_EQ(::write(record.get(), text.data(), text.size()), std::ssize(text));
        return candidate;
    }
    ADD_FAILURE() << "no free name for " << name;
    return name;
}

/// Each entry of the Trash's files/ has its own record, naming where that entry came from, and
/// every record has its entry. `origins`: what each item holds ("mine", "theirs"), and its path.
void expect_every_entry_with_its_own_record(const fs::path& trash,
                                            const std::map<std::string, fs::path>& origins,
                                            const std::string& label) {
    std::set<std::string> seen;
    for (const auto& entry : fs::directory_iterator(trash / "files")) {
        const auto name = entry.path().filename().string();
        const std::string held =
            read_file(entry.is_directory() ? entry.path() / "inside" : entry.path());
        seen.insert(held);
        const auto origin = origins.find(held);
        ASSERT_NE(origin, origins.end()) << label << ": " << name << " holds " << held;
        const fs::path record = trash / "info" / (name + ".trashinfo");
        ASSERT_TRUE(fs::exists(record)) << label << ": " << name << " has no record";
        EXPECT_NE(
            read_file(record).find("\nPath=" + percent_encode_path(origin->second.string()) + "\n"),
            std::string::npos)
            << label << ": the record of " << name << " is another's: " << read_file(record);
    }
    EXPECT_EQ(seen.size(), origins.size()) << label << ": an item was lost";
    for (const auto& record : fs::directory_iterator(trash / "info")) {
        const auto name = record.path().filename().string();
        EXPECT_TRUE(
            fs::exists(fs::symlink_status(trash / "files" / name.substr(0, name.size() - 10))))
            << label << ": " << name << " has no entry";
    }
}

// The second mover of the table: a process of this program's own, on the same kind of file
// system.
TEST(SecondMoverInFreshProcess, MovesItsItem) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the fresh process";
    const LikeExfat exfat;
    const auto moved = move_to_trash(std::getenv("FIXTURE_ITEM"));
    ASSERT_TRUE(moved) << moved.error();
}

// Where the file system offers no way to refuse a taken name in one step (exFAT, FAT), another
// writer may take the name between the look at it and the rename: the desktop's own tool, or a
// second process of ours. Whoever created a record owns its name, and an item goes only under a
// name whose record its move created: nothing is replaced, and every item arrives with its own
// record.
TEST(MoveToTrash, WithoutWaysToRefuseATakenNameEveryItemKeepsItsOwnRecord) {
    enum class Other { ToolAtOnce, ToolAfterUs, SecondProcess };
    const std::vector<std::pair<const char*, Other>> others{
        {"the desktop's tool, moving its item at once", Other::ToolAtOnce},
        {"the desktop's tool, moving its item after ours", Other::ToolAfterUs},
        {"a second process of ours", Other::SecondProcess}};
    for (const auto& [who, other] : others) {
        for (const bool folder : {false, true}) {
            const std::string label = fmt::format("{}, {}", who, folder ? "a folder" : "a file");
            TempDir dir;
            ScopedEnv home("HOME", dir.str());
            ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
            const fs::path trash = dir / "data/Trash";
            dir.mkdir("data/Trash/files");
            dir.mkdir("data/Trash/info");
            const auto item = [&](const char* owner) {
                if (folder)
                    return dir.write(fmt::format("{}/Thumbs.db/inside", owner), owner)
                        .parent_path();
                return dir.write(fmt::format("{}/Thumbs.db", owner), owner);
            };
            const fs::path mine = item("mine");
            const fs::path theirs = item("theirs");
            std::string claimed;
            bool acted = false;
            const LikeExfat exfat([&](RenameMoment moment, int, const char*) {
                if (moment != RenameMoment::BeforePlainRename || acted) return;
                acted = true;
                if (other == Other::SecondProcess) {
                    const auto run = vantorel::testing::rerun_self(
                        {}, "SecondMoverInFreshProcess.*", {{"FIXTURE_ITEM", theirs.string()}});
                    EXPECT_EQ(run.status, 0) << label << run.output;
                    return;
                }
                claimed = claim_as_another_tool(trash, "Thumbs.db", theirs);
                if (other == Other::ToolAtOnce)
                    (void)::rename(theirs.c_str(), (trash / "files" / claimed).c_str());
            });
            const auto moved = move_to_trash(mine.string());
            ASSERT_TRUE(moved) << label << ": " << moved.error();
            EXPECT_TRUE(acted) << label;
            if (other == Other::ToolAfterUs)
                (void)::rename(theirs.c_str(), (trash / "files" / claimed).c_str());
            EXPECT_FALSE(fs::exists(fs::symlink_status(theirs))) << label;
            expect_every_entry_with_its_own_record(trash, {{"mine", mine}, {"theirs", theirs}},
                                                   label);
        }
    }
}

// Many items of one name, in one call or one call each: each takes the next free name after
// the last one given, so thousands of them do not try every earlier name for each. Once the
// Trash was emptied, names are given from the first again.
TEST(MoveToTrash, ItemsOfOneNameTakeTheNextNames) {
    for (const bool one_call : {true, false}) {
        SCOPED_TRACE(one_call ? "one call" : "one call each");
        TempDir dir;
        ScopedEnv home("HOME", dir.str());
        ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
        const fs::path files = dir / "data/Trash/files";
        dir.write("data/Trash/files/Thumbs.db", "earlier");
        dir.write("data/Trash/info/Thumbs.db.trashinfo", "[Trash Info]\n");
        TrashCall shared;
        const auto moved_name = [&](const std::string& folder) {
            const auto item = dir.write(fmt::format("items/{}/Thumbs.db", folder), "x");
            TrashCall own;
            const auto moved = move_to_trash(item.string(), one_call ? &shared : &own);
            EXPECT_TRUE(moved) << moved.error();
            return moved ? fs::path(*moved).filename().string() : std::string();
        };
        std::vector<std::string> names;
        for (int i = 0; i < 4; ++i) names.push_back(moved_name(std::to_string(i)));
        EXPECT_EQ(names, (std::vector<std::string>{"Thumbs.db.2", "Thumbs.db.3", "Thumbs.db.4",
                                                   "Thumbs.db.5"}));
        // The search goes on from the last name given: a name freed meanwhile is not gone back
        // to.
        fs::remove(files / "Thumbs.db.3");
        fs::remove(dir / "data/Trash/info/Thumbs.db.3.trashinfo");
        EXPECT_EQ(moved_name("last"), "Thumbs.db.6");

        // Emptied as Empty Trash does: every entry with its record.
        for (const char* folder : {"files", "info"}) {
            fs::remove_all(dir / "data/Trash" / folder);
            fs::create_directory(dir / "data/Trash" / folder);
        }
        tidy_trash((dir / "data/Trash").string());
        EXPECT_EQ(moved_name("after-emptying"), "Thumbs.db");
    }
}

// Emptying killed after it deleted an entry and before it removed that entry's record.
TEST(EmptyTrashInFreshProcess, KilledBetweenADeleteAndItsRecord) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the fresh process";
    const std::string trash = std::getenv("FIXTURE_TRASH");
    TrashEntryRecords records(trash);
    for (const char* name : {"a", "b"}) {
        const std::string entry = trash + "/files/" + name;
        const auto record = records.note(entry);
        ASSERT_TRUE(record) << name;
        ASSERT_EQ(::unlink(entry.c_str()), 0) << name;
        if (std::string_view(name) == "b") ::kill(::getpid(), SIGKILL);
        records.forget(*record);
    }
}

// A record whose entry an Empty Trash deleted just before it was killed is taken by the next
// tidying, as one booked by a move that was killed; a record another tool wrote just now,
// before moving its item in, stays.
TEST(TidyTrash, TakesTheRecordOfAnEntryAKilledEmptyingDeleted) {
    TempDir dir;
    const fs::path trash = fs::canonical(dir.mkdir("Trash"));
    for (const char* name : {"a", "b", "c"}) {
        dir.write(fmt::format("Trash/files/{}", name), name);
        dir.write(fmt::format("Trash/info/{}.trashinfo", name), "[Trash Info]\n");
    }
    dir.write("Trash/info/arriving.trashinfo", "[Trash Info]\n");
    const auto run = vantorel::testing::rerun_self({}, "EmptyTrashInFreshProcess.*",
                                                   {{"FIXTURE_TRASH", trash.string()}});
    EXPECT_EQ(run.status, -1) << run.output;
    ASSERT_FALSE(fs::exists(trash / "files/b")) << run.output;
    ASSERT_TRUE(fs::exists(trash / "info/b.trashinfo"));

    tidy_trash(trash.string());
    EXPECT_EQ(names_in(trash / "info"),
              (std::vector<std::string>{"arriving.trashinfo", "c.trashinfo"}));
    EXPECT_TRUE(fs::is_empty(trash / ".vantorel-bookings"));
}

// One removal of many items, one at a time, keeps one booking list in their Trash.
TEST(MoveToTrash, OneCallKeepsOneBookingListPerTrash) {
    TempDir dir;
    ScopedEnv home("HOME", dir.str());
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    dir.mkdir("data/Trash/.vantorel-bookings");
    std::vector<std::string> given;
    {
        TrashCall call;
        given = names_given_in(dir / "data/Trash/.vantorel-bookings", [&] {
            for (int i = 0; i < 200; ++i) {
                const auto item = dir.write(fmt::format("items/{}", i), "x");
                const auto moved = move_to_trash(item.string(), &call);
                ASSERT_TRUE(moved) << moved.error();
            }
        });
    }
    EXPECT_EQ(given.size(), 1u);
    // Taken away when the call ends.
    EXPECT_TRUE(fs::is_empty(dir / "data/Trash/.vantorel-bookings"));
}

TEST(MoveToTrash, AVolumeTrashWithALinkedFolderSaysSo) {
    const auto wrapper = vantorel::testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    TempDir dir;
    dir.mkdir("volume");
    dir.mkdir("tidied");
    dir.mkdir("layers");
    dir.mkdir("points");
    dir.mkdir("btrfs");
    dir.mkdir("home");
    const auto run = vantorel::testing::rerun_self(
        wrapper, "MoveToTrashInMountNamespace.*",
        {{"FIXTURE", dir.str()}, {"HOME", dir.str() + "/home"}, {"XDG_DATA_HOME", ""}});
    // A test that could not mount skips; that must not hide another's failure.
    EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << run.output;
    if (run.skipped()) GTEST_SKIP() << "cannot mount a tmpfs here";
    EXPECT_EQ(run.status, 0) << run.output;
}

}  // namespace
}  // namespace vantorel::platform

namespace vantorel::platform {
namespace {

TEST(TrashedItem, WhereAPathLiesInATrash) {
    const std::optional<std::string> home_trash = "/data/xdg/Trash";
    struct Case {
        const char* path;
        std::optional<TrashedItem> expected;
    };
    const std::vector<Case> cases{
        {"/data/xdg/Trash/files/a", TrashedItem{"/data/xdg/Trash", "a", true}},
        {"/data/xdg/Trash/files/a/b/c", TrashedItem{"/data/xdg/Trash", "a", false}},
        {"/mnt/usb/.Trash-1000/files/x", TrashedItem{"/mnt/usb/.Trash-1000", "x", true}},
        {"/mnt/usb/.Trash/0/files/x/y", TrashedItem{"/mnt/usb/.Trash/0", "x", false}},
        // A Trash kept inside a trashed folder is part of that entry.
        {"/data/xdg/Trash/files/usb/.Trash-1000/files/x",
         TrashedItem{"/data/xdg/Trash", "usb", false}},
        // The Trash's own folders, and places that only look like one.
        {"/data/xdg/Trash/files", std::nullopt},
        {"/data/xdg/Trash/info/a.trashinfo", std::nullopt},
        {"/data/xdg/Trash", std::nullopt},
        {"/home/me/.local/share/Trash/files/a", std::nullopt},
        {"/mnt/usb/.Trash/files/x", std::nullopt},
        {"/mnt/usb/.Trash-x/files/x", std::nullopt},
        {"/mnt/usb/files/x", std::nullopt},
        {"relative/.Trash-1000/files/x", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto found = trashed_item(c.path, home_trash);
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.path;
        if (!found) continue;
        EXPECT_EQ(found->trash, c.expected->trash) << c.path;
        EXPECT_EQ(found->entry_name, c.expected->entry_name) << c.path;
        EXPECT_EQ(found->is_entry, c.expected->is_entry) << c.path;
    }
    EXPECT_FALSE(trashed_item("/data/xdg/Trash/files/a", std::nullopt));
}

}  // namespace
}  // namespace vantorel::platform
