// The user's own read-only folders, as tools leave them (Go's module cache: folders 0555, files
// 0444; folders of mode 0500 and 000), removed by their owner, an unprivileged user: every
// removal goes whole, or leaves what it did not remove as it was.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/progress.h"
#include "fsutil/delete.h"
#include "fsutil/guard.h"
#include "platform/trash.h"
#include "platform/walk_fds.h"
#include "removal/remove.h"
#include "support/files.h"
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

RemovalReport delete_items(const std::vector<std::string>& paths,
                           const ProgressHandle& progress = ProgressHandle::silent()) {
    std::vector<RemovalItem> items;
    for (const auto& path : paths) items.push_back({path, RemovalMethod::Delete});
    return remove_items(items, SafetyContext::current(), RemovalScope::UserChosen, progress);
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

// --- One table: what each removal of a read-only item leaves. --------------------------------

enum class Owner : std::uint8_t { User, Root };
enum class Method : std::uint8_t { Delete, EmptyTrash };
enum class Outcome : std::uint8_t { Whole, RefusedInside, StopAtSeam };

struct Row {
    const char* name;
    mode_t item_mode;
    /// The folder holding the item (a Trash's files/ folder keeps its own mode).
    mode_t holder_mode;
    Owner owner;
    Method method;
    Outcome outcome;
};

/// The depth at which a Stop comes (the item is at depth 0): inside the item's deep chain.
constexpr std::size_t kStopDepth = 60;
constexpr int kChainLevels = 120;

constexpr Row kRows[] = {
    {"whole", 0555, 0755, Owner::User, Method::Delete, Outcome::Whole},
    {"whole-closed", 0, 0755, Owner::User, Method::Delete, Outcome::Whole},
    {"whole-emptied", 0555, 0700, Owner::User, Method::EmptyTrash, Outcome::Whole},
    {"holder-keeps-it", 0500, 0555, Owner::User, Method::Delete, Outcome::Whole},
    {"holder-keeps-closed", 0, 0555, Owner::User, Method::Delete, Outcome::Whole},
    {"roots-item", 0755, 0755, Owner::Root, Method::Delete, Outcome::Whole},
    {"refused-inside", 0555, 0755, Owner::User, Method::Delete, Outcome::RefusedInside},
    {"refused-inside-closed", 0, 0755, Owner::User, Method::Delete, Outcome::RefusedInside},
    {"refused-inside-emptied", 0555, 0700, Owner::User, Method::EmptyTrash, Outcome::RefusedInside},
    {"stopped", 0555, 0755, Owner::User, Method::Delete, Outcome::StopAtSeam},
    {"stopped-emptied", 0555, 0700, Owner::User, Method::EmptyTrash, Outcome::StopAtSeam},
};

/// Where a row's item lies, below the home folder.
std::string item_of(const Row& row) {
    if (row.method == Method::EmptyTrash)
        return fmt::format(".local/share/Trash/files/{}", row.name);
    return fmt::format("{}/item", row.name);
}

/// Whether the item can go at all: its holder lets the user remove entries, and it is theirs.
bool item_may_go(const Row& row) {
    return (row.holder_mode & 0200) != 0 && row.owner == Owner::User;
}

/// The item of `row` at `item`, as root, before the user's removal: a module cache's folders and
/// files, folders of mode 0500 and 000, a chain of read-only folders each holding a file (for a
/// Stop part-way down), and a folder of root's when an entry is to be refused; then the modes.
void build_item(const Row& row, const fs::path& item) {
    put(item / "m@v1.0.0/go.mod", "module example.com/m\n");
    put(item / "m@v1.0.0/internal/x.go", std::string(9000, 'x'));
    put(item / "closed500/sub/a.txt", std::string(5000, 'a'));
    fs::path level = item / "chain";
    for (int i = 0; i < kChainLevels; ++i, level /= "d") put(level / "f", std::string(3000, 'f'));
    if (row.outcome == Outcome::RefusedInside) put(item / "theirs/kept.txt", "kept");
    const std::string owner = row.owner == Owner::User ? "65534:65534" : "0:0";
    ASSERT_EQ(std::system(fmt::format("chown -R {} '{}'", owner, item.string()).c_str()), 0);
    if (row.outcome == Outcome::RefusedInside) {
        ASSERT_EQ(std::system(fmt::format("chown -R 0:0 '{}'", (item / "theirs").string()).c_str()),
                  0);
    }
    // Innermost first, as a tool leaves them.
    std::vector<fs::path> chain;
    level = item / "chain";
    for (int i = 0; i < kChainLevels; ++i, level /= "d") chain.push_back(level);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        set_mode(*it / "f", 0444);
        set_mode(*it, 0555);
    }
    set_mode(item / "m@v1.0.0/go.mod", 0444);
    set_mode(item / "m@v1.0.0/internal/x.go", 0444);
    set_mode(item / "m@v1.0.0/internal", 0555);
    set_mode(item / "m@v1.0.0", 0555);
    set_mode(item / "closed500/sub", 0500);
    set_mode(item / "closed500", 0500);
    if (row.outcome == Outcome::RefusedInside) set_mode(item / "theirs", 0555);
    set_mode(item, row.item_mode);
}

/// Every entry below `top` with its mode, by path (as root, which reads everything).
std::map<std::string, mode_t> modes_below(const fs::path& top) {
    std::map<std::string, mode_t> modes;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
         ++it) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0) modes[it->path().string()] = st.st_mode & 07777;
    }
    return modes;
}

/// The child's removals, one row after another: each row's report, in a line of the results
/// file ("name removed failed kind freed" and then the message).
TEST(ReadOnlyRemovalAsUser, EachRowOfTheTable) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    std::ofstream results(home() + "/results");
    struct PauseReset {
        ~PauseReset() { fsutil::set_delete_walk_pause_for_testing(nullptr); }
    } const reset;
    for (const Row& row : kRows) {
        const std::string item = home() + "/" + item_of(row);
        const auto flag = new_cancel_flag();
        fsutil::set_delete_walk_pause_for_testing([&](std::size_t depth) {
            if (row.outcome == Outcome::StopAtSeam && depth == kStopDepth) flag->store(true);
        });
        const ProgressHandle progress(flag, std::make_shared<SilentSink>());
        const std::vector<RemovalItem> items{{item, RemovalMethod::Delete}};
        RemovalReport report;
        if (row.method == Method::EmptyTrash) {
            struct stat st {};
            ASSERT_EQ(::stat(fs::path(item).parent_path().c_str(), &st), 0);
            report = remove_items_in(fsutil::FileId::of(st), items, SafetyContext::current(),
                                     RemovalScope::Automated, progress);
        } else {
            report =
                remove_items(items, SafetyContext::current(), RemovalScope::UserChosen, progress);
        }
        results << row.name << ' ' << report.removed.size() << ' ' << report.failed.size() << ' '
                << (report.failed.empty() ? -1 : static_cast<int>(report.failed[0].kind)) << ' '
                << report.freed_bytes << ' '
                << (report.failed.empty() ? std::string() : report.failed[0].message) << '\n';
    }
}

// Item mode x the mode of the folder holding it x owner x method x outcome: the report's rows
// and freed bytes (what `du` counted of what went), the modes of everything left, and nothing
// outside the item changed. A Trash method row goes beside these when moving to the Trash is
// tried the same way.
TEST(ReadOnlyRemoval, EachRowOfTheTableAsUnprivilegedUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to prepare the fixture and drop to uid 65534";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path home_dir = dir / "home";
    dir.mkdir("home/.local/share/Trash/files");
    dir.mkdir("home/.local/share/Trash/info");
    put(home_dir / "keep/ro/kept.txt", "kept");
    ASSERT_EQ(std::system(fmt::format("chown -R 65534:65534 '{}'", home_dir.string()).c_str()), 0);
    set_mode(home_dir / "keep/ro", 0555);
    std::map<std::string, std::uint64_t> before_bytes;
    for (const Row& row : kRows) {
        const fs::path item = home_dir / item_of(row);
        if (row.method == Method::Delete) {
            fs::create_directories(item.parent_path());
            ASSERT_EQ(::chown(item.parent_path().c_str(), 65534, 65534), 0);
        }
        build_item(row, item);
        before_bytes[row.name] = vantorel::testing::du_bytes(item);
        if (row.method == Method::Delete) set_mode(item.parent_path(), row.holder_mode);
    }
    const auto before = modes_below(home_dir);
    const auto child = vantorel::testing::rerun_self(
        vantorel::testing::as_nobody(), "ReadOnlyRemovalAsUser.EachRowOfTheTable",
        {{"HOME", home_dir.string()}, {"XDG_DATA_HOME", ""}, {"FIXTURE", dir.str()}});
    ASSERT_EQ(child.status, 0) << child.output;
    ASSERT_FALSE(child.skipped()) << child.output;

    std::ifstream results(home_dir / "results");
    std::map<std::string, std::string> lines;
    for (std::string line; std::getline(results, line);)
        lines[line.substr(0, line.find(' '))] = line;
    const auto after = modes_below(home_dir);
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const fs::path item = home_dir / item_of(row);
        std::istringstream in(lines[row.name]);
        std::string name;
        std::size_t removed = 0;
        std::size_t failed = 0;
        int kind = 0;
        std::uint64_t freed = 0;
        in >> name >> removed >> failed >> kind >> freed;
        std::string message;
        std::getline(in, message);
        if (!message.empty()) message.erase(0, 1);
        const std::uint64_t left = fs::exists(item) ? vantorel::testing::du_bytes(item) : 0;
        const std::uint64_t went = before_bytes[row.name] - left;
        EXPECT_EQ(freed, went);
        const std::string refusal = item.string() + ": Permission denied (os error 13)";
        if (!item_may_go(row)) {
            // Kept by its holder, or root's: nothing of it is touched.
            EXPECT_EQ(failed, 1u);
            EXPECT_EQ(kind, static_cast<int>(CommandErrorKind::PermissionDenied));
            EXPECT_EQ(message, refusal);
            EXPECT_EQ(went, 0u);
        } else if (row.outcome == Outcome::Whole) {
            EXPECT_EQ(removed, 1u) << message;
            EXPECT_FALSE(fs::exists(item));
        } else if (row.outcome == Outcome::RefusedInside) {
            EXPECT_EQ(failed, 1u);
            EXPECT_EQ(kind, static_cast<int>(CommandErrorKind::PermissionDenied));
            EXPECT_EQ(message, part_removed_message(refusal));
            EXPECT_GT(went, 0u);
            EXPECT_EQ(vantorel::testing::read_file(item / "theirs/kept.txt"), "kept");
        } else {
            EXPECT_EQ(failed, 1u);
            EXPECT_EQ(kind, static_cast<int>(CommandErrorKind::Cancelled));
            EXPECT_EQ(message, went > 0 ? part_removed_message("Cancelled") : "Cancelled");
            // The walk went no deeper than where it was stopped.
            fs::path deep = item / "chain";
            for (std::size_t i = 1; i < kStopDepth; ++i) deep /= "d";
            EXPECT_TRUE(fs::is_directory(deep));
        }
    }
    // Whatever is left, in the items and around them, has the mode it had.
    for (const auto& [path, mode] : after) {
        const auto was = before.find(path);
        if (was == before.end()) continue;  // the results file, Trash records
        EXPECT_EQ(mode, was->second) << path;
    }
    for (const auto& [path, mode] : before) {
        const bool inside_an_item = std::any_of(
            std::begin(kRows), std::end(kRows),
            [&](const Row& row) { return path.starts_with((home_dir / item_of(row)).string()); });
        if (!inside_an_item) {
            EXPECT_TRUE(after.contains(path)) << path;
        }
    }
    static_cast<void>(std::system(fmt::format("chmod -R u+rwx '{}'", dir.str()).c_str()));
}

// --- Deep chains of closed folders: every folder left gets its own mode back. ---------------

/// The modes of a chain's folders, in turn from the item down.
constexpr mode_t kClosedChainModes[] = {0555, 0, 0500};

enum class ChainEnd : std::uint8_t {
    /// A folder of root's (0755) at the bottom keeps its file.
    Refused,
    /// The same folder lets nobody through (0444): the walk can list it, not climb out of it.
    RefusedNoSearch,
    /// Stop comes halfway down.
    Stopped,
};

struct ChainCase {
    const char* name;
    int levels;
    ChainEnd end;
    /// The keep limit forced on the walks (0: the one a desktop's 1,024 descriptors give).
    std::size_t keep_limit;
    /// Chains removed at once, sharing the walks' descriptors.
    int at_once;
};

constexpr ChainCase kChainCases[] = {
    {"refused", 300, ChainEnd::Refused, 1, 1},
    {"refused-no-search", 300, ChainEnd::RefusedNoSearch, 1, 1},
    {"refused-no-search-kept", 520, ChainEnd::RefusedNoSearch, 0, 1},
    {"stopped", 300, ChainEnd::Stopped, 4, 1},
    {"four-at-once", 520, ChainEnd::Refused, 0, 4},
};

fs::path chain_item(const fs::path& home_dir, const ChainCase& c, int at) {
    return home_dir / fmt::format("{}-{}", c.name, at) / "item";
}

/// The child: removes each case's chains (several at once on threads of their own) at a
/// desktop's open-file limit and checks each report; the parent checks the modes.
TEST(ReadOnlyRemovalAsUser, DeepChainsOfClosedFolders) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const struct rlimit limit { 1024, 1024 };
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    struct Reset {
        ~Reset() {
            fsutil::set_delete_walk_pause_for_testing(nullptr);
            platform::set_walk_fd_keep_limit_for_testing(0);
        }
    } const reset;
    for (const ChainCase& c : kChainCases) {
        SCOPED_TRACE(c.name);
        platform::set_walk_fd_keep_limit_for_testing(c.keep_limit);
        const auto flag = new_cancel_flag();
        fsutil::set_delete_walk_pause_for_testing([&](std::size_t depth) {
            if (c.end == ChainEnd::Stopped && depth == static_cast<std::size_t>(c.levels / 2))
                flag->store(true);
        });
        const ProgressHandle progress(flag, std::make_shared<SilentSink>());
        std::vector<RemovalReport> reports(static_cast<std::size_t>(c.at_once));
        std::vector<std::thread> threads;
        for (int at = 0; at < c.at_once; ++at) {
            threads.emplace_back([&, at] {
                reports[static_cast<std::size_t>(at)] =
                    delete_items({chain_item(home(), c, at).string()}, progress);
            });
        }
        for (auto& thread : threads) thread.join();
        for (int at = 0; at < c.at_once; ++at) {
            const RemovalReport& report = reports[static_cast<std::size_t>(at)];
            ASSERT_EQ(report.failed.size(), 1u);
            EXPECT_GT(report.freed_bytes, 0u);
            const std::string why =
                c.end == ChainEnd::Stopped
                    ? std::string("Cancelled")
                    : chain_item(home(), c, at).string() + ": Permission denied (os error 13)";
            EXPECT_EQ(report.failed[0].message, part_removed_message(why));
        }
    }
}

// Chains of the user's own folders of modes 0555, 000 and 0500 in turn, each with a file, far
// deeper than the walks keep descriptors for: refused at the bottom (by a folder of root's, also
// one that lets nobody through), stopped halfway, and four at once at a desktop's limit. Every
// folder is left, each with its own mode, and the file the refusal kept stays.
TEST(ReadOnlyRemoval, DeepChainsOfClosedFoldersGetTheirModesBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to prepare the fixture and drop to uid 65534";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path home_dir = dir / "home";
    dir.mkdir("home");
    const auto level = [](const fs::path& item, int depth) {
        fs::path path = item;
        for (int i = 0; i < depth; ++i) path /= "d";
        return path;
    };
    for (const ChainCase& c : kChainCases) {
        for (int at = 0; at < c.at_once; ++at) {
            const fs::path item = chain_item(home_dir, c, at);
            for (int i = 0; i < c.levels; ++i) put(level(item, i) / "f", std::string(3000, 'f'));
            const fs::path theirs = level(item, c.levels - 1) / "theirs";
            if (c.end != ChainEnd::Stopped) put(theirs / "kept.txt", "kept");
            ASSERT_EQ(
                std::system(
                    fmt::format("chown -R 65534:65534 '{}'", item.parent_path().string()).c_str()),
                0);
            if (c.end != ChainEnd::Stopped) {
                ASSERT_EQ(std::system(fmt::format("chown -R 0:0 '{}'", theirs.string()).c_str()),
                          0);
                set_mode(theirs, c.end == ChainEnd::RefusedNoSearch ? 0444 : 0755);
            }
            for (int i = 0; i < c.levels; ++i) {
                set_mode(level(item, i) / "f", 0444);
                set_mode(level(item, i), kClosedChainModes[i % 3]);
            }
        }
    }
    ::chown(home_dir.c_str(), 65534, 65534);
    const auto child = vantorel::testing::rerun_self(
        vantorel::testing::as_nobody(), "ReadOnlyRemovalAsUser.DeepChainsOfClosedFolders",
        {{"HOME", home_dir.string()}, {"XDG_DATA_HOME", ""}, {"FIXTURE", dir.str()}});
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_FALSE(child.skipped()) << child.output;
    for (const ChainCase& c : kChainCases) {
        for (int at = 0; at < c.at_once; ++at) {
            SCOPED_TRACE(fmt::format("{} {}", c.name, at));
            const fs::path item = chain_item(home_dir, c, at);
            int wrong = 0;
            int left = 0;
            for (int i = 0; i < c.levels; ++i) {
                struct stat st {};
                if (::lstat(level(item, i).c_str(), &st) != 0) break;
                ++left;
                if ((st.st_mode & 07777) != kClosedChainModes[i % 3]) ++wrong;
            }
            EXPECT_EQ(left, c.levels);
            EXPECT_EQ(wrong, 0) << "folders left without their own mode";
            if (c.end != ChainEnd::Stopped) {
                const fs::path theirs = level(item, c.levels - 1) / "theirs";
                EXPECT_EQ(vantorel::testing::read_file(theirs / "kept.txt"), "kept");
                struct stat st {};
                ASSERT_EQ(::lstat(theirs.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, c.end == ChainEnd::RefusedNoSearch ? 0444u : 0755u);
            }
        }
    }
    static_cast<void>(std::system(fmt::format("chmod -R u+rwx '{}'", dir.str()).c_str()));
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
