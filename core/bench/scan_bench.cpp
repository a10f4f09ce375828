// Benchmark program for the disk scanner, driven by scripts/bench-scan.sh.
//
//   scan_bench generate <root> [files [light|empty]]  build (or keep) a tree of `files`
//                                (default 500,000) in folders of 10 under 50 top folders, mixed
//                                sizes, some hard links; `light`: most files empty, the rest
//                                smaller; `empty`: every file empty
//   scan_bench folder <root> [files]    one folder of `files` (default 100,000) files
//   scan_bench uneven <root> [files]   one folder per 40 files at random depths 1-6 holding
//                                0-60 files each, one in 600 holding several thousand (light)
//   scan_bench hundreds <root> [files] most files in folders of 200-500 (light)
//   scan_bench deep <root> [files]     four chains of folders of 10 files, 500 levels deep at
//                                20,000 files (light)
//   scan_bench chain <root>      a chain of folders whose paths grow past 4,096 bytes, a file
//                                at every level and some hard links
//   scan_bench scan <root> [threads]    one space-map scan (walk + flatten), prints ms, totals,
//                                nodes and the folders read ahead; `threads` caps the pool (1 =
//                                one thread)
//   scan_bench bulk <root>              the bulk measure of <root> on the scan pool, prints ms
//                                and its totals
//   scan_bench walk <root>              the scan's walk alone (no tree built), prints ms and its
//                                totals
//   scan_bench bare <root> [threads]    the floor: a parallel getdents64 + statx walk on a pool
//                                of `threads` (default the scanner's), nothing else
//   scan_bench rescans <root> <n>       n scans stored one after another in a map store (four
//                                kept, as the window does); prints the RSS after each and the
//                                peak, and the stored nodes
//   scan_bench remove <root>     deletes <root> with the removal executor's delete walk
//
// Where a cold walk's time goes (printed to standard error, so the lines above stay as they
// are): VANTOREL_BENCH_DISK=<device> (its name in /proc/diskstats, such as vda) makes `scan` and
// `bare` sample the device every 5 ms and print, for each 100 ms, the reads in flight (mean)
// and the reads completed, then the totals; VANTOREL_BENCH_TRACE=1 makes `scan` print, at each
// progress update, the files walked beside the folders read ahead.
//
// The latency of one map folder with its reply text is app/bench/space_children_bench.cpp.

#include <fcntl.h>
#include <fmt/format.h>
#include <oneapi/tbb/combinable.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "base/progress.h"
#include "fsutil/delete.h"
#include "scanner/measure_bulk.h"
#include "scanner/read_ahead.h"
#include "scanner/scan.h"
#include "scanner/scan_pool.h"
#include "scanner/space_store.h"

namespace {

using namespace vantorel;
using namespace vantorel::scanner;
using Clock = std::chrono::steady_clock;

constexpr int kTopFolders = 50;
constexpr int kFilesPerLeaf = 10;  // and 10 more in each top folder
constexpr const char* kMarker = ".bench-tree-v2";

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A deterministic size mix: most files a few KB, some empty, 1% up to 512 KB, 0.1% 1-3 MB.
std::size_t size_of(std::uint64_t n) {
    std::uint64_t h = n * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
    if (h % 1000 == 0) return 1'000'000 + h % 2'000'000;
    if (h % 100 == 1) return 65'536 + h % 458'752;
    if (h % 20 == 2) return 0;
    return h % 8192;
}

void write_file(const std::string& path, std::size_t size, const std::string& block) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    while (size > 0) {
        const std::size_t n = std::min(size, block.size());
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) std::exit(1);
        size -= n;
    }
    ::close(fd);
}

enum class Data { Full, Light, Empty };

int generate(const std::string& root, std::uint64_t files, Data data) {
    namespace fs = std::filesystem;
    // 500,000 files: 50 top folders of 999 leaves of 10 files, and 10 in each top folder.
    const int leaves = static_cast<int>(
        std::max<std::uint64_t>(1, (files - kTopFolders * 10) / (kTopFolders * kFilesPerLeaf)));
    if (fs::exists(fs::path(root) / kMarker)) {
        std::printf("reusing %s\n", root.c_str());
        return 0;
    }
    fs::remove_all(root);
    fs::create_directories(root);
    const std::string block(1 << 20, 'b');
    tbb::parallel_for(0, kTopFolders, [&](int top) {
        const std::string top_path = fmt::format("{}/top{:02}", root, top);
        fs::create_directories(top_path);
        for (int i = 0; i < 10; ++i)
            write_file(fmt::format("{}/file{}.dat", top_path, i),
                       size_of(top * 100'000ULL + 90'000 + i), block);
        for (int leaf = 0; leaf < leaves; ++leaf) {
            const std::string leaf_path = fmt::format("{}/leaf{:04}", top_path, leaf);
            ::mkdir(leaf_path.c_str(), 0755);
            for (int f = 0; f < kFilesPerLeaf; ++f) {
                const std::uint64_t n = top * 1'000'000ULL + leaf * 10ULL + f;
                const std::string file = fmt::format("{}/f{}.bin", leaf_path, f);
                // A light tree (for millions of files on a small disk) leaves three files of four
                // empty and the rest a sixteenth of their size: the same walk, less data.
                const std::uint64_t full = size_of(n);
                write_file(file,
                           data == Data::Full    ? full
                           : data == Data::Empty ? 0
                                                 : (n % 4 == 0 ? full / 16 : 0),
                           block);
                // Every 500th file gets a second link in the next top folder's first leaf.
                if (n % 500 == 7) {
                    const std::string link =
                        fmt::format("{}/top{:02}/link-{}", root, (top + 1) % kTopFolders, n);
                    if (::link(file.c_str(), link.c_str()) != 0 && errno == ENOENT) {
                        fs::create_directories(
                            fmt::format("{}/top{:02}", root, (top + 1) % kTopFolders));
                        (void)::link(file.c_str(), link.c_str());
                    }
                }
            }
        }
    });
    write_file(root + "/" + kMarker, 0, block);
    std::printf("generated %s\n", root.c_str());
    return 0;
}

// Caps the pools at `threads` for the rest of the process (0: no cap).
std::unique_ptr<tbb::global_control> cap_threads(std::size_t threads) {
    if (threads == 0) return nullptr;
    return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                 threads);
}

// Samples a block device's reads while it lives (VANTOREL_BENCH_DISK), and prints them when it
// ends.
class DiskSampler {
public:
    DiskSampler() {
        const char* device = std::getenv("VANTOREL_BENCH_DISK");
        if (device == nullptr || *device == '\0') return;
        device_ = device;
        sampler_ = std::thread([this] { run(); });
    }
    ~DiskSampler() { finish(); }
    // Stops sampling and prints what was sampled (once).
    void finish() {
        if (!sampler_.joinable()) return;
        stop_.store(true);
        sampler_.join();
        print();
    }
    DiskSampler(const DiskSampler&) = delete;
    DiskSampler& operator=(const DiskSampler&) = delete;

private:
    struct Sample {
        double ms;
        unsigned long long reads;
        unsigned long long in_flight;
    };

    [[nodiscard]] bool read(unsigned long long& reads, unsigned long long& in_flight) const {
        FILE* stats = std::fopen("/proc/diskstats", "r");
        if (stats == nullptr) return false;
        char line[512];
        char name[64];
        bool found = false;
        while (!found && std::fgets(line, sizeof line, stats)) {
            found = std::sscanf(line, "%*u %*u %63s %llu %*u %*u %*u %*u %*u %*u %*u %llu", name,
                                &reads, &in_flight) == 3 &&
                    device_ == name;
        }
        std::fclose(stats);
        return found;
    }

    void run() {
        const auto start = Clock::now();
        while (!stop_.load()) {
            Sample sample{ms_since(start), 0, 0};
            if (!read(sample.reads, sample.in_flight)) return;
            samples_.push_back(sample);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void print() const {
        if (samples_.empty()) {
            std::fprintf(stderr, "disk %s: not found in /proc/diskstats\n", device_.c_str());
            return;
        }
        double in_flight_sum = 0;
        std::string buckets;
        for (std::size_t i = 0; i < samples_.size();) {
            const auto bucket = static_cast<std::size_t>(samples_[i].ms / 100);
            const unsigned long long first = i == 0 ? samples_[0].reads : samples_[i - 1].reads;
            double sum = 0;
            std::size_t n = 0;
            for (; i < samples_.size() && static_cast<std::size_t>(samples_[i].ms / 100) == bucket;
                 ++i, ++n)
                sum += static_cast<double>(samples_[i].in_flight);
            in_flight_sum += sum;
            buckets += fmt::format(" {}:{:.0f}/{}", bucket * 100, sum / static_cast<double>(n),
                                   samples_[i - 1].reads - first);
        }
        std::fprintf(stderr,
                     "disk %s: %llu reads, %.1f in flight on average; per 100 ms from the start "
                     "(ms:in flight/reads):%s\n",
                     device_.c_str(), samples_.back().reads - samples_.front().reads,
                     in_flight_sum / static_cast<double>(samples_.size()), buckets.c_str());
    }

    std::string device_;
    std::vector<Sample> samples_;
    std::atomic<bool> stop_{false};
    std::thread sampler_;
};

// With VANTOREL_BENCH_TRACE=1 the scan prints, at each progress update, the milliseconds since
// it began, the files walked and the folders read ahead: a walk falling behind its read-ahead
// shows there.
class TraceSink final : public ProgressSink {
public:
    explicit TraceSink(Clock::time_point start) : start_(start) {}
    void report(ProgressUpdate update) override {
        std::fprintf(stderr, "trace %.0f ms: %llu files walked, %llu folders read ahead\n",
                     ms_since(start_), static_cast<unsigned long long>(update.done),
                     static_cast<unsigned long long>(folders_read_ahead()));
    }

private:
    Clock::time_point start_;
};

int scan(const std::string& root, std::size_t threads) {
    const auto cap = cap_threads(threads);
    const auto start = Clock::now();
    ScanOptions options;
    options.small_file_threshold = kSpaceSmallFileThreshold;
    const char* trace = std::getenv("VANTOREL_BENCH_TRACE");
    const ProgressHandle progress =
        trace != nullptr && std::string_view(trace) == "1"
            ? ProgressHandle(new_cancel_flag(), std::make_shared<TraceSink>(start))
            : ProgressHandle::silent();
    DiskSampler disk;
    auto tree = scan_folder(root, options, progress);
    const double ms = ms_since(start);
    disk.finish();
    if (!tree) {
        std::fprintf(stderr, "%s\n", tree.error().message.c_str());
        return 1;
    }
    std::printf(
        "%.1f ms, %llu bytes, %llu files, %llu folders, %llu nodes, %zu threads, %llu "
        "inaccessible, %llu read ahead\n",
        ms, static_cast<unsigned long long>(tree->nodes[0].bytes),
        static_cast<unsigned long long>(tree->files),
        static_cast<unsigned long long>(tree->directories),
        static_cast<unsigned long long>(tree->node_count),
        threads != 0 ? threads : (scan_pool() ? scan_pool()->threads() : 1),
        static_cast<unsigned long long>(tree->inaccessible),
        static_cast<unsigned long long>(folders_read_ahead()));
    return 0;
}

// The scanner's bulk measure of one path, as the projects scan runs it: on the scan pool.
int bulk(const std::string& root) {
    const auto start = Clock::now();
    std::vector<BulkMeasure> measured;
    run_in_scan_pool([&] { measured = measure_paths_bulk({root}, ProgressHandle::silent()); });
    const double ms = ms_since(start);
    std::printf("%.1f ms, %llu bytes, %llu files\n", ms,
                static_cast<unsigned long long>(measured[0].bytes),
                static_cast<unsigned long long>(measured[0].files));
    return 0;
}

// The scan's walk without the tree built from it: the records are left to the process's end.
int walk(const std::string& root) {
    struct stat st;
    if (::stat(root.c_str(), &st) != 0) return 1;
    const auto start = Clock::now();
    const ScanOptions options;
    const ProgressHandle silent = ProgressHandle::silent();
    WalkState state(options, silent, static_cast<std::int64_t>(st.st_dev));
    auto* record = new DirRecord;
    run_in_scan_pool([&] {
        *record = walk_dir(state, root, static_cast<std::uint64_t>(st.st_blocks) * 512ULL,
                           st.st_mtim.tv_sec);
    });
    const double ms = ms_since(start);
    std::printf("%.1f ms, %llu bytes, %llu files, %llu folders\n", ms,
                static_cast<unsigned long long>(record->bytes),
                static_cast<unsigned long long>(record->file_count),
                static_cast<unsigned long long>(state.directories.load()));
    std::fflush(stdout);
    std::_Exit(0);
}

// The floor: what the system calls of the walk cost on the same pool, with nothing built.
struct BareTotals {
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;
};
tbb::combinable<BareTotals> bare_totals;

void bare_walk(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    alignas(8) static thread_local char buffer[131'072];
    std::vector<std::string> subfolders;
    BareTotals& totals = bare_totals.local();
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long offset = 0; offset < n;) {
            const auto* reclen = reinterpret_cast<const unsigned short*>(buffer + offset + 16);
            const char* name = buffer + offset + 19;
            offset += *reclen;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            struct statx stx;
            if (::statx(
                    fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
                    STATX_TYPE | STATX_NLINK | STATX_INO | STATX_MTIME | STATX_SIZE | STATX_BLOCKS,
                    &stx) != 0)
                continue;
            totals.bytes += stx.stx_blocks * 512;
            totals.entries += 1;
            if (S_ISDIR(stx.stx_mode)) subfolders.push_back(path + "/" + name);
        }
    }
    ::close(fd);
    tbb::parallel_for(std::size_t{0}, subfolders.size(),
                      [&](std::size_t i) { bare_walk(subfolders[i]); });
}

int bare(const std::string& root, std::size_t threads) {
    if (threads == 0) threads = scan_pool() ? scan_pool()->threads() : 1;
    // The library caps its workers at the processor count unless told otherwise: a walk on more
    // threads than processors (more reads in flight on a cold cache) needs the cap raised.
    const tbb::global_control allow(tbb::global_control::max_allowed_parallelism, threads);
    tbb::task_arena arena(static_cast<int>(threads));
    const auto start = Clock::now();
    DiskSampler disk;
    arena.execute([&] { bare_walk(root); });
    const double ms = ms_since(start);
    disk.finish();
    const BareTotals sum = bare_totals.combine([](BareTotals a, BareTotals b) {
        return BareTotals{a.bytes + b.bytes, a.entries + b.entries};
    });
    std::printf("%.1f ms, %llu bytes, %llu entries, %zu threads\n", ms,
                static_cast<unsigned long long>(sum.bytes),
                static_cast<unsigned long long>(sum.entries), threads);
    return 0;
}

int folder(const std::string& root, std::uint64_t files) {
    namespace fs = std::filesystem;
    const std::string marker = fmt::format("{}/.bench-folder-{}", root, files);
    if (fs::exists(marker)) {
        std::printf("reusing %s\n", root.c_str());
        return 0;
    }
    fs::remove_all(root);
    fs::create_directories(root);
    const std::string block(1 << 20, 'b');
    tbb::parallel_for(std::uint64_t{0}, files, [&](std::uint64_t i) {
        write_file(fmt::format("{}/file-{:07}.dat", root, i), size_of(i), block);
    });
    write_file(marker, 0, block);
    std::printf("generated %s\n", root.c_str());
    return 0;
}

// --- Other tree shapes ---------------------------------------------------------------------
//
// The walk's cost per entry depends on how the entries spread over folders: many small
// folders, a few large ones, long chains with little to read side by side. Each shape is
// generated light (three files of four empty, the rest a sixteenth of the size mix), with some
// hard links, and reused while its marker names the same file count.

// A deterministic stream of numbers for a shape's layout.
class Layout {
public:
    explicit Layout(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [low, high].
    std::uint64_t between(std::uint64_t low, std::uint64_t high) {
        return low + next() % (high - low + 1);
    }

private:
    std::uint64_t state_;
};

// One folder of a shape: its path below the root and the files it holds.
struct ShapeFolder {
    std::string path;
    std::uint64_t files = 0;
};

// Writes the folders (parents before children) and their files, the file numbers counted
// across the folders in order; every 1,000th file gets a second link in the first folder.
int write_shape(const std::string& root, const std::string& marker,
                const std::vector<ShapeFolder>& folders) {
    namespace fs = std::filesystem;
    fs::remove_all(root);
    fs::create_directories(root);
    for (const ShapeFolder& folder : folders)
        if (!folder.path.empty()) ::mkdir((root + "/" + folder.path).c_str(), 0755);
    std::vector<std::uint64_t> first(folders.size() + 1, 0);
    for (std::size_t i = 0; i < folders.size(); ++i) first[i + 1] = first[i] + folders[i].files;
    const std::string links = root + "/" + folders.front().path;
    const std::string block(1 << 20, 'b');
    tbb::parallel_for(std::size_t{0}, folders.size(), [&](std::size_t i) {
        const std::string dir = root + "/" + folders[i].path;
        for (std::uint64_t f = 0; f < folders[i].files; ++f) {
            const std::uint64_t n = first[i] + f;
            const std::string file = fmt::format("{}/f{}", dir, n);
            write_file(file, n % 4 == 0 ? size_of(n) / 16 : 0, block);
            if (n % 1000 == 999)
                (void)::link(file.c_str(), fmt::format("{}/link{}", links, n).c_str());
        }
    });
    write_file(root + "/" + marker, 0, block);
    std::printf("generated %s: %zu folders, %llu files\n", root.c_str(), folders.size(),
                static_cast<unsigned long long>(first.back()));
    return 0;
}

bool shape_kept(const std::string& root, const std::string& marker) {
    if (!std::filesystem::exists(root + "/" + marker)) return false;
    std::printf("reusing %s\n", root.c_str());
    return true;
}

// Uneven: one folder per 40 files at random depths 1-6, each holding 0-60 files, and one in
// 600 holding the rest, several thousand each.
int generate_uneven(const std::string& root, std::uint64_t files) {
    const std::string marker = fmt::format(".bench-uneven-{}", files);
    if (shape_kept(root, marker)) return 0;
    Layout layout(files);
    const std::uint64_t count = std::max<std::uint64_t>(files / 40, 7);
    std::vector<ShapeFolder> folders;
    std::vector<std::vector<std::size_t>> by_depth(7);
    folders.push_back({"", 0});
    by_depth[0].push_back(0);
    std::uint64_t small = 0;
    for (std::uint64_t i = 1; i < count; ++i) {
        // Every depth gets a folder first, then depths are drawn at random.
        std::size_t depth = i <= 6 ? i : layout.between(1, 6);
        while (by_depth[depth - 1].empty()) --depth;
        const std::vector<std::size_t>& parents = by_depth[depth - 1];
        const std::size_t parent = parents[layout.next() % parents.size()];
        ShapeFolder folder;
        folder.path = fmt::format("{}{}d{}", folders[parent].path,
                                  folders[parent].path.empty() ? "" : "/", i);
        folder.files = layout.between(0, 60);
        small += folder.files;
        by_depth[depth].push_back(folders.size());
        folders.push_back(std::move(folder));
    }
    // The large folders share what is left.
    const std::uint64_t large = std::max<std::uint64_t>(count / 600, 1);
    const std::uint64_t rest = files > small ? files - small : 0;
    for (std::uint64_t k = 0; k < large; ++k) {
        ShapeFolder& folder = folders[1 + layout.next() % (folders.size() - 1)];
        folder.files += rest / large + (k < rest % large ? 1 : 0);
    }
    return write_shape(root, marker, folders);
}

// Hundreds: most files in folders of 200-500, under 20 top folders, with a small folder of
// 0-20 files beside every fourth one.
int generate_hundreds(const std::string& root, std::uint64_t files) {
    const std::string marker = fmt::format(".bench-hundreds-{}", files);
    if (shape_kept(root, marker)) return 0;
    Layout layout(files + 1);
    std::vector<ShapeFolder> folders;
    constexpr int kTops = 20;
    for (int top = 0; top < kTops; ++top) folders.push_back({fmt::format("top{}", top), 0});
    std::uint64_t placed = 0;
    for (std::uint64_t i = 0; placed < files; ++i) {
        const std::string top = folders[i % kTops].path;
        const std::uint64_t n = std::min(layout.between(200, 500), files - placed);
        folders.push_back({fmt::format("{}/h{}", top, i), n});
        placed += n;
        if (i % 4 == 0 && placed < files) {
            const std::uint64_t s = std::min(layout.between(0, 20), files - placed);
            folders.push_back({fmt::format("{}/s{}", top, i), s});
            placed += s;
        }
    }
    return write_shape(root, marker, folders);
}

// Deep: four chains of folders holding 10 files each and the next folder, as deep as the file
// count asks (20,000 files: 500 levels), so few folders can be read side by side.
int generate_deep(const std::string& root, std::uint64_t files) {
    const std::string marker = fmt::format(".bench-deep-{}", files);
    if (shape_kept(root, marker)) return 0;
    constexpr int kChains = 4;
    constexpr std::uint64_t kPerLevel = 10;
    const std::uint64_t depth = std::max<std::uint64_t>(files / (kChains * kPerLevel), 1);
    std::vector<ShapeFolder> folders;
    for (int chain = 0; chain < kChains; ++chain) {
        std::string path = fmt::format("c{}", chain);
        for (std::uint64_t level = 0; level < depth; ++level) {
            folders.push_back({path, kPerLevel});
            path += "/d";
        }
    }
    return write_shape(root, marker, folders);
}

// 60 levels of 200-byte names: the deepest path is over 12,000 bytes.
int chain(const std::string& root) {
    namespace fs = std::filesystem;
    if (fs::exists(root + "/.bench-chain-v1")) {
        std::printf("reusing %s\n", root.c_str());
        return 0;
    }
    fs::create_directories(root);
    const std::string block(1 << 20, 'b');
    std::vector<int> open{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    for (int level = 0; level < 60 && open.back() >= 0; ++level) {
        const int here = open.back();
        for (int f = 0; f < 5; ++f) {
            const std::string name = fmt::format("file-{}", f);
            const int fd =
                ::openat(here, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) return 1;
            std::size_t size = size_of(level * 10ULL + f);
            while (size > 0) {
                const std::size_t n = std::min(size, block.size());
                if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) return 1;
                size -= n;
            }
            ::close(fd);
        }
        if (level > 0 && level % 4 == 0)
            (void)::linkat(open[open.size() - 2], "file-0", here, "link-up", 0);
        const std::string name(200, static_cast<char>('a' + level % 26));
        ::mkdirat(here, name.c_str(), 0755);
        open.push_back(::openat(here, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    for (const int fd : open)
        if (fd >= 0) ::close(fd);
    write_file(root + "/.bench-chain-v1", 0, block);
    std::printf("generated %s\n", root.c_str());
    return 0;
}

// Resident and peak resident memory of this process, KiB.
std::pair<long, long> rss_kib() {
    long rss = 0;
    long peak = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            std::sscanf(line, "VmRSS: %ld", &rss);
            std::sscanf(line, "VmHWM: %ld", &peak);
        }
        std::fclose(status);
    }
    return {rss, peak};
}

int rescans(const std::string& root, int count) {
    SpaceStore store;
    std::uint64_t nodes = 0;
    std::printf("rss_kib");
    for (int i = 0; i < count; ++i) {
        ScanOptions options;
        options.small_file_threshold = kSpaceSmallFileThreshold;
        auto tree = scan_folder(root, options, ProgressHandle::silent());
        if (!tree) return 1;
        nodes = tree->node_count;
        store.insert(fmt::format("scan-{}", i), std::move(*tree));
        std::printf(" %ld", rss_kib().first);
    }
    std::printf("\npeak_kib %ld nodes %llu\n", rss_kib().second,
                static_cast<unsigned long long>(nodes));
    return 0;
}

int remove_tree(const std::string& root) {
    namespace fs = std::filesystem;
    const fs::path path = fs::path(root).lexically_normal();
    const UniqueFd parent(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto start = Clock::now();
    const auto outcome = fsutil::delete_entry(parent.get(), path.filename().string());
    const double ms = ms_since(start);
    std::printf("%.1f ms, %s\n", ms, outcome.failure ? "failed" : "removed");
    return outcome.failure ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const auto number = [&](int i, std::uint64_t fallback) {
        return argc > i ? std::strtoull(argv[i], nullptr, 10) : fallback;
    };
    if (mode == "generate" && argc > 2)
        return generate(argv[2], number(3, 500'000),
                        argc <= 4                              ? Data::Full
                        : std::string_view(argv[4]) == "empty" ? Data::Empty
                        : std::string_view(argv[4]) == "light" ? Data::Light
                                                               : Data::Full);
    if (mode == "folder" && argc > 2) return folder(argv[2], number(3, 100'000));
    if (mode == "uneven" && argc > 2) return generate_uneven(argv[2], number(3, 500'000));
    if (mode == "hundreds" && argc > 2) return generate_hundreds(argv[2], number(3, 500'000));
    if (mode == "deep" && argc > 2) return generate_deep(argv[2], number(3, 20'000));
    if (mode == "chain" && argc > 2) return chain(argv[2]);
    if (mode == "scan" && argc > 2) return scan(argv[2], number(3, 0));
    if (mode == "bulk" && argc > 2) return bulk(argv[2]);
    if (mode == "walk" && argc > 2) return walk(argv[2]);
    if (mode == "bare" && argc > 2) return bare(argv[2], number(3, 0));
    if (mode == "rescans" && argc > 3) return rescans(argv[2], static_cast<int>(number(3, 10)));
    if (mode == "remove" && argc > 2) return remove_tree(argv[2]);
    std::fprintf(stderr,
                 "usage: scan_bench "
                 "generate|folder|uneven|hundreds|deep|chain|scan|bare|rescans|remove <root> "
                 "[n]\n");
    return 2;
}
