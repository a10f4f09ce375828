// The user's own read-only folders, as tools leave them (Go's module cache: folders 0555, files
// 0444; folders of mode 0500 and 000), removed by their owner, an unprivileged user: every
// removal goes whole, or leaves what it did not remove as it was.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/progress.h"
#include "fsutil/guard.h"
#include "platform/trash.h"
#include "removal/remove.h"
#include "support/rerun.h"
#include "support/temp_dir.h"

namespace vantorel::removal {
namespace {

using fsutil::SafetyContext;
using vantorel::testing::TempDir;
namespace fs = std::filesystem;

std::string home() {
    return std::getenv("HOME");
}

void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

void set_mode(const fs::path& path, mode_t mode) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

/// `top` holding `folders` folders of `files` empty files, every folder 0555 and every file
/// 0444, as a package cache leaves them.
void make_read_only_tree(const fs::path& top, int folders, int files) {
    for (int f = 0; f < folders; ++f) {
        const fs::path folder = top / fmt::format("crate-{}", f);
        fs::create_directories(folder);
        for (int i = 0; i < files; ++i) {
            put(folder / fmt::format("src-{}.rs", i), "");
            set_mode(folder / fmt::format("src-{}.rs", i), 0444);
        }
        set_mode(folder, 0555);
    }
    set_mode(top, 0555);
}

RemovalReport delete_items(const std::vector<std::string>& paths) {
    std::vector<RemovalItem> items;
    for (const auto& path : paths) items.push_back({path, RemovalMethod::Delete});
    return remove_items(items, SafetyContext::current(), RemovalScope::UserChosen,
                        ProgressHandle::silent());
}

/// Empties the home folder's Trash as its command does: every entry of files/, deleted within
/// that folder.
RemovalReport empty_trash() {
    auto files = platform::open_trash_files(platform::home_trash_dir(home()));
    EXPECT_TRUE(files.has_value());
    if (!files || !files->folder.valid()) return {};
    struct stat st {};
    EXPECT_EQ(::fstat(files->folder.get(), &st), 0);
    std::vector<RemovalItem> items;
    for (const auto& name : files->names)
        items.push_back({files->path + "/" + name, RemovalMethod::Delete});
    return remove_items_in(fsutil::FileId::of(st), items, SafetyContext::current(),
                           RemovalScope::Automated, ProgressHandle::silent());
}

std::string first_failure(const RemovalReport& report) {
    return report.failed.empty() ? std::string() : report.failed[0].message;
}

// Workers removing entries of one read-only folder side by side are all refused at first; the
// folder is opened up once, and every refused step is tried again, whoever opened it up.
TEST(ReadOnlyRemovalAsUser, AReadOnlyTreeGoesEveryTime) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const fs::path top = fs::path(home()) / "registry";
    const fs::path trashed = platform::home_trash_dir(home()) + "/files/registry";
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        make_read_only_tree(top, 20, 40);
        const auto deleted = delete_items({top.string()});
        EXPECT_TRUE(deleted.failed.empty()) << first_failure(deleted);
        EXPECT_FALSE(fs::exists(top));
        make_read_only_tree(trashed, 20, 40);
        const auto emptied = empty_trash();
        EXPECT_TRUE(emptied.failed.empty()) << first_failure(emptied);
        EXPECT_EQ(emptied.removed.size(), 1u);
        EXPECT_FALSE(fs::exists(trashed));
        if (HasFailure()) break;
    }
}

/// Runs the suite's child tests as the unprivileged user, with a home folder of their own.
void run_as_user(const char* filter) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to uid 65534";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    dir.mkdir("home/.local/share/Trash/files");
    dir.mkdir("home/.local/share/Trash/info");
    ASSERT_EQ(std::system(fmt::format("chown -R 65534:65534 '{}/home'", dir.str()).c_str()), 0);
    const auto child = vantorel::testing::rerun_self(
        vantorel::testing::as_nobody(), filter,
        {{"HOME", dir.str() + "/home"}, {"XDG_DATA_HOME", ""}, {"FIXTURE", dir.str()}});
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_FALSE(child.skipped()) << child.output;
    ::chmod(dir.path().c_str(), 0700);
    static_cast<void>(std::system(fmt::format("chmod -R u+rwx '{}'", dir.str()).c_str()));
}

TEST(ReadOnlyRemoval, AReadOnlyTreeGoesEveryTimeAsUnprivilegedUser) {
    run_as_user("ReadOnlyRemovalAsUser.AReadOnlyTreeGoesEveryTime");
}

}  // namespace
}  // namespace vantorel::removal
