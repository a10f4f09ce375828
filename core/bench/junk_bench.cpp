// The junk scan on a large generated home.
//
//   junk_bench generate HOME FILES   writes about FILES files under the folders the junk rules
//                                    look at (package caches, build data, editor caches, ...)
//   junk_bench run HOME [RUNS]       times the scan's body without tools (best of RUNS), then
//                                    the bare parallel sizing of the same item paths, and
//                                    prints both totals and the item paths (one per line,
//                                    after "paths:") for du
// scripts/bench-junk.sh runs both and compares with du.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "floor.h"
#include "junk/scan.h"

namespace {

// Folders below the home folder, each filled with an equal share of the files.
constexpr std::array<const char*, 14> kFolders{
    ".npm/_cacache/content-v2",
    ".npm/_npx/4a1b",
    "Library/Developer/Xcode/DerivedData/Shop-abcdefghijklmnopqrstuvwxyzab/Build",
    "Library/Developer/Xcode/DerivedData/Game-bcdefghijklmnopqrstuvwxyzabc/Index.noindex",
    "Library/Developer/Xcode/DerivedData/ModuleCache.noindex",
    ".cache/pip/http",
    ".cache/yarn/v6",
    ".cache/ms-playwright/chromium-1148",
    ".cache/ms-playwright/firefox-1466",
    ".gradle/caches/modules-2",
    ".cargo/registry/src/index.crates.io",
    ".cargo/registry/cache/index.crates.io",
    ".config/Code/CachedData/abc",
    ".config/Slack/Cache/Cache_Data",
};

int generate(const std::string& home, long files) {
    const std::string payload(9000, 'j');
    const long per_folder = files / static_cast<long>(kFolders.size()) + 1;
    long written = 0;
    for (const char* folder : kFolders) {
        for (long i = 0; i < per_folder; ++i, ++written) {
            const std::string dir = home + "/" + folder + "/d" + std::to_string(i / 200);
            if (i % 200 == 0) std::filesystem::create_directories(dir);
            const std::string file = dir + "/f" + std::to_string(i % 200);
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) {
                std::perror(file.c_str());
                return 1;
            }
            const std::size_t size = static_cast<std::size_t>((written * 7919) % 9000);
            if (size > 0 && ::write(fd, payload.data(), size) < 0) std::perror(file.c_str());
            ::close(fd);
        }
    }
    std::printf("generated %ld files under %s\n", written, home.c_str());
    return 0;
}

int run(const std::string& home, int runs) {
    using Clock = std::chrono::steady_clock;
    ::setenv("HOME", home.c_str(), 1);
    for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        ::unsetenv(name);
    vantorel::junk::JunkScanContext context;
    context.home = home;
    context.capture = {home + "/Desktop", {"Screenshot "}};
    const auto silent = vantorel::ProgressHandle::silent();

    // One scan first to learn the item paths, then the scan and the floor taken in turns, so
    // both see the same cache and the same load from the rest of the machine.
    auto first = vantorel::junk::measure_junk_rules(context, silent);
    if (!first) {
        std::fprintf(stderr, "scan failed: %s\n", first.error().message.c_str());
        return 1;
    }
    vantorel::junk::JunkScanResult result = std::move(*first);
    std::vector<std::string> paths;
    for (const auto& rule : result.rules)
        for (const auto& item : rule.items)
            if (item.path) paths.push_back(*item.path);

    double scan_ms = 1e300;
    double floor_ms = 1e300;
    std::uint64_t floor_bytes = 0;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        auto scanned = vantorel::junk::measure_junk_rules(context, silent);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (scanned) result = std::move(*scanned);
        scan_ms = std::min(scan_ms, ms);

        vantorel::bench::time_floor(paths, floor_ms, floor_bytes);
    }
    std::printf("rules=%zu items=%zu scan_bytes=%llu floor_bytes=%llu scan_ms=%.1f floor_ms=%.1f\n",
                result.rules.size(), paths.size(),
                static_cast<unsigned long long>(result.total_bytes),
                static_cast<unsigned long long>(floor_bytes), scan_ms, floor_ms);
    vantorel::bench::print_paths(paths);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "generate")
        return generate(argv[2], std::atol(argv[3]));
    if (argc >= 3 && std::string(argv[1]) == "run")
        return run(argv[2], argc >= 4 ? std::atoi(argv[3]) : 3);
    std::fprintf(stderr, "usage: junk_bench generate HOME FILES | junk_bench run HOME [RUNS]\n");
    return 2;
}
