#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/processes.h"
#include "platform/resolve.h"
#include "support/temp_dir.h"

namespace vantorel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// What to quit: the folders above a program's place are resolved as the process list resolves
// them, and the place's own name is kept, so a link there never stands for the program it
// points to. Whether a program of the place runs: the whole path is resolved, a link at the
// place itself too, since the list names the real file whichever name started it.
TEST(ListedProgramPath, FoldersAboveResolvedLastNameKeptWholePathForRunning) {
#ifndef __linux__
    GTEST_SKIP() << "the process list of this system names programs as they were started";
#endif
    TempDir dir;
    dir.mkdir("real/App.app");
    dir.mkdir("elsewhere/Target.app");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    fs::create_directory_symlink(dir / "elsewhere/Target.app", dir / "real/Link.app");
    fs::create_directory_symlink(dir / "gone/Target.app", dir / "real/Dangling.app");
    const std::string base = resolve_links(dir.str()).value();
    const struct {
        std::string path;
        std::string listed;
        std::string running;
    } rows[] = {
        {dir.str() + "/real/App.app", base + "/real/App.app", base + "/real/App.app"},
        {dir.str() + "/linked/App.app", base + "/real/App.app", base + "/real/App.app"},
        {dir.str() + "/linked/App.app//", base + "/real/App.app", base + "/real/App.app"},
        {dir.str() + "/real/Link.app", base + "/real/Link.app", base + "/elsewhere/Target.app"},
        {dir.str() + "/linked/Link.app/", base + "/real/Link.app", base + "/elsewhere/Target.app"},
        {dir.str() + "/linked/Dangling.app", base + "/real/Dangling.app",
         base + "/real/Dangling.app"},
        {dir.str() + "/gone/App.app", dir.str() + "/gone/App.app", dir.str() + "/gone/App.app"},
        {"/", "/", "/"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(listed_program_path(row.path), row.listed) << row.path;
        EXPECT_EQ(running_program_path(row.path), row.running) << row.path;
    }
}

}  // namespace
}  // namespace vantorel::platform
