/*
 * Checks tree measurement, parallel measurement of several paths, volume space and the Trash
 * summary against real files in temporary folders. Byte figures are compared with the allocated
 * blocks of each entry (allocated_bytes) and with du_bytes: within one measurement hard links
 * count once, folders add their own blocks and links are not followed. Serial reference figures
 * come from measure_tree run in a one-thread TBB arena and must equal the default parallel run
 * field by field. The unprivileged cases take two steps: a root-only test builds a fixture and
 * reruns this binary as uid 65534 with FIXTURE in the environment, and the matching child-only
 * test makes the checks and skips when run directly.
 */
#include "fsutil/measure.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/fd.h"
#include "platform/hash_listing.h"
#include "platform/walk_fds.h"
#include "support/deep_tree.h"
#include "support/files.h"
#include "support/rerun.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vantorel::fsutil {
namespace {

using vantorel::testing::allocated_bytes;
using vantorel::testing::RecordingSink;
using vantorel::testing::TempDir;
namespace fs = std::filesystem;

using testing::du_bytes;

// A path that cannot be looked at still yields a TreeSize rather than an error: every figure is
// zero except one unreadable entry, and there is no modification time.
TEST(MeasureTree, MissingPathIsOneUnreadableEntry) {
    TempDir dir;
    const auto size = measure_tree((dir / "missing").string(), ProgressHandle::silent());
    EXPECT_EQ(
        size,
        (TreeSize{
            .bytes = 0, .files = 0, .folders = 0, .unreadable = 1, .modified = std::nullopt}));
}

// Three names share one inode (data.bin, link1, link2), so files is 2 (that inode plus other.txt),
// and folders is 3 (tree, a and b), each adding its own allocated blocks to bytes.
TEST(MeasureTree, CountsHardLinksOnceAndFoldersWithTheirBlocks) {
    TempDir dir;
    const auto data = dir.write("tree/a/data.bin", std::string(50000, 'x'));
    fs::create_hard_link(data, dir / "tree/a/link1");
    dir.mkdir("tree/b");
    fs::create_hard_link(data, dir / "tree/b/link2");
    const auto other = dir.write("tree/b/other.txt", "hello");

    const auto size = measure_tree((dir / "tree").string(), ProgressHandle::silent());
    EXPECT_EQ(size.files, 2u);
    EXPECT_EQ(size.folders, 3u);
    EXPECT_EQ(size.unreadable, 0u);
    EXPECT_EQ(size.bytes, allocated_bytes(data) + allocated_bytes(other) +
                              allocated_bytes(dir / "tree") + allocated_bytes(dir / "tree/a") +
                              allocated_bytes(dir / "tree/b"));
    // du_bytes agrees with the sum above, so the measure counts hard links and folder blocks the
    // way du does.
    EXPECT_EQ(size.bytes, du_bytes(dir / "tree"));
    ASSERT_TRUE(size.modified.has_value());

    // Each path of one parallel run is its own measurement: the shared file counts in both.
    const std::vector<std::string> paths{(dir / "tree/a").string(), (dir / "tree/b").string()};
    // Results come back in the order of paths; a and b share data, yet each figure includes data's
    // blocks because hard-link deduplication does not reach across paths.
    const auto sizes = run_parallel_measure(paths, ProgressHandle::silent());
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0].bytes, allocated_bytes(data) + allocated_bytes(dir / "tree/a"));
    EXPECT_EQ(sizes[1].bytes,
              allocated_bytes(data) + allocated_bytes(other) + allocated_bytes(dir / "tree/b"));
}

TEST(MeasureTree, SparseEmptyAndLinkedEntriesCountTheirOwnBlocks) {
    TempDir dir;
    const auto sparse = dir.path() / "sparse.img";
    {
        std::ofstream out(sparse, std::ios::binary);
        // Seeking 64 MiB in and writing one byte gives a file whose apparent size is over 64 MiB
        // but which holds few allocated blocks on file systems with holes.
        out.seekp(64 * 1024 * 1024);
        out.put('x');
    }
    const auto sparse_size = measure_tree(sparse.string(), ProgressHandle::silent());
    EXPECT_EQ(sparse_size.files, 1u);
    EXPECT_EQ(sparse_size.bytes, allocated_bytes(sparse));
    // Bytes follow allocated blocks, not apparent size, so the total stays under 1 MiB.
    EXPECT_LT(sparse_size.bytes, 1024u * 1024u);

    const auto empty = dir.write("empty", "");
    // An empty file still counts as one file, with zero allocated bytes.
    EXPECT_EQ(measure_tree(empty.string(), ProgressHandle::silent()).bytes, 0u);
    EXPECT_EQ(measure_tree(empty.string(), ProgressHandle::silent()).files, 1u);

    // A link to a big folder is one file of the link's own size; it is never followed.
    dir.write("big/blob", std::string(200000, 'y'));
    fs::create_directory_symlink(dir / "big", dir / "link");
    // With the default root-link handling the link is a file of its own blocks; nothing under big
    // is reached, so folders stays 0.
    const auto link = measure_tree((dir / "link").string(), ProgressHandle::silent());
    EXPECT_EQ(link.files, 1u);
    EXPECT_EQ(link.folders, 0u);
    EXPECT_EQ(link.bytes, allocated_bytes(dir / "link"));
    dir.mkdir("holder");
    fs::create_directory_symlink(dir / "big", dir / "holder/inner-link");
    // Inside holder the link is one file as well, and bytes are holder's blocks plus the link's
    // own.
    const auto holder = measure_tree((dir / "holder").string(), ProgressHandle::silent());
    EXPECT_EQ(holder.files, 1u);
    EXPECT_EQ(holder.bytes,
              allocated_bytes(dir / "holder") + allocated_bytes(dir / "holder/inner-link"));

    // Measured for a cleanup offer, a path that is itself a link holds nothing; a link inside
    // a folder still counts as a file of that folder. A dangling link holds nothing either.
    fs::create_symlink(dir / "gone", dir / "dangling");
    const std::vector<std::string> offered{(dir / "link").string(), (dir / "holder").string(),
                                           (dir / "dangling").string()};
    const auto sizes =
        run_parallel_measure(offered, ProgressHandle::silent(), RootLink::HoldsNothing);
    // With RootLink::HoldsNothing a root that is a link gives an all-zero TreeSize, whether its
    // target exists or not, while holder, a real folder, keeps the same figure as before.
    EXPECT_EQ(sizes[0], TreeSize{});
    EXPECT_EQ(sizes[1], holder);
    EXPECT_EQ(sizes[2], TreeSize{});
    // measure_tree takes the same option and gives the same empty result for a single path.
    EXPECT_EQ(measure_tree(offered[0], ProgressHandle::silent(), RootLink::HoldsNothing),
              TreeSize{});
}

// modified is a time in seconds taken from files; folders alone give none, and a file stamped at 0
// is left out, so only a later stamp makes the figure present.
TEST(MeasureTree, ModificationTimeOnlyFromFilesAfterTheEpoch) {
    TempDir dir;
    dir.mkdir("folders/a/b");
    EXPECT_FALSE(measure_tree((dir / "folders").string(), ProgressHandle::silent()).modified);

    const auto old = dir.write("old/file", "x");
    const struct timespec times[2] = {{0, 0}, {0, 0}};
    // Both access and modification time become 0 seconds and 0 nanoseconds; flags 0 means a link
    // in the path would be followed.
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
    EXPECT_FALSE(measure_tree((dir / "old").string(), ProgressHandle::silent()).modified);

    const auto recent = dir.write("old/recent", "x");
    const struct timespec later[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, recent.c_str(), later, 0), 0);
    // recent's stamp is the only one after 0, so it is what modified reports.
    EXPECT_EQ(measure_tree((dir / "old").string(), ProgressHandle::silent()).modified, 1700000000);
}

TEST(MeasureTree, CancelledWalkStopsWithPartialFigures) {
    TempDir dir;
    dir.write("tree/a/b/c.txt", "x");
    ProgressHandle handle(new_cancel_flag(), std::make_shared<SilentSink>());
    // The flag is set before the walk starts: the root folder is still counted, but nothing
    // beneath it is entered, so a, b and c.txt never appear.
    handle.cancel_flag()->store(true);
    const auto size = measure_tree((dir / "tree").string(), handle);
    EXPECT_EQ(size.folders, 1u);
    EXPECT_EQ(size.files, 0u);
    EXPECT_EQ(size.unreadable, 0u);
}

TEST(MeasureTree, AgreesWithDuOnAMixedTree) {
    TempDir dir;
    for (int i = 0; i < 40; ++i) {
        dir.write(
            "t/d" + std::to_string(i % 7) + "/s" + std::to_string(i % 3) + "/f" + std::to_string(i),
            std::string(static_cast<std::size_t>(i) * 997, 'z'));
    }
    fs::create_hard_link(dir / "t/d1/s1/f1", dir / "t/d2/hl");
    fs::create_symlink("d1", dir / "t/sl");
    EXPECT_EQ(measure_tree((dir / "t").string(), ProgressHandle::silent()).bytes,
              du_bytes(dir / "t"));
}

TEST(MeasureTree, ChainDeeperThanThePathLimitAgreesWithDu) {
    TempDir dir;
    const auto chain = vantorel::testing::make_deep_chain(dir / "deep", 30, 200);
    // The deepest path is over 4096 bytes, the usual Linux PATH_MAX, so calls taking a whole path
    // would fail at the bottom; the figures must still match du and the chain's file count.
    ASSERT_GT(chain.deepest_path_bytes, 4096u);
    const TreeSize size = measure_tree(chain.top.string(), ProgressHandle::silent());
    EXPECT_EQ(size.bytes, du_bytes(chain.top));
    EXPECT_EQ(size.files, chain.files);
    EXPECT_EQ(size.folders, 31u);
    EXPECT_EQ(size.unreadable, 0u);
    EXPECT_TRUE(vantorel::testing::remove_deep(chain.top));
}

TEST(MeasureTree, LargeFolderMeasuredInChunksEqualsTheSerialWalk) {
    TempDir dir;
    // One folder of 1,200 entries (its status read in parallel chunks): files, links inside it
    // and from outside, symbolic links, subfolders among them.
    for (int i = 0; i < 1200; ++i)
        dir.write("t/big/f" + std::to_string(i),
                  std::string(static_cast<std::size_t>(i % 11) * 900, 'b'));
    for (int i = 0; i < 30; ++i) {
        fs::create_hard_link(dir / ("t/big/f" + std::to_string(i * 3)),
                             dir / ("t/big/h" + std::to_string(i)));
        fs::create_symlink("f" + std::to_string(i), dir / ("t/big/s" + std::to_string(i)));
        dir.write("t/big/d" + std::to_string(i) + "/x",
                  std::string(static_cast<std::size_t>(i) * 300, 'x'));
    }
    fs::create_hard_link(dir / "t/big/f5", dir / "t/outside");
    TreeSize serial;
    tbb::task_arena one(1);
    // A one-thread arena keeps TBB from running work in parallel, so the figure inside it is the
    // serial reference that the default run must equal.
    one.execute([&] { serial = measure_tree((dir / "t").string(), ProgressHandle::silent()); });
    const TreeSize parallel = measure_tree((dir / "t").string(), ProgressHandle::silent());
    EXPECT_EQ(parallel, serial);
    EXPECT_EQ(parallel.bytes, du_bytes(dir / "t"));
    // The files are the 1,200 f entries, the 30 symbolic links s and the 30 x files in the d
    // folders; the 30 h hard links and t/outside share inodes with f files and add nothing.
    EXPECT_EQ(parallel.files, 1200u + 30u + 30u);
}

TEST(MeasureTree, LargeHashOrderedFolderListedInRangesEqualsDu) {
    TempDir dir;
    // Long names, so the folder's listing is large enough to be read as ranges of hashes where
    // the file system keeps it hash-ordered; links inside it, subfolders among the files.
    const auto name = [](int i) {
        // Long names make 7,000 entries push the folder's listing past the 256 KiB required below.
        return "t/big/a-rather-long-file-name-" + std::to_string(100000 + i) + "-to-fill-it";
    };
    for (int i = 0; i < 7000; ++i)
        dir.write(name(i), std::string(static_cast<std::size_t>(i % 5) * 700, 'b'));
    for (int i = 0; i < 30; ++i) {
        fs::create_hard_link(dir / name(i * 7), dir / ("t/big/h" + std::to_string(i)));
        dir.write("t/big/d" + std::to_string(i) + "/x",
                  std::string(static_cast<std::size_t>(i) * 300, 'x'));
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir / "t/big").c_str(), &st), 0);
    const UniqueFd big(::open((dir / "t/big").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Skips unless the listing is at least 256 KiB and the file system reports the folder as
    // hash-ordered, since only then is it read as ranges of hashes.
    if (st.st_size < 256 * 1024 || !platform::hash_ordered_folder(big.get()))
        GTEST_SKIP() << "the temporary folder does not keep large folders hash-ordered";

    TreeSize serial;
    tbb::task_arena one(1);
    one.execute([&] { serial = measure_tree((dir / "t").string(), ProgressHandle::silent()); });
    EXPECT_EQ(serial.bytes, du_bytes(dir / "t"));
    // 7,030 files: the 7,000 named ones and the 30 x files; each h hard link shares an inode with
    // every seventh named file.
    EXPECT_EQ(serial.files, 7000u + 30u);
    // By the folder's size, and in so many ranges that most are empty.
    for (const std::size_t ranges : {std::size_t{0}, std::size_t{5'000}}) {
        // 0 lets the range count follow the folder's size, and 5,000 forces so many ranges that
        // most hold no entries; the setting goes back to 0 straight after each run so later
        // measurements use the size-based count.
        platform::set_hash_ranges_for_testing(ranges);
        const TreeSize parallel = measure_tree((dir / "t").string(), ProgressHandle::silent());
        platform::set_hash_ranges_for_testing(0);
        EXPECT_EQ(parallel, serial) << ranges;
    }
}

TEST(RunParallelMeasure, KeepsOrderAndReportsPathsDone) {
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 12; ++i)
        paths.push_back(
            dir.write("p" + std::to_string(i), std::string(4096 * (i + 1), 'a')).string());
    paths.push_back((dir / "missing").string());
    auto sink = std::make_shared<RecordingSink>();
    const auto sizes = run_parallel_measure(paths, ProgressHandle(new_cancel_flag(), sink));
    ASSERT_EQ(sizes.size(), paths.size());
    // The last path, the one that does not exist, is left out of this loop; it must come back as
    // one unreadable entry.
    for (std::size_t i = 0; i + 1 < paths.size(); ++i)
        EXPECT_EQ(sizes[i].bytes, allocated_bytes(paths[i]));
    EXPECT_EQ(sizes.back().unreadable, 1u);
    ASSERT_FALSE(sink->updates.empty());  // the first report always goes out
    EXPECT_EQ(sink->updates.front().phase, "measuring");
    // The first report carries the phase name and the number of paths, here 13.
    EXPECT_EQ(sink->updates.front().total, paths.size());
}

TEST(VolumeSpace, FreeEqualsAvailableAndErrorsAreWorded) {
    TempDir dir;
    const auto space = volume_space(dir.str());
    ASSERT_TRUE(space.has_value());
    EXPECT_GT(space->total_bytes, 0u);
    EXPECT_EQ(space->free_bytes, space->available_bytes);
    EXPECT_EQ(space->purgeable_bytes, 0u);
    EXPECT_EQ(space->volume_name, "");

    // The explicit length keeps the NUL byte inside the string; the path is refused as Invalid,
    // and the message shows it with the NUL, 28 bytes in all.
    const auto nul = volume_space(std::string("/tmp/a\0b", 8));
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().kind, CommandErrorKind::Invalid);
    EXPECT_EQ(nul.error().message, std::string("/tmp/a\0b contains a NUL byte", 28));

    const auto missing = volume_space((dir / "missing").string());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, CommandErrorKind::NotFound);
    // ENOENT becomes NotFound, worded as the path, the system's error text and "(os error 2)".
    EXPECT_EQ(missing.error().message,
              (dir / "missing").string() + ": No such file or directory (os error 2)");
}

// Unprivileged cases: run as uid 65534 in a child (CI runs as root, who may read anything).
TEST(MeasureAsUser, UnlistableFolderAndTrash) {
    // Skipped unless started by rerun_self from RefusedFoldersAndTrashAsUnprivilegedUser, which
    // passes the fixture folder in FIXTURE.
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const std::string root = std::getenv("FIXTURE");
    const auto locked = measure_tree(root + "/locked", ProgressHandle::silent());
    EXPECT_EQ(locked.folders, 1u);
    // locked is root's with mode 0700: uid 65534 can stat it but not list it, so it is one folder
    // of its own blocks and one unreadable entry.
    EXPECT_EQ(locked.unreadable, 1u);
    EXPECT_EQ(locked.bytes, allocated_bytes(root + "/locked"));

    const auto summary = measure_trash(root + "/home", ProgressHandle::silent());
    // home's Trash files folder is root's with mode 0700, so it cannot be listed: readable is
    // false and every count stays 0.
    EXPECT_FALSE(summary.readable);
    EXPECT_EQ(summary.items, 0u);
    EXPECT_EQ(summary.bytes, 0u);
    EXPECT_EQ(summary.unreadable, 0u);

    // A Trash that lists, holding a folder of the user's own it cannot read: the summary says
    // its size leaves that folder's contents out.
    const auto closed = measure_trash(root + "/own", ProgressHandle::silent());
    // own's Trash belongs to uid 65534 and lists its two items, open and closed; closed has mode
    // 0, so its contents cannot be read and show as one unreadable entry.
    EXPECT_TRUE(closed.readable);
    EXPECT_EQ(closed.items, 2u);
    EXPECT_EQ(closed.unreadable, 1u);
}

TEST(MeasureTree, RefusedFoldersAndTrashAsUnprivilegedUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to uid 65534";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    // locked becomes root's with mode 0700, so the child can see it but not list it; the fixture
    // root was opened to 0755 so uid 65534 can reach it.
    dir.write("locked/secret", "x");
    ::chmod((dir / "locked").c_str(), 0700);
    dir.write("home/.local/share/Trash/files/a", "x");
    ::chmod((dir / "home/.local/share/Trash/files").c_str(), 0700);
    dir.write("own/.local/share/Trash/files/open/a", std::string(10000, 'a'));
    dir.write("own/.local/share/Trash/files/closed/b", std::string(10000, 'b'));
    // Every folder and file of own, down to a and b, goes to uid 65534, with lchown so no link is
    // followed; closed then loses every permission bit, leaving a Trash the child owns with one
    // item it cannot read.
    for (const char* path :
         {"own", "own/.local", "own/.local/share", "own/.local/share/Trash",
          "own/.local/share/Trash/files", "own/.local/share/Trash/files/open",
          "own/.local/share/Trash/files/open/a", "own/.local/share/Trash/files/closed",
          "own/.local/share/Trash/files/closed/b"})
        ASSERT_EQ(::lchown((dir / path).c_str(), 65534, 65534), 0) << path;
    ::chmod((dir / "own/.local/share/Trash/files/closed").c_str(), 0);
    // Reruns this binary as nobody, limited to the MeasureAsUser tests, with FIXTURE, HOME at the
    // fixture's home and XDG_DATA_HOME empty; a skip in the child fails here, since it would mean
    // nothing was checked.
    const auto run = vantorel::testing::rerun_self(
        vantorel::testing::as_nobody(), "MeasureAsUser.*",
        {{"FIXTURE", dir.str()}, {"HOME", dir.str() + "/home"}, {"XDG_DATA_HOME", ""}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
}

/// The modes the folders of the closed chain are given, level by level: none lets the user
/// both list and search it.
constexpr mode_t kClosedModes[] = {0000, 0300, 0600, 0400, 0200};
// The 150 levels cycle through the five modes, each used 30 times.
constexpr int kClosedLevels = 150;

/// The closed chain's folder at `level` (0: the top "closed").
fs::path closed_level(const fs::path& root, int level) {
    // Level 0 is root/closed, level 2 is root/closed/d/d.
    fs::path path = root / "closed";
    for (int i = 0; i < level; ++i) path /= "d";
    return path;
}

// The user's own folders that refuse to be listed or searched are opened up for the look and
// have their own modes back once measured: the figure is du's. With the walks' keep limit low,
// only as many are opened up as the walks may keep; the rest count as unreadable, and every one
// has its own mode back all the same.
TEST(MeasureClosedAsUser, ClosedFoldersOfTheUsersOwnOpenedUpForTheLook) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const fs::path root = std::getenv("FIXTURE");
    // An O_PATH descriptor of the fixture folder is enough to measure "closed" relative to it with
    // measure_tree_at.
    const UniqueFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    const auto whole = measure_tree_at(folder.get(), "closed", ProgressHandle::silent(),
                                       RootLink::AsFile, ClosedFolders::OpenedUp);
    // FIXTURE_DU is du's figure taken by the parent before the modes changed; with
    // ClosedFolders::OpenedUp every level is read, so bytes match it exactly and all 150 folders
    // count.
    EXPECT_EQ(whole.bytes, std::stoull(std::getenv("FIXTURE_DU")));
    EXPECT_EQ(whole.unreadable, 0u);
    EXPECT_EQ(whole.folders, static_cast<std::uint64_t>(kClosedLevels));
    // As before, the look alone does not open them up.
    const auto unread = measure_tree_at(folder.get(), "closed", ProgressHandle::silent());
    // Without OpenedUp, closed itself (mode 0000) is one folder that cannot be listed.
    EXPECT_EQ(unread.folders, 1u);
    EXPECT_EQ(unread.unreadable, 1u);

    // With the keep limit at 24 only part of the chain is opened up and deeper levels count as
    // unreadable, so bytes fall short of whole; the limit goes back to 0 right after.
    platform::set_walk_fd_keep_limit_for_testing(24);
    const auto limited = measure_tree_at(folder.get(), "closed", ProgressHandle::silent(),
                                         RootLink::AsFile, ClosedFolders::OpenedUp);
    platform::set_walk_fd_keep_limit_for_testing(0);
    EXPECT_LT(limited.bytes, whole.bytes);
    EXPECT_GT(limited.folders, 1u);
    EXPECT_GE(limited.unreadable, 1u);
}

TEST(MeasureTree, ClosedFoldersOfTheUsersOwnAsUnprivilegedUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to uid 65534";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    // Each level holds a file f of 3,000 + level bytes, so every level adds blocks to the total.
    for (int level = 0; level < kClosedLevels; ++level)
        dir.write((fs::relative(closed_level(dir.path(), level), dir.path()) / "f").string(),
                  std::string(3000 + level, 'c'));
    // du is taken while every level is still open, before the chown and the modes change; the
    // child's figure must equal it.
    const std::uint64_t du = du_bytes(dir / "closed");
    // The whole chain goes to uid 65534 so that its folders are the child user's own.
    ASSERT_EQ(std::system(("chown -R 65534:65534 '" + dir.str() + "/closed'").c_str()), 0);
    // Modes go on from the deepest level up, level % 5 choosing from kClosedModes: level 0 gets
    // 0000, level 1 gets 0300, level 5 gets 0000 again.
    for (int level = kClosedLevels - 1; level >= 0; --level)
        ASSERT_EQ(::chmod(closed_level(dir.path(), level).c_str(), kClosedModes[level % 5]), 0);
    const auto run =
        vantorel::testing::rerun_self(vantorel::testing::as_nobody(), "MeasureClosedAsUser.*",
                                      {{"FIXTURE", dir.str()}, {"FIXTURE_DU", std::to_string(du)}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
    // After the child's runs every level must have its own mode back, the levels the limited run
    // left unread included.
    for (int level = 0; level < kClosedLevels; ++level) {
        struct stat st {};
        ASSERT_EQ(::lstat(closed_level(dir.path(), level).c_str(), &st), 0) << level;
        EXPECT_EQ(st.st_mode & 07777, kClosedModes[level % 5]) << level;
    }
}

TEST(MeasureTrash, CountsEntriesOfTheHomeTrash) {
    TempDir dir;
    const vantorel::testing::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    const auto empty = measure_trash(dir.str(), ProgressHandle::silent());
    // With XDG_DATA_HOME set, the Trash is data/Trash; before it exists the summary is readable
    // with no items and no bytes.
    EXPECT_EQ(empty, (TrashSummary{(dir / "data/Trash").string(), 0, 0, true}));

    const auto a = dir.write("data/Trash/files/a", std::string(10000, 'a'));
    dir.write("data/Trash/files/folder/b", std::string(10000, 'b'));
    dir.write("data/Trash/info/a.trashinfo", "[Trash Info]\n");
    const auto full = measure_trash(dir.str(), ProgressHandle::silent());
    EXPECT_TRUE(full.readable);
    EXPECT_EQ(full.items, 2u);
    // items counts the two entries of files, not info; bytes add a, the folder's own blocks and b,
    // without the files folder itself or the .trashinfo.
    EXPECT_EQ(full.bytes, allocated_bytes(a) + allocated_bytes(dir / "data/Trash/files/folder") +
                              allocated_bytes(dir / "data/Trash/files/folder/b"));

    // The Trash folder reached through a link is still the Trash.
    std::filesystem::rename(dir / "data/Trash", dir / "kept-trash");
    std::filesystem::create_directory_symlink(dir / "kept-trash", dir / "data/Trash");
    // A Trash that is a link to a folder is followed and gives the same summary as before, path
    // included.
    const auto linked_trash = measure_trash(dir.str(), ProgressHandle::silent());
    EXPECT_EQ(linked_trash, full);
}

}  // namespace
}  // namespace vantorel::fsutil
