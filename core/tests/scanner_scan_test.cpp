// The folder walk: totals against du and find, hard links, sizes, the small-file threshold,
// other volumes, unreadable folders, the plain listing, cancellation and exclusions. Also the
// bulk reader itself, the scanner's pool and bulk measuring.

#include "scanner/scan.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/fd.h"
#include "base/progress.h"
#include "platform/hash_listing.h"
#include "platform/statx_ring.h"
#include "platform/words.h"
#include "scanner/bulk.h"
#include "scanner/measure_bulk.h"
#include "scanner/read_ahead.h"
#include "scanner/scan_pool.h"
#include "scanner/tree.h"
#include "support/deep_tree.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace vantorel::scanner {
namespace {

namespace fs = std::filesystem;
using testing::allocated_bytes;
using testing::TempDir;

void set_mtime(const fs::path& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A file of `size` bytes with real data (allocated blocks).
fs::path write_sized(const TempDir& dir, std::string_view relative, std::size_t size) {
    return dir.write(relative, std::string(size, 'x'));
}

std::string run_capture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

ScanTree scan_ok(const std::string& root, const ScanOptions& options = {},
                 const ProgressHandle& progress = ProgressHandle::silent()) {
    auto tree = scan_folder(root, options, progress);
    EXPECT_TRUE(tree.has_value()) << (tree ? "" : tree.error().message);
    return tree ? std::move(*tree) : ScanTree{};
}

// The node whose path is `root`/`relative`, or kNoParent.
std::uint32_t find_node(const ScanTree& tree, const std::string& path) {
    for (std::uint32_t i = 0; i < tree.nodes.size(); ++i) {
        if (tree.nodes[i].kind != NodeKind::SmallerFiles && node_path(tree, i) == path) return i;
    }
    return kNoParent;
}

// The smaller-files child of `folder`, or kNoParent.
std::uint32_t aggregate_of(const ScanTree& tree, std::uint32_t folder) {
    for (const std::uint32_t child : children_of(tree, folder))
        if (tree.nodes[child].kind == NodeKind::SmallerFiles) return child;
    return kNoParent;
}

// A mixed tree: nested and empty folders, sizes on both sides of the threshold, a sparse file,
// symbolic links to a file and to a folder, and a file with three hard links in two folders.
void build_mixed_tree(const TempDir& dir) {
    write_sized(dir, "a/small.txt", 1200);
    write_sized(dir, "a/big.bin", 1'500'000);
    write_sized(dir, "a/b/c/deep.txt", 50'000);
    write_sized(dir, "a/b/two.bin", 2'000'000);
    dir.mkdir("empty/inner/most");
    dir.mkdir("also-empty");
    write_sized(dir, "links/original.bin", 3'000'000);
    fs::create_hard_link(dir / "links/original.bin", dir / "links/second.bin");
    fs::create_hard_link(dir / "links/original.bin", dir / "a/b/third.bin");
    {
        std::ofstream sparse(dir / "sparse.img", std::ios::binary);
        sparse.write("data", 4);
    }
    fs::resize_file(dir / "sparse.img", 50'000'000);
    fs::create_symlink(dir / "a/big.bin", dir / "link-to-file");
    fs::create_symlink(dir / "a", dir / "link-to-folder");
    dir.write("a/.DS_Store", "settings");
}

TEST(ScanFolder, TotalsMatchDuAndFindOnAMixedTree) {
    TempDir dir;
    build_mixed_tree(dir);
    const ScanTree tree = scan_ok(dir.str());
    const std::string du = run_capture(fmt::format("du -sxB1 '{}'", dir.str()));
    const std::string files = run_capture(
        fmt::format("find '{}' -xdev ! -type d -printf '%i\\n' | sort -u | wc -l", dir.str()));
    const std::string folders =
        run_capture(fmt::format("find '{}' -xdev -type d | wc -l", dir.str()));
    ASSERT_FALSE(du.empty());
    EXPECT_EQ(tree.nodes[0].bytes, std::stoull(du));
    EXPECT_EQ(tree.nodes[0].files, std::stoull(files));
    EXPECT_EQ(tree.files, std::stoull(files));
    EXPECT_EQ(tree.directories, std::stoull(folders));
    EXPECT_EQ(tree.inaccessible, 0u);
    EXPECT_FALSE(tree.cancelled);
    EXPECT_EQ(tree.node_count, tree.nodes.size());
    EXPECT_TRUE(tree.root_name.empty());
    EXPECT_EQ(tree.root_path, dir.str());

    // The sparse file counts its allocated blocks, far below its length.
    const auto sparse = find_node(tree, (dir / "sparse.img").string());
    EXPECT_EQ(sparse, kNoParent) << "a sparse file with few blocks is folded";
    // Symbolic links count as files of their own size; the linked folder is not entered.
    EXPECT_EQ(find_node(tree, (dir / "link-to-folder/b").string()), kNoParent);
    // Empty folders are childless directory nodes.
    const auto most = find_node(tree, (dir / "empty/inner/most").string());
    ASSERT_NE(most, kNoParent);
    EXPECT_EQ(tree.nodes[most].child_count, 0u);
    EXPECT_EQ(tree.nodes[most].files, 0u);
}

TEST(ScanFolder, CountsAHardLinkedFileOnceAtTheFirstLinkMet) {
    TempDir dir;
    write_sized(dir, "one/file.bin", 10'000'000);
    dir.mkdir("two");
    fs::create_hard_link(dir / "one/file.bin", dir / "two/file.bin");
    const auto size = allocated_bytes(dir / "one/file.bin");
    ScanTree tree = scan_ok(dir.str());
    const auto one = find_node(tree, (dir / "one").string());
    const auto two = find_node(tree, (dir / "two").string());
    EXPECT_EQ(tree.files, 1u);
    EXPECT_EQ(tree.nodes[one].files + tree.nodes[two].files, 1u);
    EXPECT_EQ(tree.nodes[0].bytes, allocated_bytes(dir.path()) + allocated_bytes(dir / "one") +
                                       allocated_bytes(dir / "two") + size);

    // A third link elsewhere adds nothing.
    fs::create_directories(dir / "three");
    fs::create_hard_link(dir / "one/file.bin", dir / "three/file.bin");
    tree = scan_ok(dir.str());
    EXPECT_EQ(tree.files, 1u);
    EXPECT_EQ(tree.nodes[0].bytes, allocated_bytes(dir.path()) + allocated_bytes(dir / "one") +
                                       allocated_bytes(dir / "two") +
                                       allocated_bytes(dir / "three") + size);

    // Links side by side in one folder: the file is the node of the link listed first.
    TempDir pair;
    write_sized(pair, "p/a.bin", 2'000'000);
    for (const char* name : {"b.bin", "c.bin"})
        fs::create_hard_link(pair / "p/a.bin", pair / "p" / name);
    struct Order final : DirEntrySink {
        std::vector<std::string> names;
        void entry(const BulkEntry& e) override { names.emplace_back(e.name); }
        void restart() override { names.clear(); }
    } order;
    ASSERT_TRUE(read_dir_entries((pair / "p").string(), order));
    ASSERT_EQ(order.names.size(), 3u);
    const ScanTree paired = scan_ok(pair.str());
    for (std::size_t i = 0; i < order.names.size(); ++i) {
        const bool node = find_node(paired, (pair / "p" / order.names[i]).string()) != kNoParent;
        EXPECT_EQ(node, i == 0) << order.names[i];
    }
    EXPECT_EQ(paired.files, 1u);
}

TEST(ScanFolder, DsStoreCountsButLeavesTheFolderTimeAlone) {
    TempDir dir;
    dir.write("plain/a.txt", "a");
    dir.write("plain/.DS_Store", "x");
    dir.write("cased/a.txt", "a");
    dir.write("cased/.ds_store", "x");
    for (const char* folder : {"plain", "cased"}) {
        set_mtime(dir / folder / "a.txt", 1'000'000);
        set_mtime(dir / folder, 500'000);
    }
    set_mtime(dir / "plain/.DS_Store", 2'000'000);
    set_mtime(dir / "cased/.ds_store", 2'000'000);
    const ScanTree tree = scan_ok(dir.str());
    const auto plain = find_node(tree, (dir / "plain").string());
    const auto cased = find_node(tree, (dir / "cased").string());
    EXPECT_EQ(tree.nodes[plain].files, 2u);
    EXPECT_EQ(tree.nodes[plain].modified, 1'000'000);
    EXPECT_EQ(tree.nodes[aggregate_of(tree, plain)].modified, 1'000'000);
    EXPECT_EQ(tree.nodes[cased].modified, 2'000'000);
}

TEST(ScanFolder, SmallFileThresholdAndLogicalSizes) {
    TempDir dir;
    write_sized(dir, "f/just-below.bin", 999'999);
    write_sized(dir, "f/at-threshold.bin", 1'000'000);
    {
        std::ofstream sparse(dir / "f/sparse.img", std::ios::binary);
        sparse.write("data", 4);
    }
    fs::resize_file(dir / "f/sparse.img", 8'000'000);
    ScanOptions logical;
    logical.logical_sizes = true;
    const ScanTree tree = scan_ok(dir.str(), logical);
    const auto folder = find_node(tree, (dir / "f").string());
    ASSERT_NE(folder, kNoParent);
    EXPECT_NE(find_node(tree, (dir / "f/at-threshold.bin").string()), kNoParent);
    EXPECT_EQ(find_node(tree, (dir / "f/just-below.bin").string()), kNoParent);
    const auto sparse = find_node(tree, (dir / "f/sparse.img").string());
    ASSERT_NE(sparse, kNoParent);
    EXPECT_EQ(tree.nodes[sparse].bytes, 8'000'000u);
    const auto small = aggregate_of(tree, folder);
    ASSERT_NE(small, kNoParent);
    EXPECT_EQ(tree.nodes[small].bytes, 999'999u);
    EXPECT_EQ(tree.nodes[small].files, 1u);
    // Folders add nothing of their own with logical sizes.
    EXPECT_EQ(tree.nodes[0].bytes, 999'999u + 1'000'000u + 8'000'000u);

    // With allocated sizes the sparse file counts only its blocks.
    const ScanTree alloc = scan_ok(dir.str());
    EXPECT_EQ(alloc.nodes[0].bytes, allocated_bytes(dir.path()) + allocated_bytes(dir / "f") +
                                        allocated_bytes(dir / "f/just-below.bin") +
                                        allocated_bytes(dir / "f/at-threshold.bin") +
                                        allocated_bytes(dir / "f/sparse.img"));
}

TEST(ScanFolder, RootErrorsCarryTheirExactTexts) {
    TempDir dir;
    const auto file = dir.write("file.txt", "x");
    const std::string missing = (dir / "missing").string();

    auto result = scan_folder(missing, {}, ProgressHandle::silent());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, CommandErrorKind::NotFound);
    EXPECT_EQ(result.error().message, missing + ": No such file or directory (os error 2)");

    result = scan_folder(file.string(), {}, ProgressHandle::silent());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, CommandErrorKind::Invalid);
    EXPECT_EQ(result.error().message, file.string() + " is not a folder");

    result = scan_folder(std::string("/tmp\0x", 6), {}, ProgressHandle::silent());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, CommandErrorKind::Invalid);
}

// A sink that sets the cancel flag as soon as the scan announces its phase.
class CancelOnPhase final : public ProgressSink {
public:
    explicit CancelOnPhase(CancelFlag flag) : flag_(std::move(flag)) {}
    void report(ProgressUpdate update) override {
        if (update.phase == "scanning") flag_->store(true);
    }

private:
    CancelFlag flag_;
};

TEST(ScanFolder, CancellationReturnsThePartialTreeMarkedCancelled) {
    TempDir dir;
    write_sized(dir, "a/file.bin", 2'000'000);
    dir.write("b/c.txt", "c");
    const CancelFlag flag = new_cancel_flag();
    const ProgressHandle progress(flag, std::make_shared<CancelOnPhase>(flag));
    const ScanTree tree = scan_ok(dir.str(), {}, progress);
    EXPECT_TRUE(tree.cancelled);
    // The root was entered after the flag was set: only its own storage, no entries.
    EXPECT_EQ(tree.nodes.size(), 1u);
    EXPECT_EQ(tree.nodes[0].bytes, allocated_bytes(dir.path()));
    EXPECT_EQ(tree.files, 0u);
}

TEST(ScanFolder, ExcludeKeepsOwnStorageAndSkipLeavesFoldersOut) {
    TempDir dir;
    write_sized(dir, "keep/x/data.bin", 2'000'000);
    write_sized(dir, "keep/x/build/out.bin", 3'000'000);
    write_sized(dir, "keep/cache/tmp.bin", 3'000'000);
    std::mutex seen_lock;
    std::set<std::string> seen;
    ScanOptions options;
    options.exclude = [&](const ListedFolder& folder, std::string_view name) {
        {
            std::lock_guard guard(seen_lock);
            seen.insert(folder.path() + "/" + std::string(name));
        }
        if (name == "build") return ExclusionVerdict::Exclude;
        if (name == "cache") return static_cast<ExclusionVerdict>(7);  // acts as Skip
        return ExclusionVerdict::Include;
    };
    const ScanTree tree = scan_ok(dir.str(), options);
    EXPECT_EQ(seen.count(dir.str()), 0u) << "the root is never offered";
    EXPECT_EQ(seen.count((dir / "keep/x/build").string()), 1u);
    EXPECT_EQ(seen.count((dir / "keep/x/build/out.bin").string()), 0u) << "files never are";

    const auto build = find_node(tree, (dir / "keep/x/build").string());
    ASSERT_NE(build, kNoParent);
    EXPECT_EQ(tree.nodes[build].flags & kExcluded, kExcluded);
    EXPECT_EQ(tree.nodes[build].child_count, 0u);
    EXPECT_EQ(tree.nodes[build].bytes, allocated_bytes(dir / "keep/x/build"));
    EXPECT_EQ(tree.nodes[build].files, 0u);
    EXPECT_EQ(tree.nodes[build].modified, 0);
    for (const char* ancestor : {"keep/x", "keep"})
        EXPECT_NE(tree.nodes[find_node(tree, (dir / ancestor).string())].flags & kHasExcluded, 0)
            << ancestor;
    EXPECT_NE(tree.nodes[0].flags & kHasExcluded, 0);
    EXPECT_EQ(find_node(tree, (dir / "keep/cache").string()), kNoParent);
    EXPECT_EQ(tree.files, 1u);
    // Excluded folders are counted as folders entered; skipped ones are not.
    EXPECT_EQ(tree.directories, 4u);
    EXPECT_EQ(tree.nodes[0].bytes, allocated_bytes(dir.path()) + allocated_bytes(dir / "keep") +
                                       allocated_bytes(dir / "keep/x") +
                                       allocated_bytes(dir / "keep/x/build") +
                                       allocated_bytes(dir / "keep/x/data.bin"));
}

// Scoped test fault of the bulk reader.
struct FaultGuard {
    explicit FaultGuard(BulkFault fault) { set_bulk_fault_for_testing(fault); }
    ~FaultGuard() { set_bulk_fault_for_testing(std::nullopt); }
};

TEST(ScanFolder, PlainListingGivesTheSameTreeEvenAfterAPartialBulkRead) {
    TempDir dir;
    build_mixed_tree(dir);
    for (int i = 0; i < 12; ++i) write_sized(dir, fmt::format("many/f{}.bin", i), 4096 * (i + 1));
    const ScanTree expected = scan_ok(dir.str());
    for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        for (const int error : {ENOTSUP, EINVAL}) {
            FaultGuard fault({error, after});
            const ScanTree tree = scan_ok(dir.str());
            EXPECT_EQ(tree.nodes[0].bytes, expected.nodes[0].bytes) << after << " " << error;
            EXPECT_EQ(tree.files, expected.files) << after;
            EXPECT_EQ(tree.directories, expected.directories) << after;
            EXPECT_EQ(tree.node_count, expected.node_count) << after;
            EXPECT_EQ(tree.inaccessible, 0u);
        }
    }
}

TEST(ScanFolder, OtherReadFailuresKeepWhatWasReadAndMarkTheFolderInaccessible) {
    TempDir dir;
    for (int i = 0; i < 5; ++i) dir.write(fmt::format("f{}.txt", i), "x");
    dir.mkdir("sub");
    FaultGuard fault({EIO, 2});
    const ScanTree tree = scan_ok(dir.str());
    EXPECT_EQ(tree.nodes[0].kind, NodeKind::Inaccessible);
    EXPECT_EQ(tree.inaccessible, 1u);
    ASSERT_EQ(tree.inaccessible_paths.size(), 1u);
    EXPECT_EQ(tree.inaccessible_paths[0], dir.str());
    EXPECT_EQ(tree.inaccessible_reasons,
              std::vector<std::string>{CommandError::from_io(dir.str(), EIO).message});
    // Two entries were applied before the failure; no subfolder was walked.
    EXPECT_LE(tree.files, 2u);
    EXPECT_EQ(tree.directories, 1u);
    EXPECT_FALSE(node_view(tree, 0)->has_children);
}

TEST(ReadDirEntries, YieldsEveryEntryOnceAcrossSeveralBatches) {
    TempDir dir;
    const std::string long_name(120, 'n');
    for (int i = 0; i < 3000; ++i) dir.write(fmt::format("{}{:05}", long_name, i), "");
    struct Collect final : DirEntrySink {
        std::multiset<std::string> names;
        int restarts = 0;
        void entry(const BulkEntry& e) override { names.insert(std::string(e.name)); }
        void restart() override {
            ++restarts;
            names.clear();
        }
    };
    Collect all;
    ASSERT_TRUE(read_dir_entries(dir.str(), all));
    EXPECT_EQ(all.names.size(), 3000u);
    EXPECT_EQ(std::set<std::string>(all.names.begin(), all.names.end()).size(), 3000u);
    EXPECT_EQ(all.restarts, 0);

    // The fallback after a part-way failure hands out every entry again, after a restart.
    FaultGuard fault({ENOTSUP, 2500});
    Collect again;
    ASSERT_TRUE(read_dir_entries(dir.str(), again));
    EXPECT_EQ(again.restarts, 1);
    EXPECT_EQ(again.names.size(), 3000u);
}

TEST(ReadDirEntries, ReportsTypesSizesLinksAndTimesLikeLstat) {
    TempDir dir;
    const auto file = write_sized(dir, "file.bin", 10'000);
    fs::create_hard_link(file, dir / "hard.bin");
    fs::create_symlink("file.bin", dir / "link");
    dir.mkdir("folder");
    ::mkfifo((dir / "fifo").c_str(), 0600);
    set_mtime(file, 1'234'567);
    for (const bool plain : {false, true}) {
        std::optional<FaultGuard> fault;
        if (plain) fault.emplace(BulkFault{ENOTSUP, 0});
        struct Collect final : DirEntrySink {
            std::map<std::string, BulkEntry> entries;
            void entry(const BulkEntry& e) override {
                BulkEntry copy = e;
                copy.name = {};
                entries[std::string(e.name)] = copy;
            }
            void restart() override { entries.clear(); }
        } got;
        ASSERT_TRUE(read_dir_entries(dir.str(), got));
        ASSERT_EQ(got.entries.size(), 5u);
        for (const auto& [name, entry] : got.entries) {
            struct stat st;
            ASSERT_EQ(::lstat((dir / name).c_str(), &st), 0);
            EXPECT_EQ(entry.file_id, st.st_ino) << name;
            EXPECT_EQ(entry.device, static_cast<std::int64_t>(st.st_dev)) << name;
            EXPECT_EQ(entry.allocated_size, static_cast<std::uint64_t>(st.st_blocks) * 512) << name;
            EXPECT_EQ(entry.data_length, static_cast<std::uint64_t>(st.st_size)) << name;
            EXPECT_EQ(entry.link_count, st.st_nlink) << name;
            EXPECT_EQ(entry.modified, st.st_mtim.tv_sec) << name;
            EXPECT_FALSE(entry.mount_point);
        }
        EXPECT_EQ(got.entries["file.bin"].entry_type, EntryType::Regular);
        EXPECT_EQ(got.entries["file.bin"].link_count, 2u);
        EXPECT_EQ(got.entries["link"].entry_type, EntryType::Symlink);
        EXPECT_EQ(got.entries["folder"].entry_type, EntryType::Directory);
        EXPECT_EQ(got.entries["fifo"].entry_type, EntryType::Other);
    }

    struct Ignore final : DirEntrySink {
        void entry(const BulkEntry&) override {}
        void restart() override {}
    } ignore;
    const auto missing = read_dir_entries((dir / "missing").string(), ignore);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, CommandErrorKind::NotFound);
    EXPECT_FALSE(read_dir_entries(std::string("a\0b", 3), ignore));
}

TEST(ScanPool, ClampsTheThreadCountAndNamesItsThreads) {
    const std::pair<long, std::size_t> cases[] = {{-1, 4}, {0, 4}, {1, 2}, {2, 2},
                                                  {5, 5},  {8, 8}, {12, 8}};
    for (const auto& [online, expected] : cases)
        EXPECT_EQ(scan_thread_count(online), expected) << online;

    ScanPool* pool = scan_pool();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->threads(), scan_thread_count(::sysconf(_SC_NPROCESSORS_ONLN)));
    std::mutex lock;
    std::set<std::string> names;
    const pthread_t caller = pthread_self();
    pool->run([&] {
        tbb::parallel_for(0, 64, [&](int) {
            if (pthread_equal(pthread_self(), caller)) {
                // The caller keeps to its share until one of the pool's threads has taken some,
                // however long a busy machine keeps them from starting.
                if (pool->threads() > 1) {
                    EXPECT_TRUE(testing::wait_until([&] {
                        std::lock_guard guard(lock);
                        return !names.empty();
                    }));
                }
                return;
            }
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard guard(lock);
            names.insert(name);
        });
    });
    if (pool->threads() > 1) {
        EXPECT_FALSE(names.empty());
    }
    // The pool's own threads are numbered from 0; the thread that asks for the work counts as
    // one of the pool's threads while it helps, so one fewer is named.
    std::set<std::string> allowed;
    for (std::size_t i = 0; i + 1 < pool->threads(); ++i)
        allowed.insert(fmt::format("vantorel-scan-{}", i));
    for (const std::string& name : names) EXPECT_EQ(allowed.count(name), 1u) << name;
}

TEST(MeasurePathsBulk, MeasuresEachPathInOrder) {
    TempDir dir;
    const auto file = write_sized(dir, "m/a.bin", 20'000);
    fs::create_hard_link(file, dir / "m/b.bin");
    dir.mkdir("n");
    fs::create_hard_link(file, dir / "n/a.bin");
    write_sized(dir, "m/sub/c.bin", 30'000);
    set_mtime(dir / "m/sub/c.bin", 1'000);
    set_mtime(dir / "m/sub", 3'000);
    set_mtime(file, 2'000);
    set_mtime(dir / "m", 1'500);
    dir.write("only-ds/.DS_Store", "x");
    set_mtime(dir / "only-ds/.DS_Store", 9'000);
    set_mtime(dir / "only-ds", 4'000);
    fs::create_symlink(dir / "m", dir / "link");

    const std::vector<std::string> paths = {(dir / "m").string(), (dir / "n").string(),
                                            (dir / "missing").string(), (dir / "link").string(),
                                            (dir / "only-ds").string()};
    for (const bool plain : {false, true}) {
        std::optional<FaultGuard> fault;
        if (plain) fault.emplace(BulkFault{ENOTSUP, 1});
        const auto results = measure_paths_bulk(paths, ProgressHandle::silent());
        ASSERT_EQ(results.size(), paths.size());
        // The folder's own storage, its subfolders' and its files (as `du -sx` counts them);
        // a subfolder's time raises `modified`. The hard-linked file counts once here...
        EXPECT_EQ(results[0], (BulkMeasure{allocated_bytes(dir / "m") + allocated_bytes(file) +
                                               allocated_bytes(dir / "m/sub") +
                                               allocated_bytes(dir / "m/sub/c.bin"),
                                           2, 3'000}));
        // ...and again inside another measured path.
        EXPECT_EQ(results[1].files, 1u);
        EXPECT_EQ(results[1].bytes, allocated_bytes(dir / "n") + allocated_bytes(file));
        EXPECT_EQ(results[2], (BulkMeasure{0, 0, 0}));
        struct stat st;
        ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
        EXPECT_EQ(results[3], (BulkMeasure{static_cast<std::uint64_t>(st.st_blocks) * 512, 1,
                                           st.st_mtim.tv_sec}));
        EXPECT_EQ(results[4].files, 1u);
        EXPECT_EQ(results[4].modified, 4'000);
    }
}

// ---------------------------------------------------------------------------------------
// Cases that need another user or a mount: the test runs this same program again under
// setpriv or unshare, with the fixture named in an environment variable.

std::string self_exe() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Runs `filter` of this program under `prefix`, with the variable assignments `env`.
int run_child(const std::string& prefix, const std::string& filter, const std::string& env) {
    const std::string command =
        fmt::format("env {} {} '{}' --gtest_filter={}", env, prefix, self_exe(), filter);
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void make_world_readable(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

std::string fixture_var(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The unreadable-folders fixture, built by the parent (as root or as the user).
void build_unreadable(const TempDir& dir) {
    make_world_readable(dir.path());
    for (int i = 0; i < 250; ++i) {
        const auto folder = dir.mkdir(fmt::format("locked/{:03}/inner", i)).parent_path();
        fs::permissions(folder.parent_path(),
                        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(folder, fs::perms::none);
    }
    dir.mkdir("private/x");
    make_world_readable(dir / "locked");
    fs::permissions(dir / "private", fs::perms::none);
}

void check_unreadable(const std::string& root) {
    const ScanTree tree = scan_ok(root + "/locked");
    EXPECT_EQ(tree.inaccessible, 250u);
    EXPECT_EQ(tree.inaccessible_paths.size(), 200u);
    // A refusal carries no text of its own: the page says it in the platform's words.
    EXPECT_EQ(tree.inaccessible_reasons, std::vector<std::string>(200));
    std::set<std::string> distinct(tree.inaccessible_paths.begin(), tree.inaccessible_paths.end());
    EXPECT_EQ(distinct.size(), 200u);
    for (const std::string& path : distinct) EXPECT_EQ(path.rfind(root + "/locked/", 0), 0u);
    EXPECT_NE(tree.nodes[0].flags & kHasExcluded, 0);
    const auto one = find_node(tree, root + "/locked/000");
    ASSERT_NE(one, kNoParent);
    EXPECT_EQ(tree.nodes[one].kind, NodeKind::Inaccessible);
    EXPECT_FALSE(node_view(tree, one)->has_children);

    const auto refused = scan_folder(root + "/private", {}, ProgressHandle::silent());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, CommandErrorKind::PermissionDenied);
    EXPECT_EQ(refused.error().message,
              fmt::format(fmt::runtime(platform::words().read_refused), root + "/private"));
}

TEST(ScanFolderAsUser, UnreadableFolders) {
    const std::string root = fixture_var("VANTOREL_SCAN_UNREADABLE");
    if (root.empty()) GTEST_SKIP() << "runs only inside ScanFolder.UnreadableFolders";
    check_unreadable(root);
}

TEST(ScanFolder, UnreadableFoldersKeepTheFirstTwoHundredPaths) {
    TempDir dir;
    build_unreadable(dir);
    if (::geteuid() != 0) {
        check_unreadable(dir.str());
        return;
    }
    // The other user must be able to run this program and reach the fixture.
    const std::string probe = fmt::format(
        "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'test -x \"{}\" && test -r "
        "\"{}/locked\"'",
        self_exe(), dir.str());
    if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(
        run_child("setpriv --reuid=65534 --regid=65534 --clear-groups",
                  "ScanFolderAsUser.UnreadableFolders", "VANTOREL_SCAN_UNREADABLE=" + dir.str()),
        0);
}

TEST(ScanFolderInMountNamespace, MountedTmpfsInsideTheTree) {
    const std::string root = fixture_var("VANTOREL_SCAN_TMPFS");
    if (root.empty()) GTEST_SKIP() << "runs only inside ScanFolder.MountedVolume";
    const std::string mount_point = root + "/outer/mnt";
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=4m") != 0) {
        std::ofstream(root + "/skipped") << std::strerror(errno);
        GTEST_SKIP() << "tmpfs mount refused";
    }
    std::ofstream(mount_point + "/inside.bin") << std::string(2'000'000, 'x');
    // A bind mount of the same file system keeps the device number: only its mount flag
    // keeps the walk out (it would count "outer" a second time).
    const std::string bound = root + "/outer/bound";
    const bool bind =
        ::mount((root + "/outer").c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) == 0;
    const ScanTree tree = scan_ok(root);
    if (bind) ::umount(bound.c_str());
    ::umount(mount_point.c_str());
    EXPECT_TRUE(bind) << std::strerror(errno);
    EXPECT_EQ(find_node(tree, mount_point), kNoParent);
    EXPECT_EQ(find_node(tree, bound), kNoParent);
    EXPECT_EQ(tree.files, 1u);
    EXPECT_EQ(tree.directories, 2u);
    const std::string expected = fixture_var("VANTOREL_SCAN_TMPFS_BYTES");
    EXPECT_EQ(std::to_string(tree.nodes[0].bytes), expected);
}

TEST(ScanFolder, VolumeMountedInsideIsNeitherEnteredNorCounted) {
    TempDir dir;
    make_world_readable(dir.path());
    dir.mkdir("outer/mnt");
    dir.mkdir("outer/bound");
    write_sized(dir, "outer/file.bin", 5000);
    const std::uint64_t bytes = allocated_bytes(dir.path()) + allocated_bytes(dir / "outer") +
                                allocated_bytes(dir / "outer/file.bin");
    std::string prefix = "unshare -m --propagation private";
    if (::geteuid() != 0) prefix = "unshare -rm --propagation private";
    if (std::system((prefix + " true 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(run_child(prefix, "ScanFolderInMountNamespace.MountedTmpfsInsideTheTree",
                        fmt::format("VANTOREL_SCAN_TMPFS_BYTES={} VANTOREL_SCAN_TMPFS={}", bytes,
                                    dir.str())),
              0);
    if (fs::exists(dir / "skipped")) GTEST_SKIP() << "tmpfs mount refused in the namespace";
}

// --- Any depth, and one folder of many files. ----------------------------------------------

using testing::du_bytes;

TEST(ScanFolder, ChainDeeperThanThePathLimitIsCountedWhole) {
    TempDir dir;
    const auto chain = testing::make_deep_chain(dir / "deep", 30, 200);
    ASSERT_GT(chain.deepest_path_bytes, 4096u);
    const std::uint64_t du = du_bytes(chain.top);
    ASSERT_GT(du, 0u);
    for (const bool plain : {false, true}) {
        std::optional<FaultGuard> fault;
        if (plain) fault.emplace(BulkFault{ENOTSUP, 0});
        const ScanTree tree = scan_ok(chain.top.string());
        EXPECT_EQ(tree.inaccessible, 0u) << plain;
        EXPECT_EQ(tree.nodes[0].bytes, du) << plain;
        EXPECT_EQ(tree.files, chain.files) << plain;
        EXPECT_EQ(tree.directories, 31u) << plain;
        // The deepest folder's path, as the map shows it, is built from the names.
        std::size_t longest = 0;
        for (std::uint32_t i = 0; i < tree.nodes.size(); ++i)
            if (tree.nodes[i].kind == NodeKind::Directory)
                longest = std::max(longest, node_path(tree, i).size());
        EXPECT_EQ(longest, chain.deepest_path_bytes) << plain;

        const auto measured = measure_paths_bulk({chain.top.string()}, ProgressHandle::silent());
        EXPECT_EQ(measured[0].bytes, du) << plain;
        EXPECT_EQ(measured[0].files, chain.files) << plain;
    }
    EXPECT_TRUE(testing::remove_deep(chain.top));
}

// Every field of every node, and the names, of two trees.
void expect_same_tree(const ScanTree& a, const ScanTree& b) {
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    for (std::size_t i = 0; i < a.nodes.size(); ++i) {
        const ScanNode& x = a.nodes[i];
        const ScanNode& y = b.nodes[i];
        EXPECT_EQ(std::tie(x.bytes, x.files, x.modified, x.name_offset, x.name_length, x.parent,
                           x.first_child, x.child_count, x.flags, x.kind),
                  std::tie(y.bytes, y.files, y.modified, y.name_offset, y.name_length, y.parent,
                           y.first_child, y.child_count, y.flags, y.kind))
            << "node " << i;
    }
    EXPECT_EQ(a.child_indices, b.child_indices);
    EXPECT_EQ(a.names, b.names);
    EXPECT_EQ(std::tie(a.files, a.directories, a.inaccessible),
              std::tie(b.files, b.directories, b.inaccessible));
}

TEST(ScanFolder, LargeFolderReadInChunksGivesTheSerialListingsTree) {
    TempDir dir;
    // 1,500 files in one folder (their status is read in parallel chunks), sizes on both sides
    // of the threshold, hard links inside the folder and from outside it, subfolders among
    // them and a second large folder below.
    for (int i = 0; i < 1500; ++i) write_sized(dir, fmt::format("big/f{:04}", i), (i % 13) * 700);
    for (int i = 0; i < 40; ++i)
        fs::create_hard_link(dir / fmt::format("big/f{:04}", i * 7 + 1),
                             dir / fmt::format("big/h{:04}", i));
    fs::create_hard_link(dir / "big/f0002", dir / "outside");
    for (int i = 0; i < 30; ++i) write_sized(dir, fmt::format("big/d{:02}/x", i), 100 * i);
    for (int i = 0; i < 600; ++i) write_sized(dir, fmt::format("big/d07/g{:03}", i), i * 13);
    ScanOptions options;
    options.small_file_threshold = 5000;

    const ScanTree chunked = scan_ok(dir.str(), options);
    EXPECT_EQ(chunked.nodes[0].bytes, du_bytes(dir.path()));
    // The plain listing reads each folder on one thread, entry by entry.
    FaultGuard plain({ENOTSUP, 0});
    const ScanTree serial = scan_ok(dir.str(), options);
    expect_same_tree(chunked, serial);
}

// Names in listing order, as the sink receives them.
struct NameSink final : DirEntrySink {
    std::vector<std::string> names;
    void entry(const BulkEntry& entry) override { names.emplace_back(entry.name); }
    void restart() override { names.clear(); }
};

bool hash_ordered(const std::string& path) {
    const UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.valid() && platform::hash_ordered_folder(folder.get());
}

struct RangesGuard {
    explicit RangesGuard(std::size_t ranges) { platform::set_hash_ranges_for_testing(ranges); }
    ~RangesGuard() { platform::set_hash_ranges_for_testing(0); }
};

TEST(ScanFolder, HashedFolderReadInRangesGivesTheSerialListing) {
    TempDir dir;
    // Long names, so the listing runs over several read batches: the rest is read in ranges of
    // hashes. Sizes on both sides of the threshold, hard links inside and from outside, and
    // subfolders among the files.
    const auto name = [](int i) { return fmt::format("a-rather-long-file-name-{:05}-to-fill", i); };
    for (int i = 0; i < 5000; ++i) write_sized(dir, "big/" + name(i), (i % 11) * 600);
    for (int i = 0; i < 30; ++i)
        fs::create_hard_link(dir / "big" / name(i * 97 + 3), dir / fmt::format("big/h{:02}", i));
    fs::create_hard_link(dir / "big" / name(4321), dir / "outside");
    for (int i = 0; i < 20; ++i) write_sized(dir, fmt::format("big/d{:02}/x", i), 700 * i);
    if (!hash_ordered((dir / "big").string()))
        GTEST_SKIP() << "the temporary folder is not on an indexed ext4 folder";
    ScanOptions options;
    options.small_file_threshold = 4000;

    const ScanTree serial = [&] {
        FaultGuard plain({ENOTSUP, 0});
        return scan_ok(dir.str(), options);
    }();
    NameSink listed;
    {
        FaultGuard plain({ENOTSUP, 0});
        ASSERT_TRUE(read_dir_entries((dir / "big").string(), listed).has_value());
    }
    ASSERT_EQ(listed.names.size(), 5050u);
    // By the folder's size, a few ranges, and so many that most are empty (an empty range's
    // first entry belongs to the next one).
    for (const std::size_t ranges : {std::size_t{0}, std::size_t{3}, std::size_t{4'000}}) {
        const RangesGuard guard(ranges);
        expect_same_tree(scan_ok(dir.str(), options), serial);
        EXPECT_EQ(scan_ok(dir.str(), options).nodes[0].bytes, du_bytes(dir.path())) << ranges;
        NameSink names;
        ASSERT_TRUE(read_dir_entries((dir / "big").string(), names).has_value());
        EXPECT_EQ(names.names, listed.names) << ranges;
    }
    // A bulk read failing part-way through the ranges: the plain listing reads the folder
    // again from the start and nothing counts twice.
    FaultGuard late({ENOTSUP, 4000});
    expect_same_tree(scan_ok(dir.str(), options), serial);
}

TEST(SlowReadWindow, TurnsOnForColdWalksOnlyNotForAFewEvictedEntries) {
    // One read: when (ms into the run), entries, how long it took (µs), whether its thread read
    // from the disk.
    struct Read {
        std::uint64_t at_ms;
        std::size_t entries;
        std::uint64_t took_us;
        bool from_disk;
    };
    const auto slow_reads = [](std::size_t count, std::uint64_t every_ms, bool from_disk) {
        std::vector<Read> reads;
        for (std::size_t i = 0; i < count; ++i)
            reads.push_back(Read{1 + i * every_ms, 10, 5'000, from_disk});
        return reads;
    };
    struct Case {
        const char* what;
        std::vector<Read> reads;
        bool on;
    };
    std::vector<Case> cases;
    cases.push_back({"a cold walk", slow_reads(5, 1, true), true});
    cases.push_back({"slow but only preempted", slow_reads(20, 1, false), false});
    cases.push_back({"slow reads too far apart", slow_reads(20, 150, true), false});
    // A cached tree with a few evicted inodes: many fast reads around a few slow ones.
    std::vector<Read> warm;
    for (std::uint64_t ms = 1; ms < 60; ++ms) {
        warm.push_back(Read{ms, 2'000, 100, false});
        if (ms % 10 == 0) warm.push_back(Read{ms, 10, 5'000, true});
    }
    cases.push_back({"a warm walk with a few evicted entries", warm, false});
    for (const Case& c : cases) {
        SlowReadWindow window;
        bool on = false;
        for (const Read& read : c.reads)
            on = window.note(read.at_ms * 1'000'000, read.took_us * 1'000, read.entries,
                             read.from_disk) ||
                 on;
        EXPECT_EQ(on, c.on) << c.what;
    }
}

TEST(DiskReadAttribution, JudgesASlowReadByTheBlocksItsOwnThreadReadMeanwhile) {
    // One folder read of one thread: whether it was slow, the thread's blocks read from the
    // disk so far once it ended, and whether it counts as a read from the disk. The count is
    // handed over only where the attribution asks for it, as the read-ahead does.
    struct Read {
        bool slow;
        long blocks;
        bool from_disk;
    };
    struct Case {
        const char* what;
        std::vector<Read> reads;
    };
    const std::vector<Case> cases = {
        {"a cold thread's first read", {{true, 8, true}, {true, 12, true}}},
        {"preempted, nothing read", {{false, 0, false}, {true, 0, false}, {true, 0, false}}},
        {"an evicted inode long before a preempted read",
         {{false, 0, false},
          {false, 1, false},
          {false, 1, false},
          {true, 1, false},
          {true, 1, false}}},
        {"a cold stretch after a warm start: judged from its second slow read",
         {{false, 0, false}, {false, 2, false}, {true, 5, false}, {true, 9, true}}},
        {"reads after a slow one are counted, so the next slow one is judged",
         {{false, 0, false}, {true, 0, false}, {false, 0, false}, {true, 3, true}}},
        {"a fast read that read from the disk is never a slow one",
         {{false, 0, false}, {true, 0, false}, {false, 4, false}}},
        {"the counting lapses after a few fast reads",
         {{false, 0, false},
          {true, 0, false},
          {false, 0, false},
          {false, 0, false},
          {false, 0, false},
          {false, 0, false},
          {false, 6, false},
          {true, 6, false}}},
        {"the system will not tell", {{true, -1, false}, {true, -1, false}}},
    };
    for (const Case& c : cases) {
        DiskReadAttribution attribution;
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            const Read& read = c.reads[i];
            const bool from_disk =
                attribution.wants_count(read.slow) && attribution.note(read.slow, read.blocks);
            EXPECT_EQ(from_disk, read.from_disk) << c.what << ", read " << i;
        }
    }
}

// With its rings or without them (a system that refuses io_uring), the read-ahead and the
// walk's batched status reads give the same tree.
class ScanFolderReadAhead : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { platform::set_statx_ring_disabled(!GetParam()); }
    void TearDown() override { platform::set_statx_ring_disabled(false); }
};

INSTANTIATE_TEST_SUITE_P(Rings, ScanFolderReadAhead, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Ring" : "Plain"; });

TEST_P(ScanFolderReadAhead, ChangesNothingInTheTreeOrTheMeasures) {
    TempDir dir;
    // Folders of many entries (their status is read ahead too), many small folders, hard
    // links, and a chain past the path limit.
    for (int d = 0; d < 40; ++d)
        for (int i = 0; i < (d % 5 == 0 ? 300 : 6); ++i)
            write_sized(dir, fmt::format("t/d{:02}/sub/f{:03}", d, i), (i % 7) * 900 + d);
    // Links within one folder: which link counts is then the listing's order, not which of
    // two folders a worker reaches first.
    for (int i = 0; i < 20; ++i)
        fs::create_hard_link(dir / fmt::format("t/d00/sub/f{:03}", i),
                             dir / fmt::format("t/d00/sub/h{:02}", i));
    const auto chain = testing::make_deep_chain(dir / "t/deep", 24, 200);
    ScanOptions options;
    options.small_file_threshold = 3000;
    const std::string root = (dir / "t").string();

    const ScanTree plain = scan_ok(root, options);
    const auto plain_measure = measure_paths_bulk({root}, ProgressHandle::silent());
    const std::size_t descriptors = testing::open_descriptors();
    const std::uint64_t before = folders_read_ahead();

    ScanTree ahead;
    std::vector<BulkMeasure> ahead_measure;
    {
        // The read-ahead works only while a walk runs: this one lasts until it has read some.
        const ReadAheadWalk walk;
        force_read_ahead_for_testing(true);
        ahead = scan_ok(root, options);
        ahead_measure = measure_paths_bulk({root}, ProgressHandle::silent());
        (void)testing::wait_until([&] { return folders_read_ahead() != before; });
        force_read_ahead_for_testing(false);
    }

    expect_same_tree(ahead, plain);
    EXPECT_EQ(ahead.nodes[0].bytes, du_bytes(dir / "t"));
    EXPECT_EQ(ahead_measure, plain_measure);
    EXPECT_GT(folders_read_ahead(), before);
    // With no walk left, the queue lets go of the folders it held open, once the threads have
    // finished the folders they were reading (a busy machine may keep them a while).
    std::size_t now = testing::open_descriptors();
    (void)testing::wait_until([&] { return (now = testing::open_descriptors()) <= descriptors; });
    EXPECT_LE(now, descriptors);
    EXPECT_TRUE(testing::remove_deep(chain.top));
}

// On a cold walk the read-ahead reads entries' status only for a walk that cannot put them in
// flight itself: with a ring, reading them ahead too read every status twice.
TEST_P(ScanFolderReadAhead, ReadsStatusAheadOnlyWithoutRings) {
    if (GetParam() && !platform::statx_ring_active())
        GTEST_SKIP() << "io_uring is not available here";
    TempDir dir;
    // Folders long enough for their status to be read ahead: a batch read entry by entry on
    // one thread and one read in chunks on the pool.
    for (int i = 0; i < 40; ++i) write_sized(dir, fmt::format("t/some/f{:02}", i), i);
    for (int i = 0; i < 600; ++i) write_sized(dir, fmt::format("t/many/f{:03}", i), i);
    ScanOptions options;
    const std::string root = (dir / "t").string();
    const ScanTree plain = scan_ok(root, options);
    const std::uint64_t before = statuses_asked_ahead();

    ScanTree ahead;
    {
        const ReadAheadWalk walk;
        force_read_ahead_for_testing(true);
        ahead = scan_ok(root, options);
        force_read_ahead_for_testing(false);
    }

    expect_same_tree(ahead, plain);
    if (GetParam()) {
        EXPECT_EQ(statuses_asked_ahead(), before);
    } else {
        EXPECT_GE(statuses_asked_ahead(), before + 640);
    }
}

}  // namespace
}  // namespace vantorel::scanner
