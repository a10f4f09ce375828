// Benchmark program for the unused-folder scan, driven by scripts/bench-stale.sh.
//
//   stale_bench age <root>              give the scanner benchmark's tree modification times
//                                       spread over three years (once; a marker keeps it)
//   stale_bench job <root> <minBytes>   the job body (scan, every threshold, last-used
//                                       lookups), prints ms and the folders per group
//   stale_bench scan <root>             the scan alone with the job's options, prints ms

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/progress.h"
#include "scanner/scan.h"
#include "stale/stale.h"

namespace {

using namespace vantorel;
using Clock = std::chrono::steady_clock;

constexpr const char* kAgedMarker = ".bench-aged-v1";
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kThreeYears = 3 * 365 * kDay;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::uint64_t mix(std::string_view text) {
    std::uint64_t h = 1469598103934665603ULL;
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return h;
}

// Each top folder gets its own age band across three years, each entry a time inside its
// band: some top folders are untouched for years, others changed last week.
int age(const std::string& root) {
    namespace fs = std::filesystem;
    if (fs::exists(fs::path(root) / kAgedMarker)) {
        std::printf("already aged %s\n", root.c_str());
        return 0;
    }
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::vector<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
        return a.native().size() > b.native().size();
    });
    for (const fs::path& path : entries) {
        const std::string relative = path.native().substr(root.size() + 1);
        const std::string top = relative.substr(0, relative.find('/'));
        const std::int64_t band = static_cast<std::int64_t>(mix(top) % 36) * (kThreeYears / 36);
        const std::int64_t jitter = static_cast<std::int64_t>(mix(relative) % (30 * kDay));
        const std::int64_t t = now - band - jitter;
        const timespec times[2] = {{t, 0}, {t, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    std::FILE* marker = std::fopen((fs::path(root) / kAgedMarker).c_str(), "w");
    if (marker != nullptr) std::fclose(marker);
    std::printf("aged %zu entries of %s\n", entries.size(), root.c_str());
    return 0;
}

int job(const std::string& root, std::uint64_t min_bytes) {
    const auto start = Clock::now();
    const auto result =
        stale::stale_scan_at(root, stale::StaleOptions{6, min_bytes}, ProgressHandle::silent());
    const double ms = ms_since(start);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().message.c_str());
        return 1;
    }
    std::string groups;
    for (const auto& group : result->groups)
        groups += fmt::format(" {}m:{}", group.months, group.folders.size());
    std::printf("%.1f ms, folders per group:%s\n", ms, groups.c_str());
    return 0;
}

int scan(const std::string& root) {
    const scanner::ScanOptions options = stale::stale_scan_options(false);
    const auto start = Clock::now();
    const auto tree = scanner::scan_folder(root, options, ProgressHandle::silent());
    const double ms = ms_since(start);
    if (!tree) return 1;
    std::printf("%.1f ms, %zu nodes, %llu bytes\n", ms, tree->nodes.size(),
                static_cast<unsigned long long>(tree->nodes.empty() ? 0 : tree->nodes[0].bytes));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "age" && argc > 2) return age(argv[2]);
    if (mode == "job" && argc > 3) return job(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (mode == "scan" && argc > 2) return scan(argv[2]);
    std::fprintf(stderr, "usage: stale_bench age|scan <root> | job <root> <minBytes>\n");
    return 2;
}
