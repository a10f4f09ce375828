// The caches listing on a large generated home.
//
//   caches_bench generate HOME FILES   writes 1,000 folders holding FILES files together in the
//                                      XDG cache folder (HOME/.cache), with sandbox caches and
//                                      logs beside them
//   caches_bench run HOME [RUNS]       times the listing (best of RUNS), then the bare parallel
//                                      sizing of the same removal paths, and prints both totals
//                                      and the removal paths (one per line, after "paths:")
// scripts/bench-caches.sh runs both and compares with du.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "caches/caches.h"
#include "floor.h"

namespace {

constexpr long kCacheFolders = 1000;
constexpr long kContainers = 40;
constexpr long kLogFolders = 60;
constexpr long kFilesPerSideFolder = 250;

bool write_files(const std::string& folder, long count, long seed) {
    static const std::string payload(9000, 'c');
    for (long i = 0; i < count; ++i) {
        const std::string dir = folder + "/d" + std::to_string(i / 200);
        if (i % 200 == 0) std::filesystem::create_directories(dir);
        const std::string file = dir + "/f" + std::to_string(i % 200);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            std::perror(file.c_str());
            return false;
        }
        const auto size = static_cast<std::size_t>(((seed + i) * 7919) % 9000);
        if (size > 0 && ::write(fd, payload.data(), size) < 0) std::perror(file.c_str());
        ::close(fd);
    }
    return true;
}

int generate(const std::string& home, long files) {
    const long per_folder = files / kCacheFolders;
    for (long i = 0; i < kCacheFolders; ++i)
        if (!write_files(home + "/.cache/com.example.app" + std::to_string(i), per_folder, i))
            return 1;
    for (long i = 0; i < kContainers; ++i)
        if (!write_files(home + "/Library/Containers/net.example.sandboxed" + std::to_string(i) +
                             "/Data/Library/Caches/WebKit",
                         kFilesPerSideFolder, i))
            return 1;
    for (long i = 0; i < kLogFolders; ++i)
        if (!write_files(home + "/Library/Logs/tool" + std::to_string(i), kFilesPerSideFolder, i))
            return 1;
    std::printf("generated %ld cache files and %ld beside them under %s\n",
                per_folder * kCacheFolders, (kContainers + kLogFolders) * kFilesPerSideFolder,
                home.c_str());
    return 0;
}

// Notes when the listing turns to measuring, so the serial listing shows on its own.
class PhaseClock final : public vantorel::ProgressSink {
public:
    void report(vantorel::ProgressUpdate update) override {
        if (update.phase == "measuring" && !measuring_)
            measuring_ = std::chrono::steady_clock::now();
    }
    void reset() { measuring_.reset(); }
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> measuring() const {
        return measuring_;
    }

private:
    std::optional<std::chrono::steady_clock::time_point> measuring_;
};

int run(const std::string& home, int runs) {
    using Clock = std::chrono::steady_clock;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("VANTOREL_SYSTEM_ROOT", (home + "/no-system").c_str(), 1);
    for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        ::unsetenv(name);
    const vantorel::caches::CacheRoots roots = vantorel::caches::cache_roots(home);
    const vantorel::caches::CacheInputs inputs;
    const auto safety = vantorel::fsutil::SafetyContext::for_home(home);
    const auto silent = vantorel::ProgressHandle::silent();

    // One listing first to learn the removal paths, then the listing and the floor taken in
    // turns, so both see the same cache and the same load from the rest of the machine.
    auto first = vantorel::caches::list_caches(roots, inputs, safety, silent);
    if (!first) {
        std::fprintf(stderr, "listing failed: %s\n", first.error().message.c_str());
        return 1;
    }
    vantorel::caches::CachesScanResult result = std::move(*first);
    std::vector<std::string> paths;
    for (const auto& item : result.items)
        for (const auto& part : item.removal_paths) paths.push_back(part.path);

    auto clock = std::make_shared<PhaseClock>();
    const vantorel::ProgressHandle timed(vantorel::new_cancel_flag(), clock);
    double list_ms = 1e300;
    double listing_ms = 1e300;
    double floor_ms = 1e300;
    std::uint64_t floor_bytes = 0;
    for (int i = 0; i < runs; ++i) {
        clock->reset();
        auto start = Clock::now();
        auto listed = vantorel::caches::list_caches(roots, inputs, safety, timed);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (listed) result = std::move(*listed);
        list_ms = std::min(list_ms, ms);
        if (clock->measuring())
            listing_ms = std::min(
                listing_ms,
                std::chrono::duration<double, std::milli>(*clock->measuring() - start).count());

        vantorel::bench::time_floor(paths, floor_ms, floor_bytes);
    }
    std::printf(
        "items=%zu paths=%zu list_bytes=%llu floor_bytes=%llu list_ms=%.1f floor_ms=%.1f "
        "listing_only_ms=%.1f\n",
        result.items.size(), paths.size(), static_cast<unsigned long long>(result.total_bytes),
        static_cast<unsigned long long>(floor_bytes), list_ms, floor_ms, listing_ms);
    vantorel::bench::print_paths(paths);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "generate")
        return generate(argv[2], std::atol(argv[3]));
    if (argc >= 3 && std::string(argv[1]) == "run")
        return run(argv[2], argc >= 4 ? std::atoi(argv[3]) : 3);
    std::fprintf(stderr,
                 "usage: caches_bench generate HOME FILES | caches_bench run HOME [RUNS]\n");
    return 2;
}
