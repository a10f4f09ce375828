// Moving the user's own read-only folders to the Trash, as an unprivileged user: a folder
// moves into another only with the right to write in itself.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/progress.h"
#include "base/removal.h"
#include "fsutil/guard.h"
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

// Every item holds "inside/file.txt" (0444) and its holder a "beside.txt" left alone.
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
            // At its place in the Trash with its own mode, its record naming where it was.
            const std::string entry = fmt::format("{}/files/{}", trash, "item") +
                                      (removed == 1 ? "" : fmt::format(".{}", removed));
            EXPECT_EQ(mode_of(entry), row.item_mode);
            ASSERT_EQ(::chmod(entry.c_str(), 0755), 0);
            EXPECT_EQ(read_file(entry + "/inside/file.txt"), "kept");
            const std::string record = fmt::format("{}/info/{}.trashinfo", trash, last_name(entry));
            EXPECT_NE(read_file(record).find("\nPath=" + item + "\n"), std::string::npos);
        } else {
            ASSERT_LT(failed, report.failed.size());
            const FailedItem& row_failed = report.failed[failed++];
            EXPECT_EQ(row_failed.path, item);
            EXPECT_EQ(row_failed.kind, CommandErrorKind::PermissionDenied);
            EXPECT_NE(row_failed.message.find("Permission denied"), std::string::npos)
                << row_failed.message;
            // Left as it was.
            EXPECT_EQ(mode_of(item), row.item_mode);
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
        dir.write(holder + "/beside.txt", "beside");
    }
    dir.write("home/target/inside.txt", "target");
    fs::create_symlink(home + "/target", home + "/link");
    ASSERT_EQ(std::system(("chown -R 65534:65534 '" + home + "'").c_str()), 0);
    ::chmod((home + "/target").c_str(), 0555);
    for (const Row& row : kRows) {
        const std::string holder = fmt::format("{}/{}", home, row.name);
        ::chmod((holder + "/item/inside/file.txt").c_str(), 0444);
        if (row.theirs) {
            ASSERT_EQ(std::system(("chown -R 0:0 '" + holder + "/item'").c_str()), 0);
        }
        ::chmod((holder + "/item").c_str(), row.item_mode);
        ::chmod(holder.c_str(), row.holder_mode);
    }
    const auto child =
        vantorel::testing::rerun_self(vantorel::testing::as_nobody(), "MoveToTrashReadOnlyAsUser.*",
                                      {{"HOME", home}, {"XDG_DATA_HOME", ""}});
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_FALSE(child.skipped()) << child.output;
    // The other user's folder keeps its owner and what it holds.
    struct stat theirs {};
    ASSERT_EQ(::stat((home + "/root-owned/item").c_str(), &theirs), 0);
    EXPECT_EQ(theirs.st_uid, 0u);
    EXPECT_EQ(read_file(home + "/root-owned/item/inside/file.txt"), "kept");
}

}  // namespace
}  // namespace vantorel::removal
