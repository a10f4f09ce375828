// Moving the user's own read-only folders to the Trash, as an unprivileged user: a folder
// moves into another only with the right to write in itself, into the Trash and back out.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/progress.h"
#include "base/removal.h"
#include "fsutil/guard.h"
#include "platform/trash.h"
#include "removal/remove.h"
#include "support/files.h"
#include "support/rerun.h"
#include "support/temp_dir.h"

namespace vantorel::removal {
namespace {

namespace fs = std::filesystem;
using vantorel::testing::read_file;
using vantorel::testing::TempDir;

/// One item: its folder's mode, the mode of the folder holding it, whose it is, and what
/// becomes of it.
struct Row {
    const char* name;
    mode_t item_mode;
    mode_t holder_mode;
    bool theirs;  // root's, not the user's
    bool moved;
};

// Every item holds "inside/file.txt" (0444), "inside/data.bin" and a closed folder
// "inside/closed" (000) holding more; its holder a "beside.txt" left alone.
const std::vector<Row> kRows{
    {"go-cache", 0555, 0755, false, true},
    {"closed500", 0500, 0755, false, true},
    {"closed000", 0000, 0755, false, true},
    // The holder refuses to give up its entries: nothing is lent, nothing changes.
    {"in-read-only-holder", 0555, 0555, false, false},
    // Another user's folder is never changed.
    {"root-owned", 0555, 0755, true, false},
};

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(MoveToTrashReadOnlyAsUser, TheUsersOwnFoldersGoWithTheirModes) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const std::string home = std::getenv("HOME");
    const std::string trash = home + "/.local/share/Trash";
    std::vector<RemovalItem> items;
    for (const Row& row : kRows)
        items.push_back({fmt::format("{}/{}/item", home, row.name), RemovalMethod::Trash});
    // A link to one of the user's read-only folders goes as a link; its target is not touched.
    items.push_back({home + "/link", RemovalMethod::Trash});
    const auto report = remove_items(items, fsutil::SafetyContext::current(),
                                     RemovalScope::UserChosen, ProgressHandle::silent());

    std::size_t removed = 0;
    std::size_t failed = 0;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const std::string holder = fmt::format("{}/{}", home, row.name);
        const std::string item = holder + "/item";
        EXPECT_EQ(mode_of(holder), row.holder_mode);
        EXPECT_EQ(read_file(holder + "/beside.txt"), "beside");
        if (row.moved) {
            ASSERT_LT(removed, report.removed.size());
            EXPECT_EQ(report.removed[removed++].path, item);
            EXPECT_FALSE(fs::exists(fs::symlink_status(item)));
            // At its place in the Trash with its own mode and the owner's write bit it was lent
            // (the desktop's tools need it to move it back out), its record naming where it was.
            const std::string entry = fmt::format("{}/files/{}", trash, "item") +
                                      (removed == 1 ? "" : fmt::format(".{}", removed));
            EXPECT_EQ(mode_of(entry), row.item_mode | S_IWUSR);
            ASSERT_EQ(::chmod(entry.c_str(), 0755), 0);
            EXPECT_EQ(read_file(entry + "/inside/file.txt"), "kept");
            // Its row counts all that went, also inside the folders the user could read only
            // once they were opened up for the look, each of which has its own mode back.
            EXPECT_EQ(mode_of(entry + "/inside/closed"), 0u);
            ASSERT_EQ(::chmod((entry + "/inside/closed").c_str(), 0700), 0);
            EXPECT_EQ(report.removed[removed - 1].bytes, vantorel::testing::du_bytes(entry));
            EXPECT_GT(report.removed[removed - 1].bytes, 300'000u);
            const std::string record = fmt::format("{}/info/{}.trashinfo", trash, last_name(entry));
            EXPECT_NE(read_file(record).find("\nPath=" + item + "\n"), std::string::npos);
        } else {
            ASSERT_LT(failed, report.failed.size());
            const FailedItem& row_failed = report.failed[failed++];
            EXPECT_EQ(row_failed.path, item);
            EXPECT_EQ(row_failed.kind, CommandErrorKind::PermissionDenied);
            EXPECT_NE(row_failed.message.find("Permission denied"), std::string::npos)
                << row_failed.message;
            // Left as it was, the folder opened up for the look with its mode back.
            EXPECT_EQ(mode_of(item), row.item_mode);
            EXPECT_EQ(mode_of(item + "/inside/closed"), 0u);
        }
    }
    EXPECT_EQ(report.removed.size(), removed + 1);
    EXPECT_EQ(report.failed.size(), failed);
    EXPECT_EQ(mode_of(home + "/target"), 0555u);
    // Every record has its entry: no record of a move that did not happen is left.
    std::size_t records = 0;
    for (const auto& entry : fs::directory_iterator(trash + "/info")) {
        if (entry.path().extension() != ".trashinfo") continue;
        ++records;
        EXPECT_TRUE(
            fs::exists(fs::symlink_status(trash + "/files/" + entry.path().stem().string())))
            << entry.path();
    }
    EXPECT_EQ(records, removed + 1);
}

TEST(MoveToTrash, TheUsersOwnReadOnlyFoldersGoAsUnprivilegedUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to prepare the fixture and drop to uid 65534";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string home = dir.mkdir("home").string();
    for (const Row& row : kRows) {
        const std::string holder = fmt::format("home/{}", row.name);
        dir.write(holder + "/item/inside/file.txt", "kept");
        dir.write(holder + "/item/inside/data.bin", std::string(200'000, 'd'));
        dir.write(holder + "/item/inside/closed/deeper/kept.bin", std::string(100'000, 'k'));
        dir.write(holder + "/beside.txt", "beside");
    }
    dir.write("home/target/inside.txt", "target");
    fs::create_symlink(home + "/target", home + "/link");
    ASSERT_EQ(std::system(("chown -R 65534:65534 '" + home + "'").c_str()), 0);
    ::chmod((home + "/target").c_str(), 0555);
    for (const Row& row : kRows) {
        const std::string holder = fmt::format("{}/{}", home, row.name);
        ::chmod((holder + "/item/inside/file.txt").c_str(), 0444);
        ::chmod((holder + "/item/inside/closed").c_str(), 0000);
        if (row.theirs) {
            ASSERT_EQ(std::system(("chown -R 0:0 '" + holder + "/item'").c_str()), 0);
        }
        ::chmod((holder + "/item").c_str(), row.item_mode);
        ::chmod(holder.c_str(), row.holder_mode);
    }
    const auto child = vantorel::testing::rerun_self(
        vantorel::testing::as_nobody(), "MoveToTrashReadOnlyAsUser.TheUsersOwnFolders*",
        {{"HOME", home}, {"XDG_DATA_HOME", ""}});
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_FALSE(child.skipped()) << child.output;
    // The other user's folder keeps its owner and what it holds.
    struct stat theirs {};
    ASSERT_EQ(::stat((home + "/root-owned/item").c_str(), &theirs), 0);
    EXPECT_EQ(theirs.st_uid, 0u);
    EXPECT_EQ(read_file(home + "/root-owned/item/inside/file.txt"), "kept");
}

// Another of the user's read-only folders put in the chosen one's place just before the rename
// (the chosen renamed away, the other renamed to its name) is refused by the rename for want of
// its write bit, and is never lent it: it is not the folder examined. The row says the folder
// changed, not that the chosen one was refused; both keep their modes and what they hold.
TEST(MoveToTrashReadOnlyAsUser, AFolderSwappedInIsNeitherLentItsBitNorTrashed) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const std::string home = std::getenv("HOME");
    const std::string chosen = home + "/swap/chosen";
    const std::string away = home + "/swap/chosen-away";
    const std::string other = home + "/swap/other";
    for (const auto& [folder, text] : {std::pair{chosen, "chosen"}, {other, "other"}}) {
        fs::create_directories(folder);
        std::ofstream(folder + "/inside.txt") << text;
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    }
    bool swapped = false;
    platform::set_trash_move_pause_for_testing([&](platform::TrashMoveMoment at) {
        if (at != platform::TrashMoveMoment::BeforeRename || swapped) return;
        swapped = ::rename(chosen.c_str(), away.c_str()) == 0 &&
                  ::rename(other.c_str(), chosen.c_str()) == 0;
    });
    const auto report = remove_items(std::vector<RemovalItem>{{chosen, RemovalMethod::Trash}},
                                     fsutil::SafetyContext::current(), RemovalScope::UserChosen,
                                     ProgressHandle::silent());
    platform::set_trash_move_pause_for_testing(nullptr);
    ASSERT_TRUE(swapped);
    EXPECT_TRUE(report.removed.empty());
    EXPECT_EQ(
        report.failed,
        (std::vector<FailedItem>{{chosen, CommandErrorKind::Io,
                                  chosen + ": the folder changed while it was being removed"}}));
    EXPECT_EQ(mode_of(chosen), 0555u);
    EXPECT_EQ(read_file(chosen + "/inside.txt"), "other");
    EXPECT_EQ(mode_of(away), 0555u);
    EXPECT_EQ(read_file(away + "/inside.txt"), "chosen");
    const std::string trash = home + "/.local/share/Trash";
    for (const char* part : {"/files", "/info"})
        EXPECT_TRUE(!fs::exists(trash + part) || fs::is_empty(trash + part)) << part;
}

TEST(MoveToTrash, AReadOnlyFolderSwappedInIsNeitherLentItsBitNorTrashedAsUnprivilegedUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to prepare the fixture and drop to uid 65534";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string home = dir.mkdir("home").string();
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    const auto child = vantorel::testing::rerun_self(vantorel::testing::as_nobody(),
                                                     "MoveToTrashReadOnlyAsUser.AFolderSwappedIn*",
                                                     {{"HOME", home}, {"XDG_DATA_HOME", ""}});
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_FALSE(child.skipped()) << child.output;
}

/// Runs `command` through the shell; its exit status and what it wrote.
std::pair<int, std::string> shell(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, "cannot start the shell"};
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

/// What a trashed folder holds, each entry with its mode, a file with its text: compared before
/// the move and after the restore. The folder itself is opened for the look while it needs it.
std::string listing(const std::string& folder) {
    const mode_t mode = mode_of(folder);
    EXPECT_EQ(::chmod(folder.c_str(), 0700), 0) << folder;
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().string();
        std::string line = fmt::format("{} {:o}", path.substr(folder.size()), mode_of(path));
        if (entry.is_regular_file()) line += " " + read_file(path);
        lines.push_back(std::move(line));
    }
    EXPECT_EQ(::chmod(folder.c_str(), mode), 0) << folder;
    std::sort(lines.begin(), lines.end());
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// The user's own read-only folders moved to the Trash are put back whole by the desktop's own
// tools: gio (through gvfs) and trash-cli. Each comes back with what it held, every mode inside
// as it was, and its own mode with the owner's write bit it was lent for the move.
TEST(TrashRestoreAsUser, TheDesktopsToolsPutReadOnlyFoldersBack) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const std::string home = std::getenv("HOME");
    const std::string trash = home + "/.local/share/Trash";
    const std::vector<std::pair<std::string, std::string>> tools{
        {"gio", "dbus-run-session -- gio trash --restore 'trash:///{}'"},
        {"trash-cli", "echo 0 | trash-restore '{}'"},
    };
    const auto have = [](const char* tool) {
        return shell(fmt::format("command -v {}", tool)).first == 0;
    };
    if (!have("gio") || !have("dbus-run-session") || !have("trash-restore"))
        GTEST_SKIP() << "gio, dbus-run-session or trash-restore is not installed";
    // gio restores through gvfs's Trash; without it, it cannot list the Trash at all.
    if (const auto [status, output] = shell("dbus-run-session -- gio trash --list"); status != 0)
        GTEST_SKIP() << "gio cannot read the Trash here (is gvfs installed?): " << output;
    for (const auto& [tool, restore] : tools) {
        for (const mode_t mode : {0555, 0500, 0000}) {
            const std::string name = fmt::format("{}-{:o}", tool, mode);
            SCOPED_TRACE(name);
            const std::string item = home + "/" + name;
            fs::create_directories(item + "/inside/sub");
            for (const auto& [file, text] : {std::pair{"/top.txt", "top"},
                                             {"/inside/file.txt", "kept"},
                                             {"/inside/sub/deep.txt", "deep"}})
                std::ofstream(item + file) << text;
            ASSERT_EQ(::chmod((item + "/inside/file.txt").c_str(), 0444), 0);
            ASSERT_EQ(::chmod((item + "/inside/sub").c_str(), 0555), 0);
            ASSERT_EQ(::chmod(item.c_str(), mode), 0);
            const std::string before = listing(item);

            const auto report = remove_items(std::vector<RemovalItem>{{item, RemovalMethod::Trash}},
                                             fsutil::SafetyContext::current(),
                                             RemovalScope::UserChosen, ProgressHandle::silent());
            ASSERT_EQ(report.removed.size(), 1u)
                << (report.failed.empty() ? "" : report.failed[0].message);
            ASSERT_FALSE(fs::exists(fs::symlink_status(item)));

            // gio names the entry in the Trash; trash-restore, the place it came from.
            const auto [status, output] =
                shell(fmt::format("cd '{}' && ", home) +
                      fmt::format(fmt::runtime(restore), tool == "gio" ? name : item));
            EXPECT_EQ(status, 0) << output;
            ASSERT_TRUE(fs::is_directory(item)) << output;
            EXPECT_EQ(mode_of(item), mode | S_IWUSR);
            EXPECT_EQ(listing(item), before);
            // Nothing of it is left in the Trash, and no partial copy was made on the way.
            EXPECT_FALSE(fs::exists(fs::symlink_status(trash + "/files/" + name)));
            EXPECT_FALSE(fs::exists(fs::symlink_status(trash + "/info/" + name + ".trashinfo")));
        }
    }
}

TEST(MoveToTrash, TheDesktopsToolsPutTheUsersOwnReadOnlyFoldersBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to prepare the fixture and drop to uid 65534";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string home = dir.mkdir("home").string();
    // The desktop's tools find the Trash, their session bus and gvfs's sockets through the
    // user's own folders, all inside the fixture home.
    const std::string runtime = dir.mkdir("runtime").string();
    for (const std::string& folder : {home, runtime})
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    const auto child =
        vantorel::testing::rerun_self(vantorel::testing::as_nobody(), "TrashRestoreAsUser.*",
                                      {{"HOME", home},
                                       {"XDG_DATA_HOME", home + "/.local/share"},
                                       {"XDG_CACHE_HOME", home + "/.cache"},
                                       {"XDG_CONFIG_HOME", home + "/.config"},
                                       {"XDG_RUNTIME_DIR", runtime}});
    EXPECT_EQ(child.status, 0) << child.output;
    // A desktop tool that cannot run here is said, not failed.
    if (child.skipped()) GTEST_SKIP() << child.output;
}

}  // namespace
}  // namespace vantorel::removal
