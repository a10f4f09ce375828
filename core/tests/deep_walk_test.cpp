// Every walk over deep trees at a desktop's open-file limit (1,024 descriptors, soft and hard):
// the disk scan, the scanner's bulk measure (projects), tree sizing (downloads, removal, the
// Trash summary) and deletion (removal, Empty Trash) give the whole tree, never a folder
// flagged unreadable for want of descriptors. The walks run in a child of this program with
// the limit set, as an unprivileged user where the tests run as root.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "base/progress.h"
#include "fsutil/delete.h"
#include "fsutil/measure.h"
#include "platform/open_file_limit.h"
#include "platform/walk_fds.h"
#include "scanner/measure_bulk.h"
#include "scanner/scan.h"
#include "scanner/scan_pool.h"
#include "support/files.h"
#include "support/rerun.h"
#include "support/temp_dir.h"

namespace vantorel {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

constexpr rlim_t kDesktopLimit = 1024;

// Builds `chains` chains of `depth` nested folders "d" under `top`, each level holding a file
// of `file_bytes` bytes and `leaves` empty folders beside the next level. Built relative to
// open folders, one open at a time. Gives the folders made, `top` not counted.
std::uint64_t make_chains(const fs::path& top, int chains, int depth, std::size_t file_bytes,
                          int leaves) {
    fs::create_directories(top);
    const std::string data(file_bytes, 'x');
    std::uint64_t folders = 0;
    for (int c = 0; c < chains; ++c) {
        const std::string name = fmt::format("chain{:02}", c);
        fs::create_directory(top / name);
        ++folders;
        UniqueFd here(::open((top / name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_TRUE(here.valid());
        for (int level = 0; level < depth; ++level) {
            UniqueFd file(::openat(here.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            EXPECT_EQ(::write(file.get(), data.data(), data.size()),
                      static_cast<ssize_t>(data.size()));
            for (int leaf = 0; leaf < leaves; ++leaf) {
                EXPECT_EQ(::mkdirat(here.get(), fmt::format("e{}", leaf).c_str(), 0755), 0);
                ++folders;
            }
            if (level + 1 == depth) break;
            EXPECT_EQ(::mkdirat(here.get(), "d", 0755), 0);
            ++folders;
            UniqueFd next(::openat(here.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            EXPECT_TRUE(next.valid());
            here = std::move(next);
        }
    }
    return folders;
}

// Removes the tree at `path` relative to open folders (the temporary folder's own cleanup looks
// every entry up by its whole path, which takes long on deep trees).
void remove_tree(const fs::path& path) {
    UniqueFd parent(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(parent.valid());
    EXPECT_FALSE(fsutil::delete_entry(parent.get(), path.filename().string()).failure);
}

// Lets the unprivileged user read and enter everything under `top` and reach it.
void open_to_all(const fs::path& top) {
    const std::string command = fmt::format("chmod -R a+rX '{}'", top.string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (fs::path up = top; up != up.root_path(); up = up.parent_path()) {
        struct stat st {};
        if (::stat(up.c_str(), &st) == 0) ::chmod(up.c_str(), st.st_mode | 0111);
    }
}

std::uint64_t env_number(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? 0 : std::strtoull(value, nullptr, 10);
}

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : value;
}

// The child's setting: soft and hard open-file limits of a desktop session, and the keep limit
// the parent asked for (0: the one the limit gives).
void at_desktop_limit() {
    const struct rlimit limit { kDesktopLimit, kDesktopLimit };
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0) << std::strerror(errno);
    platform::set_walk_fd_keep_limit_for_testing(env_number("KEEP_LIMIT"));
}

// Runs `filter` in a child at the desktop limit, as the unprivileged user when this runs as
// root (the fixture at `top` is opened to it), once with the keep limit the open-file limit
// gives and once with a small one, so folders are also reached again by name.
void run_at_limit(const std::string& filter, const fs::path& top,
                  std::map<std::string, std::string> env) {
    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
        open_to_all(top);
        prefix = testing::as_nobody();
    }
    for (const char* keep : {"0", "12"}) {
        env["KEEP_LIMIT"] = keep;
        const auto run = testing::rerun_self(prefix, filter, env);
        EXPECT_EQ(run.status, 0) << "keep limit " << keep << "\n" << run.output;
        EXPECT_FALSE(run.skipped()) << run.output;
    }
}

// --- Scanning and measuring --------------------------------------------------------------

TEST(DeepWalkInFreshProcess, ScanAndMeasureAtTheLimit) {
    const std::string home = env_text("FIXTURE");
    if (!testing::in_child_run() || home.empty()) GTEST_SKIP() << "runs only in the child";
    at_desktop_limit();
    const std::uint64_t bytes = env_number("BYTES");
    const std::uint64_t folders = env_number("FOLDERS");

    const auto tree = scanner::scan_folder(home, {}, ProgressHandle::silent());
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(tree->inaccessible, 0u);
    EXPECT_TRUE(tree->inaccessible_paths.empty());
    EXPECT_EQ(tree->nodes[0].bytes, bytes);
    EXPECT_EQ(tree->directories, folders + 1);

    // Tree sizing: the downloads' and removal's walker.
    const fsutil::TreeSize size = fsutil::measure_tree(home, ProgressHandle::silent());
    EXPECT_EQ(size.bytes, bytes);
    EXPECT_EQ(size.folders, folders + 1);
    EXPECT_EQ(size.unreadable, 0u);

    // The scanner's measure of many paths (projects' build folders).
    std::vector<std::string> paths{home, home + "/deep"};
    std::vector<scanner::BulkMeasure> measured;
    scanner::run_in_scan_pool(
        [&] { measured = scanner::measure_paths_bulk(paths, ProgressHandle::silent()); });
    EXPECT_EQ(measured[0].bytes, bytes);
    EXPECT_EQ(measured[1].bytes, env_number("DEEP_BYTES"));

    // The Trash summary: its entries sized side by side.
    const fsutil::TrashSummary trash = fsutil::measure_trash(home, ProgressHandle::silent());
    EXPECT_TRUE(trash.readable);
    EXPECT_EQ(trash.items, 16u);
    EXPECT_EQ(trash.bytes, env_number("TRASH_BYTES"));
    EXPECT_EQ(platform::walk_fds_open(), 0u);
}

TEST(DeepWalk, ScansAndMeasuresManyDeepChainsAtADesktopLimit) {
    TempDir dir;
    const fs::path home = dir / "home";
    // 32 chains of 300 folders, each level with an empty folder beside the next one, and a
    // Trash of 16 chains of 200 folders with files.
    std::uint64_t folders = make_chains(home / "deep", 32, 300, 2'000, 1) + 1;
    const fs::path trash_files = home / ".local/share/Trash/files";
    folders += make_chains(trash_files, 16, 200, 4'100, 0) + 5;
    fs::create_directories(home / ".local/share/Trash/info");
    const std::uint64_t bytes = testing::du_bytes(home);
    ASSERT_GT(bytes, 0u);
    // The summary adds up the entries, not the files/ folder holding them.
    const std::uint64_t trash_bytes =
        testing::du_bytes(trash_files) - testing::allocated_bytes(trash_files);
    run_at_limit("DeepWalkInFreshProcess.ScanAndMeasureAtTheLimit", dir.path(),
                 {{"FIXTURE", home.string()},
                  {"BYTES", std::to_string(bytes)},
                  {"FOLDERS", std::to_string(folders)},
                  {"DEEP_BYTES", std::to_string(testing::du_bytes(home / "deep"))},
                  {"TRASH_BYTES", std::to_string(trash_bytes)},
                  {"XDG_DATA_HOME", (home / ".local/share").string()}});
    remove_tree(home);
}

// --- Reaching a folder again by name ----------------------------------------------------

TEST(OpenPlace, ReachesTheListedFolderOnlyAndNeverThroughALink) {
    TempDir dir;
    dir.write("a/b/c/f", "x");
    dir.mkdir("elsewhere/c");
    auto top = platform::open_walk_fd(AT_FDCWD, dir.str().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(top);
    const platform::KeptFolder kept = std::make_shared<const platform::WalkFd>(std::move(*top));
    struct stat listed {};
    ASSERT_EQ(::stat((dir / "a/b/c").c_str(), &listed), 0);
    // The place of c when neither a nor b was kept open.
    platform::FolderPlace a = platform::place_below({}, kept, "a", 0, 0);
    platform::FolderPlace b = platform::place_below(a, nullptr, "b", 0, 0);
    const platform::FolderPlace c =
        platform::place_below(b, nullptr, "c", listed.st_dev, listed.st_ino);
    EXPECT_EQ(c.below, "a/b/c");
    {
        const auto opened = platform::open_place(c, O_RDONLY);
        ASSERT_TRUE(opened) << std::strerror(opened.error());
        struct stat st {};
        ASSERT_EQ(::fstat(opened->get(), &st), 0);
        EXPECT_EQ(st.st_ino, listed.st_ino);
    }
    // Another folder moved into c's place since it was listed is not taken for it.
    fs::rename(dir / "a/b/c", dir / "a/b/old");
    fs::create_directory(dir / "a/b/c");
    EXPECT_EQ(platform::open_place(c, O_RDONLY).error(), ESTALE);
    // Nor is the folder a link put in place of a folder between leads to.
    fs::rename(dir / "a/b", dir / "a/b-old");
    fs::create_directory_symlink(dir / "elsewhere", dir / "a/b");
    const auto through_link = platform::open_place(c, O_RDONLY);
    ASSERT_FALSE(through_link);
    EXPECT_TRUE(through_link.error() == ELOOP || through_link.error() == ENOTDIR)
        << std::strerror(through_link.error());
    EXPECT_EQ(platform::walk_fds_open(), 1u);
}

TEST(OpenFileLimitInFreshProcess, RaisesTheSoftLimitToTheHardOne) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only in the child";
    const struct rlimit low { 256, kDesktopLimit };
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_TRUE(platform::raise_open_file_limit());
    struct rlimit now {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, kDesktopLimit);
    EXPECT_EQ(now.rlim_max, kDesktopLimit);
}

TEST(OpenFileLimit, RaisesTheSoftLimitToTheHardOne) {
    const auto run =
        testing::rerun_self({}, "OpenFileLimitInFreshProcess.RaisesTheSoftLimitToTheHardOne", {});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
}

// --- Deleting ---------------------------------------------------------------------------

TEST(DeepWalkInFreshProcess, DeleteAtTheLimit) {
    const std::string top = env_text("FIXTURE");
    if (!testing::in_child_run() || top.empty()) GTEST_SKIP() << "runs only in the child";
    at_desktop_limit();
    UniqueFd parent(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(parent.valid());
    // What removal and Empty Trash do for each item: size it, then delete it.
    for (const char* item : {"chain00", "wide"}) {
        SCOPED_TRACE(item);
        const fsutil::TreeSize size =
            fsutil::measure_tree_at(parent.get(), item, ProgressHandle::silent());
        EXPECT_EQ(size.unreadable, 0u);
        EXPECT_EQ(size.bytes, env_number(item == std::string("wide") ? "WIDE_BYTES" : "BYTES"));
        const fsutil::DeleteOutcome outcome = fsutil::delete_entry(parent.get(), item);
        ASSERT_FALSE(outcome.failure) << std::strerror(outcome.failure->error_number);
        struct stat st {};
        EXPECT_NE(::fstatat(parent.get(), item, &st, AT_SYMLINK_NOFOLLOW), 0);
    }
    EXPECT_EQ(platform::walk_fds_open(), 0u);
}

TEST(DeepWalk, DeletesAChainOfElevenHundredFoldersAtADesktopLimit) {
    TempDir dir;
    for (const char* keep : {"0", "12"}) {
        const fs::path top = dir / fmt::format("keep{}", keep);
        // One chain of 1,100 folders, and 4 chains of 300 each with 3 empty folders per level.
        static_cast<void>(make_chains(top, 1, 1'100, 100, 0));
        static_cast<void>(make_chains(top / "wide", 4, 300, 100, 3));
        std::vector<std::string> prefix;
        if (::geteuid() == 0) {
            open_to_all(dir.path());
            prefix = testing::as_nobody();
            // The unprivileged user deletes from folders it may write to.
            const std::string command = fmt::format("chmod -R a+w '{}'", top.string());
            ASSERT_EQ(std::system(command.c_str()), 0);
        }
        const auto run =
            testing::rerun_self(prefix, "DeepWalkInFreshProcess.DeleteAtTheLimit",
                                {{"FIXTURE", top.string()},
                                 {"KEEP_LIMIT", keep},
                                 {"BYTES", std::to_string(testing::du_bytes(top / "chain00"))},
                                 {"WIDE_BYTES", std::to_string(testing::du_bytes(top / "wide"))}});
        EXPECT_EQ(run.status, 0) << "keep limit " << keep << "\n" << run.output;
        EXPECT_FALSE(run.skipped()) << run.output;
        EXPECT_FALSE(fs::exists(top / "chain00"));
        EXPECT_FALSE(fs::exists(top / "wide"));
        if (fs::exists(top)) remove_tree(top);
    }
}

}  // namespace
}  // namespace vantorel
