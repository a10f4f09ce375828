// Removal at any depth: a chain of 100,000 folders with a file at the bottom is deleted whole by
// the delete walk, by the removal executor and by the administrator's program, as an
// unprivileged user at a desktop's open-file limit (1,024 descriptors, soft and hard). The walk
// runs on a thread with the 512 KiB stack some systems give secondary threads, so a walk that
// went one call deeper per level would end the test program.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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
#include "fsutil/delete.h"
#include "fsutil/guard.h"
#include "platform/walk_fds.h"
#include "process/admin_remove.h"
#include "removal/admin.h"
#include "removal/remove.h"
#include "support/admin_fixture.h"
#include "support/deep_chain.h"
#include "support/files.h"
#include "support/rerun.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vantorel {
namespace {

using testing::kDeepChainLevels;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr rlim_t kDesktopLimit = 1024;
constexpr std::size_t kSmallThreadStack = 512 * 1024;

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : value;
}

// Runs `body` on a thread of its own with a 512 KiB stack and waits for it.
void on_small_stack(std::function<void()> body) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, kSmallThreadStack), 0);
    pthread_t thread{};
    const int created = pthread_create(
        &thread, &attr,
        [](void* raw) -> void* {
            (*static_cast<std::function<void()>*>(raw))();
            return nullptr;
        },
        &body);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(created, 0) << std::strerror(created);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

/// How deep the child's chain goes: LEVELS, as the parent asked.
int child_levels() {
    return std::atoi(env_text("LEVELS").c_str());
}

// The child's setting: soft and hard open-file limits of a desktop session, and the keep limit
// the parent asked for (0: the one the limit gives).
void at_desktop_limit() {
    const struct rlimit limit { kDesktopLimit, kDesktopLimit };
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0) << std::strerror(errno);
    platform::set_walk_fd_keep_limit_for_testing(
        static_cast<std::size_t>(std::strtoull(env_text("KEEP_LIMIT").c_str(), nullptr, 10)));
}

// Runs `filter` in a child at the desktop limit (as the unprivileged user when this runs as
// root): once on the whole chain with the keep limit the open-file limit gives, and once with a
// small one on a shorter chain, so folders are also reached again through ".." (how deep that
// goes makes no difference past a few thousand levels). The child builds the chain of LEVELS at
// FIXTURE/"chain", a folder it owns, and removes it; it must be gone after each run.
void delete_in_child(const std::string& filter) {
    TempDir dir;
    struct Run {
        const char* keep;
        int levels;
    };
    for (const Run run_case : {Run{"0", kDeepChainLevels}, Run{"12", 5'000}}) {
        const char* keep = run_case.keep;
        SCOPED_TRACE(fmt::format("keep limit {}, {} levels", keep, run_case.levels));
        const fs::path top = dir / fmt::format("keep{}", keep);
        fs::create_directory(top);
        std::vector<std::string> prefix;
        if (::geteuid() == 0) {
            for (fs::path up = dir.path(); up != up.root_path(); up = up.parent_path()) {
                struct stat st {};
                if (::stat(up.c_str(), &st) == 0) ::chmod(up.c_str(), st.st_mode | 0111);
            }
            ASSERT_EQ(::chown(top.c_str(), 65534, 65534), 0) << std::strerror(errno);
            prefix = testing::as_nobody();
        }
        const auto run = testing::rerun_self(prefix, filter,
                                             {{"FIXTURE", top.string()},
                                              {"KEEP_LIMIT", keep},
                                              {"LEVELS", std::to_string(run_case.levels)}});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_FALSE(run.skipped()) << run.output;
        EXPECT_FALSE(fs::exists(top / "chain"));
        EXPECT_TRUE(testing::remove_chain(top));
    }
}

TEST(DeepRemoveInFreshProcess, DeleteWalk) {
    const std::string top = env_text("FIXTURE");
    if (!testing::in_child_run() || top.empty()) GTEST_SKIP() << "runs only in the child";
    testing::make_bare_chain(top + "/chain", child_levels());
    at_desktop_limit();
    UniqueFd parent(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(parent.valid());
    fsutil::DeleteOutcome outcome;
    on_small_stack([&] { outcome = fsutil::delete_entry(parent.get(), "chain"); });
    ASSERT_FALSE(outcome.failure) << std::strerror(outcome.failure->error_number);
    struct stat st {};
    EXPECT_NE(::fstatat(parent.get(), "chain", &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(platform::walk_fds_open(), 0u);
}

TEST(DeepRemove, TheDeleteWalkRemovesAChainOneHundredThousandDeep) {
    delete_in_child("DeepRemoveInFreshProcess.DeleteWalk");
}

// What removal does with the item: judge it, size it, delete it.
TEST(DeepRemoveInFreshProcess, RemoveItems) {
    const std::string top = env_text("FIXTURE");
    if (!testing::in_child_run() || top.empty()) GTEST_SKIP() << "runs only in the child";
    testing::make_bare_chain(top + "/chain", child_levels());
    at_desktop_limit();
    const testing::ScopedEnv home("HOME", top);
    const std::string chain = top + "/chain";
    const std::vector<RemovalItem> items{{chain, RemovalMethod::Delete}};
    const RemovalReport report =
        removal::remove_items(items, fsutil::SafetyContext::current(), RemovalScope::UserChosen,
                              ProgressHandle::silent());
    ASSERT_TRUE(report.failed.empty()) << report.failed[0].message;
    ASSERT_EQ(report.removed.size(), 1u);
    EXPECT_GT(report.freed_bytes, 0u);
    EXPECT_FALSE(fs::exists(chain));
    EXPECT_EQ(platform::walk_fds_open(), 0u);
}

TEST(DeepRemove, RemovalDeletesAChainOneHundredThousandDeep) {
    delete_in_child("DeepRemoveInFreshProcess.RemoveItems");
}

// Root's program, run as the application runs it, on a main thread of 512 KiB stack at the
// desktop limit: it deletes the chain whole.
TEST(DeepRemove, RootsProgramDeletesAChainOneHundredThousandDeep) {
    TempDir dir;
    testing::make_bare_chain(dir / "chain", kDeepChainLevels);
    const std::string command =
        fmt::format("ulimit -n 1024 && ulimit -s 512 && exec '{}' -- '{}' '{}' '{}' 2>&1",
                    VANTOREL_ADMIN_REMOVE_BUILT, (dir / "chain").string(),
                    testing::folder_id(dir.path()), testing::entry_id(dir / "chain"));
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(dir / "chain"));
    if (fs::exists(dir / "chain")) {
        EXPECT_TRUE(testing::remove_chain(dir / "chain"));
    }
}

// A path longer than the system takes is refused for that item in the system's words (error
// 36, "File name too long"), never read as a folder swapped while the prompt was open; the
// other items are still done.
TEST(DeepRemove, RootsProgramSaysAPathIsTooLong) {
    TempDir dir;
    dir.write("short", "s");
    std::string deep = dir.str();
    while (deep.size() <= PATH_MAX) deep += "/" + std::string(200, 'n');
    const std::uint64_t short_bytes = testing::du_bytes(dir / "short");
    std::string out;
    const std::vector<std::string> args{"--",
                                        deep + "/item",
                                        "-",
                                        "-",
                                        dir.str() + "/short",
                                        testing::folder_id(dir.path()),
                                        testing::entry_id(dir / "short")};
    EXPECT_EQ(process::admin_remove_main(args, out), 1);
    EXPECT_EQ(out, fmt::format("error {}\nok {}\n", ENAMETOOLONG, short_bytes));
    EXPECT_FALSE(fs::exists(dir / "short"));
}

// The administrator's removal as a whole: the item judged and sized, then handed to root's
// program through the launcher.
TEST(DeepRemoveInFreshProcess, AdminRemoval) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only in the child";
    testing::AdminFixture fx;
    fx.standin("#!/bin/sh\nexec \"$@\"\n");
    const fs::path chain = fx.env.dir() / "chain";
    testing::make_bare_chain(chain, kDeepChainLevels);
    const std::vector<RemovalItem> items{{chain.string(), RemovalMethod::Delete}};
    const RemovalReport report =
        removal::remove_as_admin(items, fsutil::SafetyContext::current(), RemovalScope::UserChosen);
    EXPECT_TRUE(report.failed.empty()) << report.failed[0].message;
    ASSERT_EQ(report.removed.size(), 1u);
    EXPECT_GT(report.removed[0].bytes, 0u);
    EXPECT_FALSE(fs::exists(chain));
    if (fs::exists(chain)) {
        EXPECT_TRUE(testing::remove_chain(chain));
    }
}

TEST(DeepRemove, TheAdministratorsRemovalDeletesAChainOneHundredThousandDeep) {
    const auto run = testing::rerun_self({}, "DeepRemoveInFreshProcess.AdminRemoval", {});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
}

// Resets the walks' test seams on every way out of a test.
struct WalkSeams {
    WalkSeams() = default;
    WalkSeams(const WalkSeams&) = delete;
    WalkSeams& operator=(const WalkSeams&) = delete;
    ~WalkSeams() {
        platform::set_walk_fd_keep_limit_for_testing(0);
        fsutil::set_delete_walk_pause_for_testing(nullptr);
    }
};

// A folder that changed while the walk was below it is left alone and said so in the removal's
// words, never as a stale handle or a missing item: here the folder holding the chain is moved
// elsewhere while the walk is at the bottom (held there by the seam), so what the walk comes
// back up to through ".." is no longer the folder it left.
TEST(DeepRemove, AFolderMovedWhileTheWalkIsBelowItReadsAsChanged) {
    TempDir dir;
    const testing::ScopedEnv home("HOME", dir.str());
    const WalkSeams seams;
    platform::set_walk_fd_keep_limit_for_testing(1);
    constexpr std::size_t kLevels = 4'000;
    const fs::path top = dir / "try";
    testing::make_bare_chain(top / "item", static_cast<int>(kLevels));
    fs::create_directory(dir / "away");
    bool moved = false;
    fsutil::set_delete_walk_pause_for_testing([&](std::size_t depth) {
        if (depth == kLevels)
            moved = ::rename((top / "item/d").c_str(), (dir / "away/d").c_str()) == 0;
    });
    const std::vector<RemovalItem> items{{(top / "item").string(), RemovalMethod::Delete}};
    const RemovalReport report =
        removal::remove_items(items, fsutil::SafetyContext::current(), RemovalScope::UserChosen,
                              ProgressHandle::silent());
    EXPECT_TRUE(moved);
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].kind, CommandErrorKind::Io);
    // What went below it before the move was met (the file at the bottom) is said too.
    EXPECT_EQ(report.failed[0].message,
              part_removed_message((top / "item").string() +
                                   ": the folder changed while it was being removed"));
    // What was moved away is left alone, beside the rest of what was not removed.
    EXPECT_TRUE(fs::exists(top / "item"));
    EXPECT_TRUE(fs::exists(dir / "away/d"));
    EXPECT_TRUE(testing::remove_chain(top));
    EXPECT_TRUE(testing::remove_chain(dir / "away"));
}

}  // namespace
}  // namespace vantorel
