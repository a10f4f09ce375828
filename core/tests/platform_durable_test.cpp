// Renames that never replace what stands at the new name: the one step the system offers, and
// the way taken on file systems that cannot refuse in the rename itself.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"
#include "platform/durable.h"
#include "support/files.h"
#include "support/rerun.h"
#include "support/temp_dir.h"

namespace vantorel::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

TEST(RenameWithoutReplacing, MovesToAFreeNameAndNeverOntoATakenOne) {
    struct Case {
        const char* name;
        bool folder;             // the item is a folder (holding "inside"), else a file
        std::string_view taken;  // what stands at the new name: "", "file", "folder", "link"
    };
    const std::vector<Case> cases{
        {"file to a free name", false, ""},
        {"folder to a free name", true, ""},
        {"file onto a file", false, "file"},
        {"file onto an empty folder", false, "folder"},
        {"file onto a dangling link", false, "link"},
        {"folder onto an empty folder", true, "folder"},
        {"folder onto a file", true, "file"},
    };
    using Rename = int (*)(int, const char*, int, const char*);
    const std::vector<std::pair<const char*, Rename>> routines{
        {"in one step", &rename_at_without_replacing},
        {"without the flag", &rename_without_the_flag}};
    for (const auto& [routine, rename] : routines) {
        for (const auto& c : cases) {
            const std::string label = std::string(routine) + ": " + c.name;
            TempDir dir;
            if (c.folder)
                dir.write("from/item/inside", "mine");
            else
                dir.write("from/item", "mine");
            dir.mkdir("into");
            if (c.taken == "file") dir.write("into/item", "theirs");
            if (c.taken == "folder") dir.mkdir("into/item");
            if (c.taken == "link") fs::create_symlink("nowhere", dir / "into/item");
            const UniqueFd from(::open((dir / "from").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            const UniqueFd into(::open((dir / "into").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            const int result = rename(from.get(), "item", into.get(), "item");
            const fs::path mine = c.folder ? fs::path("item/inside") : fs::path("item");
            if (c.taken.empty()) {
                EXPECT_EQ(result, 0) << label;
                EXPECT_EQ(read_file(dir / "into" / mine), "mine") << label;
                EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "from/item"))) << label;
                continue;
            }
            EXPECT_EQ(result, EEXIST) << label;
            EXPECT_EQ(read_file(dir / "from" / mine), "mine") << label;
            if (c.taken == "file") {
                EXPECT_EQ(read_file(dir / "into/item"), "theirs") << label;
            }
            if (c.taken == "folder") {
                EXPECT_TRUE(fs::is_empty(dir / "into/item")) << label;
            }
            if (c.taken == "link") {
                EXPECT_TRUE(fs::is_symlink(dir / "into/item")) << label;
            }
        }
    }
}

// As a user who may not change the item's folder, the old name cannot go: the move fails with
// the refusal and the item stays where it was, with no second name at the destination, in one
// step and on the way without the flag (where the link is made, then taken back).
TEST(RenameWithoutReplacingAsUser, AnOldNameThatCannotGoLeavesTheItemWhereItWas) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const fs::path dir = std::getenv("FIXTURE");
    using Rename = int (*)(int, const char*, int, const char*);
    const std::vector<std::pair<const char*, Rename>> routines{
        {"in one step", &rename_at_without_replacing},
        {"without the flag", &rename_without_the_flag}};
    for (const auto& [routine, rename] : routines) {
        const UniqueFd from(::open((dir / "locked").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const UniqueFd into(::open((dir / "into").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        EXPECT_EQ(rename(from.get(), "item", into.get(), "item"), EACCES) << routine;
        EXPECT_EQ(read_file(dir / "locked/item"), "mine") << routine;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "into/item"))) << routine;
    }
}

TEST(RenameWithoutReplacing, AnOldNameThatCannotGoLeavesTheItemWhereItWas) {
    TempDir dir;
    dir.write("locked/item", "mine");
    dir.mkdir("into");
    // The user owns the item and the destination, not the folder the item lies in.
    for (const char* path : {"locked/item", "into", ""})
        ASSERT_EQ(::chown((dir / path).c_str(), 65534, 65534), 0) << path;
    fs::permissions(dir / "locked", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    const auto run = vantorel::testing::rerun_self(
        vantorel::testing::as_nobody(), "RenameWithoutReplacingAsUser.*", {{"FIXTURE", dir.str()}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
}

// The old name cannot go after the link, and cannot even be looked at any more (its folder
// closed to the user meanwhile): nothing says the item left it, so the move fails with the
// refusal and the new name is taken back. Only a look that says the old name is gone counts.
TEST(RenameWithoutTheFlagAsUser, AnOldNameThatCannotBeLookedAtCountsAsStillThere) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const fs::path dir = std::getenv("FIXTURE");
    RenameSeams seams;
    seams.at = [&](RenameMoment moment, int, const char*) {
        if (moment == RenameMoment::AfterLink) fs::permissions(dir / "locked", fs::perms::none);
    };
    set_rename_seams_for_testing(std::move(seams));
    const UniqueFd from(::open((dir / "locked").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd into(::open((dir / "into").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(rename_without_the_flag(from.get(), "item", into.get(), "item", nullptr), EACCES);
    set_rename_seams_for_testing({});
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(read_file(dir / "locked/item"), "mine");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "into/item")));
}

TEST(RenameWithoutTheFlag, AnOldNameThatCannotBeLookedAtCountsAsStillThere) {
    TempDir dir;
    dir.write("locked/item", "mine");
    dir.mkdir("into");
    // The user's own folder, which the user may read but not change.
    for (const char* path : {"locked/item", "locked", "into", ""})
        ASSERT_EQ(::chown((dir / path).c_str(), 65534, 65534), 0) << path;
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const auto run = vantorel::testing::rerun_self(
        vantorel::testing::as_nobody(), "RenameWithoutTheFlagAsUser.*", {{"FIXTURE", dir.str()}});
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
}

}  // namespace
}  // namespace vantorel::platform
