// Benchmark program for the disk scanner, driven by scripts/bench-scan.sh.
//
//   scan_bench generate <root>   build (or keep) the benchmark tree: 500,000 files in 50,000
//                                folders, mixed sizes, some hard links
//   scan_bench scan <root>       one space-map scan (walk + flatten), prints ms and totals
//   scan_bench bare <root>       the floor: a parallel getdents64 + statx walk on a pool of the
//                                scanner's thread count, nothing else; prints ms and totals
//
// The latency of one map folder with its reply text is app/bench/space_children_bench.cpp.

#include <fcntl.h>
#include <fmt/format.h>
#include <oneapi/tbb/combinable.h>
#include <oneapi/tbb/parallel_for.h>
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
#include <string>
#include <vector>

#include "base/progress.h"
#include "scanner/scan.h"
#include "scanner/scan_pool.h"

namespace {

using namespace vantorel;
using namespace vantorel::scanner;
using Clock = std::chrono::steady_clock;

constexpr int kTopFolders = 50;
constexpr int kLeafFolders = 999;  // per top folder: 50 + 50 × 999 = 50,000 folders
constexpr int kFilesPerLeaf = 10;  // 499,500 files in leaves, 500 more in the top folders
constexpr const char* kMarker = ".bench-tree-v1";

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

int generate(const std::string& root) {
    namespace fs = std::filesystem;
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
        for (int leaf = 0; leaf < kLeafFolders; ++leaf) {
            const std::string leaf_path = fmt::format("{}/leaf{:03}", top_path, leaf);
            ::mkdir(leaf_path.c_str(), 0755);
            for (int f = 0; f < kFilesPerLeaf; ++f) {
                const std::uint64_t n = top * 100'000ULL + leaf * 10ULL + f;
                const std::string file = fmt::format("{}/f{}.bin", leaf_path, f);
                write_file(file, size_of(n), block);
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

int scan(const std::string& root) {
    const auto start = Clock::now();
    ScanOptions options;
    options.small_file_threshold = kSpaceSmallFileThreshold;
    auto tree = scan_folder(root, options, ProgressHandle::silent());
    const double ms = ms_since(start);
    if (!tree) {
        std::fprintf(stderr, "%s\n", tree.error().message.c_str());
        return 1;
    }
    std::printf("%.1f ms, %llu bytes, %llu files, %llu folders, %llu nodes, %zu threads\n", ms,
                static_cast<unsigned long long>(tree->nodes[0].bytes),
                static_cast<unsigned long long>(tree->files),
                static_cast<unsigned long long>(tree->directories),
                static_cast<unsigned long long>(tree->node_count),
                scan_pool() ? scan_pool()->threads() : 1);
    return 0;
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

int bare(const std::string& root) {
    const auto start = Clock::now();
    run_in_scan_pool([&] { bare_walk(root); });
    const double ms = ms_since(start);
    const BareTotals sum = bare_totals.combine([](BareTotals a, BareTotals b) {
        return BareTotals{a.bytes + b.bytes, a.entries + b.entries};
    });
    std::printf("%.1f ms, %llu bytes, %llu entries, %zu threads\n", ms,
                static_cast<unsigned long long>(sum.bytes),
                static_cast<unsigned long long>(sum.entries),
                scan_pool() ? scan_pool()->threads() : 1);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc > 2) return generate(argv[2]);
    if (mode == "scan" && argc > 2) return scan(argv[2]);
    if (mode == "bare" && argc > 2) return bare(argv[2]);
    std::fprintf(stderr, "usage: scan_bench generate|scan|bare <root>\n");
    return 2;
}
