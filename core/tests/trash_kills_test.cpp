// Moves into the Trash and emptyings killed at every step, on the test's own file system and on
// NTFS (ntfs-3g moves a file's change time when it is closed): the next tidying or emptying
// leaves no record of ours without its entry, and no entry under two names, while another
// tool's fresh record (its item not yet moved in) stays.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"
#include "platform/durable.h"
#include "platform/trash.h"
#include "support/files.h"
#include "support/rerun.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/trash_fixture.h"

namespace vantorel::platform {
namespace {

namespace fs = std::filesystem;
using vantorel::testing::read_file;
using vantorel::testing::ScopedEnv;

/// Where a run is killed.
struct KillCase {
    const char* label;
    /// KILL_AT of the child.
    const char* at;
};
const std::vector<KillCase> kKills{
    {"a move, its record whole and not yet named", "before-name"},
    {"a move, its record claimed under its name and not yet written (as on exFAT)", "claimed"},
    {"a move, its record just named", "named"},
    {"a move, between the item's link into the Trash and the unlink of its old name", "link"},
    {"an emptying, between an entry's delete and its record's removal", "emptying"},
    {"an emptying, after a record it could not remove (another process held it)", "emptying-held"},
};

/// Empties the Trash `trash` as Empty Trash does: every entry of its files/ deleted, then the
/// Trash tidied.
void empty_trash(const fs::path& trash) {
    (void)vantorel::testing::delete_trash_entries(trash);
    tidy_trash(trash.string());
}

// The child: moves ROOT/item.txt into the Trash ROOT/data/Trash, or empties that Trash, and is
// killed at KILL_AT.
TEST(TrashKillInFreshProcess, IsKilledWhereTold) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the fresh process";
    const fs::path root = std::getenv("FIXTURE");
    const std::string at = std::getenv("KILL_AT");
    const auto die = [] { ::kill(::getpid(), SIGKILL); };
    int deleted = 0;
    int before_naming = 0;
    set_trash_seam_for_testing([&](TrashMoment moment) {
        // A record is first written under a temporary name; where that name cannot be given
        // without replacing, the record is claimed under its own name, the second time here.
        const int before_name = at == "before-name" ? 1 : at == "claimed" ? 2 : 0;
        if ((moment == TrashMoment::RecordBeforeName && ++before_naming == before_name) ||
            (at == "named" && moment == TrashMoment::RecordNamed) ||
            (at.starts_with("emptying") && moment == TrashMoment::EntryDeleted && ++deleted == 2))
            die();
    });
    RenameSeams seams;
    if (at == "claimed") seams = RenameSeams{true, true, true, {}};
    if (at == "link") {
        seams.refuse_exclusive_rename = true;
        seams.at = [&](RenameMoment moment, int, const char* name) {
            if (moment == RenameMoment::AfterLink && std::string_view(name) == "item.txt") die();
        };
    }
    set_rename_seams_for_testing(seams);
    if (at.starts_with("emptying")) {
        empty_trash(root / "data/Trash");
    } else {
        const auto moved = move_to_trash((root / "item.txt").string());
        ADD_FAILURE() << (moved ? *moved : moved.error());
    }
    ADD_FAILURE() << "the run was not stopped";
}

/// Writes `bytes` to `path`, made anew.
void write(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

/// Every record of the Trash of `root` has its entry, no entry is a file with a second name,
/// and another tool's fresh record stays.
void expect_sound(const fs::path& root, const std::string& label) {
    const fs::path trash = root / "data/Trash";
    constexpr std::string_view kSuffix = ".trashinfo";
    for (const auto& record : fs::directory_iterator(trash / "info")) {
        const std::string name = record.path().filename().string();
        if (!name.ends_with(kSuffix) || name == "theirs.txt.trashinfo") continue;
        EXPECT_TRUE(fs::exists(
            fs::symlink_status(trash / "files" / name.substr(0, name.size() - kSuffix.size()))))
            << label << ": " << name << " is left without its entry";
    }
    for (const auto& entry : fs::directory_iterator(trash / "files")) {
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode) && st.st_nlink > 1)
            << label << ": " << entry.path().filename() << " has a second name";
    }
    EXPECT_TRUE(fs::exists(trash / "info/theirs.txt.trashinfo")) << label;
    if (fs::exists(root / "item.txt")) {
        EXPECT_EQ(read_file(root / "item.txt"), "mine") << label;
    }
}

/// Runs the kill table in `root` (a folder of the file system under test): each kill, then
/// tidying and emptying, or emptying alone.
void run_kill_table(const fs::path& root) {
    ScopedEnv home("HOME", root.string());
    ScopedEnv data("XDG_DATA_HOME", (root / "data").string());
    const fs::path trash = root / "data/Trash";
    for (const KillCase& kill : kKills) {
        for (const bool tidy_first : {true, false}) {
            const std::string label = fmt::format("{}; then {}", kill.label,
                                                  tidy_first ? "tidied and emptied" : "emptied");
            fs::remove_all(root / "data");
            fs::create_directories(trash / "files");
            fs::create_directories(trash / "info");
            write(root / "item.txt", "mine");
            for (int i = 0; i < 3; ++i) {
                write(trash / fmt::format("files/e{}", i), "x");
                write(trash / fmt::format("info/e{}.trashinfo", i),
                      trash_info_text(fmt::format("/w/e{}", i), 1700000000));
            }
            // Another tool's move under way: its record written, its item not yet moved in.
            write(trash / "info/theirs.txt.trashinfo",
                  trash_info_text((root / "theirs.txt").string(), 1700000000));
            // Held by another process while the emptying deletes its entry: the emptying cannot
            // remove it then.
            std::optional<UniqueFd> held;
            if (std::string_view(kill.at) == "emptying-held") {
                held.emplace(::open((trash / "info/e0.trashinfo").c_str(), O_RDONLY | O_CLOEXEC));
                ASSERT_EQ(::flock(held->get(), LOCK_EX), 0);
            }
            const auto run =
                vantorel::testing::rerun_self({}, "TrashKillInFreshProcess.*",
                                              {{"FIXTURE", root.string()},
                                               {"KILL_AT", kill.at},
                                               {"HOME", root.string()},
                                               {"XDG_DATA_HOME", (root / "data").string()}});
            ASSERT_EQ(run.status, -1) << label << ": " << run.output;
            held.reset();
            if (tidy_first) {
                tidy_trash(trash.string());
                expect_sound(root, label + " (tidied)");
                // The item is in one place: where it was, or in the Trash.
                EXPECT_NE(fs::exists(root / "item.txt"), fs::exists(trash / "files/item.txt"))
                    << label;
            }
            empty_trash(trash);
            expect_sound(root, label);
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(trash / "info"))
                left.push_back(entry.path().filename().string());
            EXPECT_EQ(left, std::vector<std::string>{"theirs.txt.trashinfo"}) << label;
            EXPECT_TRUE(fs::is_empty(trash / "files")) << label;
        }
    }
}

TEST(TrashKills, NoRecordWithoutItsEntryNorEntryUnderTwoNames) {
    vantorel::testing::TempDir dir;
    run_kill_table(fs::path(dir.str()));
}

/// Runs `command` through the shell; true when it succeeded.
bool ran(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The same table on an NTFS volume mounted through ntfs-3g.
TEST(TrashKillsInMountNamespace, OnNtfs) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    const fs::path base = std::getenv("FIXTURE");
    const fs::path image = base / "ntfs.img";
    const fs::path volume = base / "ntfs";
    fs::create_directories(volume);
    { std::ofstream(image).close(); }
    fs::resize_file(image, 64u << 20);
    if (!ran(fmt::format("mkfs.ntfs -F -f -q {}", image.string())))
        GTEST_SKIP() << "cannot make an NTFS image here";
    const std::string device = [&] {
        FILE* out =
            ::popen(fmt::format("losetup -f --show {} 2>/dev/null", image.string()).c_str(), "r");
        if (out == nullptr) return std::string();
        char line[256] = {};
        const bool read = std::fgets(line, sizeof line, out) != nullptr;
        ::pclose(out);
        std::string text = read ? line : "";
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }();
    if (device.empty()) GTEST_SKIP() << "no loop device here";
    if (!ran(fmt::format("ntfs-3g {} {}", device, volume.string()))) {
        (void)ran("losetup -d " + device);
        GTEST_SKIP() << "cannot mount NTFS through ntfs-3g here";
    }
    // Unmounted however the table ends: the ntfs-3g process would otherwise outlive the test.
    struct Unmount {
        std::function<void()> run;
        ~Unmount() { run(); }
    } unmount{[&] {
        (void)ran("umount " + volume.string());
        (void)ran("losetup -d " + device);
    }};
    run_kill_table(volume);
}

TEST(TrashKills, OnNtfs) {
    const auto wrapper = vantorel::testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    vantorel::testing::TempDir dir;
    const auto run = vantorel::testing::rerun_self(wrapper, "TrashKillsInMountNamespace.*",
                                                   {{"FIXTURE", dir.str()}});
    EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << run.output;
    if (run.skipped()) GTEST_SKIP() << "cannot mount NTFS here";
}

}  // namespace
}  // namespace vantorel::platform
