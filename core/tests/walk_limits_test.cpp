// The folder walks at their limits: a chain of folders far deeper than any stack of one call
// per level could hold, folders mounted over while a walk lists them, and a process with no
// descriptor left, for a while or for good. Each runs in a child of this program (its own
// open-file limit, its own mounts, as an unprivileged user where the tests run as root).

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "base/progress.h"
#include "fsutil/measure.h"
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

std::uint64_t env_number(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? 0 : std::strtoull(value, nullptr, 10);
}

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : value;
}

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

void open_to_all(const fs::path& top) {
    const std::string command = fmt::format("chmod -R a+rX '{}'", top.string());
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (fs::path up = top; up != up.root_path(); up = up.parent_path()) {
        struct stat st {};
        if (::stat(up.c_str(), &st) == 0) ::chmod(up.c_str(), st.st_mode | 0111);
    }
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

    // The scanner's walk, the stored tree's passes aside (the record is let go with the
    // process, not through the tree).
    const struct stat top = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(chain_path.c_str(), &st), 0);
        return st;
    }();
    {
        const scanner::ScanOptions options;
        const ProgressHandle silent = ProgressHandle::silent();
        scanner::WalkState state(options, silent, static_cast<std::int64_t>(top.st_dev));
        // Deliberately left to the end of the process.
        auto* record = new scanner::DirRecord;
        scanner::run_in_scan_pool([&] {
            *record = scanner::walk_dir(state, chain_path,
                                        static_cast<std::uint64_t>(top.st_blocks) * 512,
                                        top.st_mtim.tv_sec);
        });
        EXPECT_EQ(record->bytes, chain);
        EXPECT_EQ(record->file_count, 1u);
        EXPECT_EQ(state.directories.load(), 100'001u);
        EXPECT_EQ(state.inaccessible.load(), 0u);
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
    options.exclude = [&](std::string_view path, std::string_view name) {
        if (name == "m") {
            EXPECT_TRUE(bind_over(elsewhere, path)) << std::strerror(errno);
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
    DescriptorHog hog(1);
    const std::uint64_t waits = platform::walk_waits_started();
    std::thread side([&] {
        wait_for_a_wait(waits);
        meanwhile(hog);
    });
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
    hog.give_back();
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

        // Stop ends a walk that would otherwise wait for an hour.
        platform::set_walk_wait_budget_for_testing(std::chrono::hours(1));
        const ProgressHandle stoppable(new_cancel_flag(), std::make_shared<SilentSink>());
        const WalkResult stopped = walk_with_one_descriptor(
            walk, top, stoppable, [&](DescriptorHog&) { stoppable.cancel_flag()->store(true); });
        EXPECT_LT(stopped.bytes, expected);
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
