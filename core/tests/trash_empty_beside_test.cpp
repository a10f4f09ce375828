// Emptying the Trash beside another remover emptying it at the same time (a second host of the
// program, another process): an entry the other finished gives no row and no bytes.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/progress.h"
#include "base/removal.h"
#include "fsutil/measure.h"
#include "support/files.h"
#include "support/rerun.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/trash_fixture.h"
#include "support/wait.h"

namespace vantorel::removal {
namespace {

namespace fs = std::filesystem;
using vantorel::testing::TempDir;

/// "removed failed freed" of a report, as the child hands it over.
std::string summary(const RemovalReport& report) {
    // The three numbers are joined by spaces so the parent can read them back with `>>` in this
    // same order.
    return fmt::format("{} {} {}", report.removed.size(), report.failed.size(), report.freed_bytes);
}

// The child half: it signals "ready", waits for "go", empties the Trash under FIXTURE's home at
// the same time as the parent, then writes its summary to "report" for the parent to check.
TEST(EmptyTrashBesideInFreshProcess, EmptiesWhenToldTo) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the fresh process";
    const fs::path fixture = std::getenv("FIXTURE");
    { std::ofstream(fixture / "ready") << "ready"; }
    // Waiting for "go" holds the child until the parent is about to start its own emptying, so the
    // two runs overlap rather than one finishing first.
    ASSERT_TRUE(vantorel::testing::wait_until([&] { return fs::exists(fixture / "go"); }));
    const auto report =
        vantorel::testing::delete_trash_entries(fixture / "home/.local/share/Trash");
    for (const auto& failed : report.failed) std::fprintf(stderr, "%s\n", failed.message.c_str());
    std::ofstream(fixture / "report") << summary(report);
}

TEST(EmptyTrash, BesideAnotherEmptyingNoEntryFailsOrCountsTwice) {
    TempDir dir;
    const fs::path home = dir.mkdir("home");
    const fs::path trash = home / ".local/share/Trash";
    // 40 entries of 8 folders of 30 one-byte files give 9600 files in files/, each entry with its
    // own record in info/.
    constexpr int kEntries = 40;
    constexpr int kFolders = 8;
    constexpr int kFiles = 30;
    for (int e = 0; e < kEntries; ++e) {
        for (int f = 0; f < kFolders; ++f)
            for (int i = 0; i < kFiles; ++i)
                dir.write(fmt::format("home/.local/share/Trash/files/e{}/d{}/f{}", e, f, i), "x");
        dir.write(fmt::format("home/.local/share/Trash/info/e{}.trashinfo", e),
                  fmt::format("[Trash Info]\nPath=/w/e{}\n", e));
    }
    // Measured before either emptying starts, this is the upper bound for the bytes both runs may
    // report freed together.
    const std::uint64_t before =
        fsutil::measure_tree((trash / "files").string(), ProgressHandle::silent()).bytes;
    // Under the XDG rules an empty XDG_DATA_HOME falls back to HOME/.local/share, which is where
    // the Trash was built.
    const std::map<std::string, std::string> env{
        {"FIXTURE", dir.str()}, {"HOME", home.string()}, {"XDG_DATA_HOME", ""}};
    const pid_t other = vantorel::testing::start_self("EmptyTrashBesideInFreshProcess.*", env);
    ASSERT_GT(other, 0);
    // "go" is written only after "ready" appears, so the child never misses it.
    ASSERT_TRUE(vantorel::testing::wait_for_file(dir / "ready"));
    std::ofstream(dir / "go") << "go";
    RemovalReport mine;
    {
        // These settings match the child's environment and are restored when the block closes.
        vantorel::testing::ScopedEnv home_var("HOME", home.string());
        vantorel::testing::ScopedEnv data("XDG_DATA_HOME", "");
        mine = vantorel::testing::delete_trash_entries(trash);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::size_t removed = 0;
    std::size_t failed = 0;
    std::uint64_t freed = 0;
    std::istringstream(vantorel::testing::read_file(dir / "report")) >> removed >> failed >> freed;

    EXPECT_TRUE(mine.failed.empty()) << mine.failed[0].message;
    EXPECT_EQ(failed, 0u);
    // Each entry is counted by at most one remover; the total may fall below 40 because an entry
    // the other run finished gives no row.
    EXPECT_LE(mine.removed.size() + removed, std::size_t{kEntries});
    EXPECT_TRUE(fs::is_empty(trash / "files"));
    EXPECT_TRUE(fs::is_empty(trash / "info"));
    // Each entry's bytes are counted by the emptying that removed it, never by both.
    EXPECT_LE(mine.freed_bytes + freed, before);
}

}  // namespace
}  // namespace vantorel::removal
