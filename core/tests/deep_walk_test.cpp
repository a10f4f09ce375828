// Every walk over deep trees at a desktop's open-file limit (1,024 descriptors, soft and hard):
// the disk scan, the scanner's bulk measure (projects), tree sizing (downloads, removal, the
// Trash summary) and deletion (removal, Empty Trash) give the whole tree, never a folder
// flagged unreadable for want of descriptors. The walks run in a child of this program with
// the limit set, as an unprivileged user where the tests run as root. Then the walks at their
// limits: a chain of folders far deeper than any stack of one call per level could hold,
// folders mounted over while a walk lists them, and a process with no descriptor left, for a
// while or for good.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "base/progress.h"
#include "fsutil/delete.h"
#include "fsutil/descent.h"
#include "fsutil/measure.h"
#include "platform/dirent.h"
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

// --- A walker that throws ------------------------------------------------------------------

// Records alive of the walker below, the walk's top included.
std::atomic<int> records_alive{0};

struct CountedRecord {
    CountedRecord() { records_alive.fetch_add(1); }
    CountedRecord(const CountedRecord&) = delete;
    CountedRecord& operator=(const CountedRecord&) = delete;
    ~CountedRecord() { records_alive.fetch_sub(1); }
};

struct WalkerFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Where the walker throws: in opening the top, in reading a folder (after adding its
// subfolders) or in hearing that a folder is done; or nowhere.
enum class Throws { InOpenTop, InRead, InDone, Nowhere };

// Lists each folder with getdents and adds its subfolders; throws once, at the folder `at`
// (its path below the top; "" for the top) and the step `where`. Counts the folders done.
class ThrowingWalker {
public:
    using Data = CountedRecord;
    using Folder = fsutil::WalkFolder<Data>;

    ThrowingWalker(std::string top, std::string at, Throws where)
        : top_(std::move(top)), at_(std::move(at)), where_(where) {}

    bool stopped() const { return false; }

    std::expected<platform::WalkFd, int> open_top(Folder& top, platform::WalkWait& wait) {
        if (where_ == Throws::InOpenTop) throw WalkerFault("open top");
        return platform::open_walk_fd(AT_FDCWD, top.name.c_str(), O_RDONLY | O_DIRECTORY, wait);
    }

    int read(Folder& folder, int fd, fsutil::Subfolders<Data>& found) {
        alignas(platform::KernelDirent64) std::array<std::byte, 8 * 1024> buffer;
        for (long n; (n = platform::read_dirents(fd, buffer)) > 0;) {
            platform::for_each_dirent(buffer, n, [&](const platform::KernelDirent64& d) {
                struct stat st {};
                if (!platform::is_dot_or_dotdot(d.d_name) &&
                    ::fstatat(fd, d.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                    found.add(d.d_name, st.st_dev, st.st_ino);
                return true;
            });
        }
        if (is_at(folder)) {
            if (at_read) at_read();
            if (where_ == Throws::InRead) throw WalkerFault("read");
        }
        return 0;
    }

    void not_read(Folder& folder, int error) {
        ADD_FAILURE() << fsutil::path_of(folder) << ": " << std::strerror(error);
    }

    void done(Folder& folder) {
        folders_done.fetch_add(1);
        if (where_ == Throws::InDone && is_at(folder)) throw WalkerFault("done");
    }

    // Runs in the read of the folder `at`, after its subfolders are added.
    std::function<void()> at_read;
    std::atomic<int> folders_done{0};

private:
    bool is_at(const Folder& folder) const {
        return fsutil::path_of(folder) == (at_.empty() ? top_ : top_ + "/" + at_);
    }

    std::string top_;
    std::string at_;
    Throws where_;
};

TEST(Descent, AWalkerThatThrowsEndsTheWalkWithEveryFolderLetGo) {
    TempDir dir;
    // 8 chains of 50 folders, each level with an empty folder beside the next one.
    const fs::path top = dir / "tree";
    const auto folders = static_cast<int>(make_chains(top, 8, 50, 10, 1));
    const std::string middle = "chain03/d/d/d/d/d/d/d/d/d";
    const std::string leaf = "chain00/d/d/d/d/d/d/e0";
    struct Case {
        std::string at;
        Throws where;
    };
    const Case cases[] = {
        {"", Throws::InOpenTop}, {"", Throws::InRead},   {middle, Throws::InRead},
        {leaf, Throws::InRead},  {leaf, Throws::InDone}, {middle, Throws::InDone},
    };
    // A whole walk first, so what the pool's threads open once is open before the count.
    {
        fsutil::WalkFolder<CountedRecord> whole;
        whole.name = top.string();
        ThrowingWalker walker(top.string(), "none", Throws::Nowhere);
        platform::WalkWait wait;
        fsutil::descend(walker, whole, wait);
    }
    ASSERT_EQ(records_alive.load(), 0);
    const std::size_t walk_fds = platform::walk_fds_open();
    const std::size_t descriptors = testing::open_descriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} at '{}'", static_cast<int>(c.where), c.at));
        {
            fsutil::WalkFolder<CountedRecord> start;
            start.name = top.string();
            ThrowingWalker walker(top.string(), c.at, c.where);
            platform::WalkWait wait;
            EXPECT_THROW(fsutil::descend(walker, start, wait), WalkerFault);
            // Nothing of the walk is left but its top, which is the caller's.
            EXPECT_EQ(records_alive.load(), 1);
        }
        EXPECT_EQ(records_alive.load(), 0);
        EXPECT_EQ(platform::walk_fds_open(), walk_fds);
        EXPECT_EQ(testing::open_descriptors(), descriptors);
    }

    // Walks side by side, one failing: the work around them is cancelled while this walk is
    // part-way, and it still visits every folder.
    {
        fsutil::WalkFolder<CountedRecord> start;
        start.name = top.string();
        ThrowingWalker walker(top.string(), middle, Throws::Nowhere);
        tbb::task_group_context around;
        walker.at_read = [&] { around.cancel_group_execution(); };
        platform::WalkWait wait;
        tbb::parallel_for(
            0, 1, [&](int) { fsutil::descend(walker, start, wait); }, around);
        EXPECT_EQ(walker.folders_done.load(), folders + 1);
    }
    EXPECT_EQ(records_alive.load(), 0);
    EXPECT_EQ(platform::walk_fds_open(), walk_fds);
    remove_tree(top);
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

// --- Any depth, other mounts, no descriptor left ------------------------------------------

void set_open_file_limit(rlim_t limit) {
    const struct rlimit both { limit, limit };
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &both), 0) << std::strerror(errno);
}

// Builds a chain of `depth` folders "d" below `top` (created), with a file of `file_bytes` at
// the bottom, one folder open at a time.
void make_chain(const fs::path& top, int depth, std::size_t file_bytes) {
    fs::create_directories(top);
    UniqueFd here(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(here.valid());
    for (int level = 0; level < depth; ++level) {
        ASSERT_EQ(::mkdirat(here.get(), "d", 0755), 0) << std::strerror(errno);
        UniqueFd next(::openat(here.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(next.valid());
        here = std::move(next);
    }
    UniqueFd file(::openat(here.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const std::string data(file_bytes, 'x');
    ASSERT_EQ(::write(file.get(), data.data(), data.size()), static_cast<ssize_t>(data.size()));
}

// Removes a tree of any depth (the temporary folder's own cleanup looks entries up by their
// whole paths).
void remove_any_depth(const fs::path& path) {
    const std::string command = fmt::format("rm -rf '{}'", path.string());
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// Runs `filter` in a child, as the unprivileged user when this runs as root.
void run_as_user(const std::string& filter, const fs::path& top,
                 const std::map<std::string, std::string>& env) {
    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
        open_to_all(top);
        prefix = testing::as_nobody();
    }
    const auto run = testing::rerun_self(prefix, filter, env);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
}

// --- A chain 100,000 folders deep ------------------------------------------------------------

TEST(WalkLimitsInFreshProcess, EveryWalkSizesAHundredThousandDeepChain) {
    const std::string home = env_text("FIXTURE");
    if (!testing::in_child_run() || home.empty()) GTEST_SKIP() << "runs only in the child";
    set_open_file_limit(kDesktopLimit);
    const std::uint64_t chain = env_number("CHAIN_BYTES");
    const std::string chain_path = env_text("CHAIN");

    // The space scan: the walk, then the stored tree laid out, counted and let go.
    {
        const auto tree = scanner::scan_folder(chain_path, {}, ProgressHandle::silent());
        ASSERT_TRUE(tree) << tree.error().message;
        EXPECT_EQ(tree->nodes[0].bytes, chain);
        EXPECT_EQ(tree->files, 1u);
        EXPECT_EQ(tree->directories, 100'001u);
        EXPECT_EQ(tree->inaccessible, 0u);
    }

    const fsutil::TreeSize size = fsutil::measure_tree(chain_path, ProgressHandle::silent());
    EXPECT_EQ(size.bytes, chain);
    EXPECT_EQ(size.folders, 100'001u);
    EXPECT_EQ(size.files, 1u);
    EXPECT_EQ(size.unreadable, 0u);

    std::vector<scanner::BulkMeasure> measured;
    scanner::run_in_scan_pool(
        [&] { measured = scanner::measure_paths_bulk({chain_path}, ProgressHandle::silent()); });
    ASSERT_EQ(measured.size(), 1u);
    EXPECT_EQ(measured[0].bytes, chain);
    EXPECT_EQ(measured[0].files, 1u);

    // The Trash summary of a Trash holding such a chain.
    const fsutil::TrashSummary trash = fsutil::measure_trash(home, ProgressHandle::silent());
    EXPECT_TRUE(trash.readable);
    EXPECT_EQ(trash.items, 1u);
    EXPECT_EQ(trash.bytes, chain);
    EXPECT_EQ(platform::walk_fds_open(), 0u);
}

TEST(WalkLimits, EveryWalkSizesAHundredThousandDeepChain) {
    TempDir dir;
    const fs::path home = dir / "home";
    // One chain, in the Trash: every walk sizes it there.
    const fs::path chain = home / ".local/share/Trash/files/chain";
    make_chain(chain, 100'000, 5'000);
    fs::create_directories(home / ".local/share/Trash/info");
    run_as_user("WalkLimitsInFreshProcess.EveryWalkSizesAHundredThousandDeepChain", dir.path(),
                {{"FIXTURE", home.string()},
                 {"CHAIN", chain.string()},
                 {"CHAIN_BYTES", std::to_string(testing::du_bytes(chain))},
                 {"XDG_DATA_HOME", (home / ".local/share").string()}});
    remove_any_depth(home);
}

// --- Other mounts ------------------------------------------------------------------------------

// A progress sink that runs `first` at the first report it gets.
class FirstReport final : public ProgressSink {
public:
    explicit FirstReport(std::function<void()> first) : first_(std::move(first)) {}
    void report(ProgressUpdate) override {
        if (!done_.exchange(true)) first_();
    }

private:
    std::function<void()> first_;
    std::atomic<bool> done_{false};
};

bool bind_over(const fs::path& from, const fs::path& onto) {
    return ::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

TEST(WalkLimitsInMountNamespace, FolderMountedOverAfterItsListingIsNotCounted) {
    const std::string fixture = env_text("FIXTURE");
    if (!testing::in_child_run() || fixture.empty()) GTEST_SKIP() << "runs only in the child";
    const fs::path top = fs::path(fixture) / "tree";
    const fs::path elsewhere = fs::path(fixture) / "elsewhere";
    // What the tree holds without the folder "m" that is mounted over.
    const std::uint64_t expected = testing::du_bytes(top) - testing::allocated_bytes(top / "m");

    // The scan: "m" is mounted over while the scan lists its parent (the exclusion is asked
    // about it then), so the listing saw an ordinary folder.
    scanner::ScanOptions options;
    options.exclude = [&](const scanner::ListedFolder& folder, std::string_view name) {
        if (name == "m") {
            EXPECT_TRUE(bind_over(elsewhere, folder.path() + "/m")) << std::strerror(errno);
        }
        return scanner::ExclusionVerdict::Include;
    };
    const auto tree = scanner::scan_folder(top.string(), options, ProgressHandle::silent());
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(tree->nodes[0].bytes, expected);
    EXPECT_EQ(tree->inaccessible, 0u);
    ASSERT_EQ(::umount2((top / "m").c_str(), MNT_DETACH), 0);

    // Tree sizing: "m" is mounted over once the top's listing is done (its report goes out).
    const ProgressHandle mounting(new_cancel_flag(), std::make_shared<FirstReport>([&] {
                                      EXPECT_TRUE(bind_over(elsewhere, top / "m"))
                                          << std::strerror(errno);
                                  }));
    const fsutil::TreeSize size = fsutil::measure_tree(top.string(), mounting);
    EXPECT_EQ(size.bytes, expected);
    EXPECT_EQ(size.unreadable, 0u);

    // Mounted before the walks start: each sees the mount in the listing or when it opens it.
    std::vector<scanner::BulkMeasure> measured;
    scanner::run_in_scan_pool(
        [&] { measured = scanner::measure_paths_bulk({top.string()}, ProgressHandle::silent()); });
    EXPECT_EQ(measured[0].bytes, expected);
    EXPECT_EQ(fsutil::measure_tree(top.string(), ProgressHandle::silent()).bytes, expected);

    // A Trash item holding a bind mount of the same file system counts only its own files.
    const fs::path home = fs::path(fixture) / "home";
    const fs::path item = home / ".local/share/Trash/files/item";
    const std::uint64_t item_bytes = testing::du_bytes(item) - testing::allocated_bytes(item / "m");
    ASSERT_TRUE(bind_over(elsewhere, item / "m")) << std::strerror(errno);
    const fsutil::TrashSummary trash =
        fsutil::measure_trash(home.string(), ProgressHandle::silent());
    EXPECT_EQ(trash.bytes, item_bytes);
}

TEST(WalkLimits, FolderMountedOverAfterItsListingIsNotCounted) {
    const auto wrapper = testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    TempDir dir;
    dir.write("tree/a.txt", std::string(3'000, 'a'));
    dir.write("tree/sub/b.txt", std::string(3'000, 'b'));
    dir.mkdir("tree/m");
    dir.write("home/.local/share/Trash/files/item/c.txt", std::string(3'000, 'c'));
    dir.mkdir("home/.local/share/Trash/files/item/m");
    dir.mkdir("home/.local/share/Trash/info");
    for (int i = 0; i < 20; ++i)
        dir.write(fmt::format("elsewhere/f{}", i), std::string(100'000, 'e'));
    const auto run = testing::rerun_self(
        wrapper, "WalkLimitsInMountNamespace.*",
        {{"FIXTURE", dir.str()}, {"XDG_DATA_HOME", (dir / "home/.local/share").string()}});
    EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << run.output;
    if (run.skipped()) GTEST_SKIP() << "could not mount here";
    EXPECT_EQ(run.status, 0) << run.output;
}

// --- No descriptor left ----------------------------------------------------------------------

// Takes up every descriptor the process may still open but `spare`; gives them back when it
// ends or `give_back` is called.
class DescriptorHog {
public:
    explicit DescriptorHog(int spare) {
        for (;;) {
            const int fd = ::dup(STDERR_FILENO);
            if (fd < 0) break;
            held_.push_back(fd);
        }
        for (int i = 0; i < spare && !held_.empty(); ++i) {
            ::close(held_.back());
            held_.pop_back();
        }
    }
    ~DescriptorHog() { give_back(); }
    void give_back() {
        for (const int fd : held_) ::close(fd);
        held_.clear();
    }

private:
    std::vector<int> held_;
};

// Waits until a walk waits for a descriptor (after `before` waits).
void wait_for_a_wait(std::uint64_t before) {
    while (platform::walk_waits_started() == before)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The walks of the fixture's tree, each started with one descriptor free (it reads its top
// folder and then finds none for the folders below).
enum class Walk { Scan, Measure, Bulk };

struct WalkResult {
    std::uint64_t bytes = 0;
    std::uint64_t unreadable = 0;
    std::vector<std::string> reasons;
};

WalkResult walk_with_one_descriptor(Walk walk, const std::string& top, const ProgressHandle& handle,
                                    const std::function<void(DescriptorHog&)>& meanwhile) {
    WalkResult result;
    const std::uint64_t waits = platform::walk_waits_started();
    std::optional<DescriptorHog> hog;
    // Started before the descriptors are taken up: making a thread may need one.
    std::thread side([&] {
        wait_for_a_wait(waits);
        meanwhile(*hog);
    });
    hog.emplace(1);
    switch (walk) {
        case Walk::Scan: {
            const auto tree = scanner::scan_folder(top, {}, handle);
            if (tree) {
                result.bytes = tree->nodes[0].bytes;
                result.unreadable = tree->inaccessible;
                result.reasons = tree->inaccessible_reasons;
            }
            break;
        }
        case Walk::Measure: {
            const fsutil::TreeSize size = fsutil::measure_tree(top, handle);
            result.bytes = size.bytes;
            result.unreadable = size.unreadable;
            break;
        }
        case Walk::Bulk: {
            scanner::run_in_scan_pool(
                [&] { result.bytes = scanner::measure_paths_bulk({top}, handle)[0].bytes; });
            break;
        }
    }
    side.join();
    hog->give_back();
    return result;
}

TEST(WalkLimitsInFreshProcess, WalksWaitForDescriptorsWithinOneBudget) {
    const std::string top = env_text("FIXTURE");
    if (!testing::in_child_run() || top.empty()) GTEST_SKIP() << "runs only in the child";
    set_open_file_limit(64);
    const std::uint64_t expected = env_number("BYTES");
    // The pools and the walk's own first descriptors are made before the descriptors run out.
    static_cast<void>(scanner::scan_folder(top, {}, ProgressHandle::silent()));
    static_cast<void>(fsutil::measure_tree(top, ProgressHandle::silent()));
    scanner::run_in_scan_pool(
        [&] { static_cast<void>(scanner::measure_paths_bulk({top}, ProgressHandle::silent())); });
    for (const Walk walk : {Walk::Scan, Walk::Measure, Walk::Bulk}) {
        SCOPED_TRACE(static_cast<int>(walk));
        // Descriptors come free while the walk waits: the walk finishes, exact.
        platform::set_walk_wait_budget_for_testing(std::chrono::hours(1));
        const WalkResult freed = walk_with_one_descriptor(
            walk, top, ProgressHandle::silent(), [](DescriptorHog& hog) { hog.give_back(); });
        EXPECT_EQ(freed.bytes, expected);
        EXPECT_EQ(freed.unreadable, 0u);

        // None comes free: the walk ends once its budget is spent, and says why.
        platform::set_walk_wait_budget_for_testing(std::chrono::milliseconds(300));
        const WalkResult starved =
            walk_with_one_descriptor(walk, top, ProgressHandle::silent(), [](DescriptorHog&) {});
        EXPECT_LT(starved.bytes, expected);
        if (walk == Walk::Scan) {
            EXPECT_EQ(starved.unreadable, 4u);
            for (const std::string& reason : starved.reasons)
                EXPECT_NE(reason.find("Too many open files"), std::string::npos) << reason;
            EXPECT_EQ(starved.reasons.size(), 4u);
        } else if (walk == Walk::Measure) {
            EXPECT_EQ(starved.unreadable, 4u);
        }

        // Stop ends a walk that would otherwise wait for an hour, far longer than this test may
        // run: only a Stop that cuts the wait lets the walk end. The folder that was waiting
        // is not one the walk could not read.
        platform::set_walk_wait_budget_for_testing(std::chrono::hours(1));
        const ProgressHandle stoppable(new_cancel_flag(), std::make_shared<SilentSink>());
        const WalkResult stopped = walk_with_one_descriptor(
            walk, top, stoppable, [&](DescriptorHog&) { stoppable.cancel_flag()->store(true); });
        EXPECT_LT(stopped.bytes, expected);
        EXPECT_EQ(stopped.unreadable, 0u);
        EXPECT_TRUE(stopped.reasons.empty()) << stopped.reasons.front();
        EXPECT_EQ(platform::walk_fds_open(), 0u);
    }
}

TEST(WalkLimits, WalksWaitForDescriptorsWithinOneBudget) {
    TempDir dir;
    for (int i = 0; i < 4; ++i) {
        dir.write(fmt::format("top/s{}/a/f", i), std::string(5'000, 'x'));
        dir.write(fmt::format("top/s{}/g", i), std::string(7'000, 'y'));
    }
    run_as_user("WalkLimitsInFreshProcess.WalksWaitForDescriptorsWithinOneBudget", dir.path(),
                {{"FIXTURE", (dir / "top").string()},
                 {"BYTES", std::to_string(testing::du_bytes(dir / "top"))}});
}

}  // namespace
}  // namespace vantorel
