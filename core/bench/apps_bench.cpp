// Benchmark program for the installed-applications listing, driven by scripts/bench-apps.sh.
//
//   apps_bench generate <root>   300 bundles of about 2,000 files each under
//                                <root>/Applications (once; a marker keeps it)
//   apps_bench list <root>       list_apps with <root> as the system root and <root>/home as
//                                the home folder; prints ms, apps and total bytes
//   apps_bench measure <root>    run_parallel_measure of the same bundle paths; prints ms and
//                                total bytes
//   apps_bench parts <root>      the listing's other steps on their own, each with its ms

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/installed.h"
#include "base/progress.h"
#include "fsutil/measure.h"

namespace {

using namespace vantorel;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// When this marker exists under root, generate does nothing, so changing the name forces a fresh
// tree.
constexpr const char* kMarker = ".bench-apps-v1";
// 20 folders of 100 files give 2,000 data files per bundle; with Info.plist that makes the 2,001
// the summary prints.
constexpr int kBundles = 300;
constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 100;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Writes the given number of 'x' bytes. A failed open returns silently and a failed write is only
// reported through perror; neither stops generate.
void write_file(const fs::path& path, std::size_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string data(bytes, 'x');
    if (::write(fd, data.data(), data.size()) < 0) std::perror(path.c_str());
    ::close(fd);
}

// Lays out root/home for list's home folder and root/Applications/AppN.app bundles, each with a
// one-key Info.plist and Contents/Resources/d0 to d19.
int generate(const std::string& root) {
    if (fs::exists(fs::path(root) / kMarker)) {
        std::printf("already generated %s\n", root.c_str());
        return 0;
    }
    fs::create_directories(fs::path(root) / "home");
    for (int b = 0; b < kBundles; ++b) {
        const fs::path bundle =
            fs::path(root) / "Applications" / ("App" + std::to_string(b) + ".app");
        fs::create_directories(bundle / "Contents");
        const std::string plist =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>com.example.app" +
            std::to_string(b) + "</string></dict></plist>";
        FILE* out = std::fopen((bundle / "Contents/Info.plist").c_str(), "w");
        if (out != nullptr) {
            std::fputs(plist.c_str(), out);
            std::fclose(out);
        }
        for (int f = 0; f < kFolders; ++f) {
            const fs::path folder = bundle / "Contents/Resources" / ("d" + std::to_string(f));
            fs::create_directories(folder);
            // Sizes vary from 0 to 8999 bytes by (b*7 + f*13 + i*31) % 9000. For example, bundle
            // 1, folder 2, file 3 gives 7 + 26 + 93 = 126 bytes, and b = f = i = 0 gives an empty
            // file.
            for (int i = 0; i < kFilesPerFolder; ++i)
                write_file(folder / ("f" + std::to_string(i)),
                           static_cast<std::size_t>((b * 7 + f * 13 + i * 31) % 9000));
        }
    }
    // The marker is written last, so a run that stops early leaves no marker and the next run
    // generates again.
    write_file(fs::path(root) / kMarker, 0);
    std::printf("generated %d bundles of %d files in %s\n", kBundles,
                kFolders * kFilesPerFolder + 1, root.c_str());
    return 0;
}

int list(const std::string& root) {
    ::setenv("VANTOREL_SYSTEM_ROOT", root.c_str(), 1);
    // list_apps takes the home folder directly, while the system root comes from the environment
    // variable set just above.
    const std::string home = root + "/home";
    const auto start = Clock::now();
    const auto result = apps::list_apps(home, ProgressHandle::silent());
    const double ms = ms_since(start);
    // A failed listing exits with 1 and prints nothing.
    if (!result) return 1;
    std::printf("list_apps %.1f ms, %zu apps, %llu bytes\n", ms, result->apps.size(),
                static_cast<unsigned long long>(result->total_bytes));
    return 0;
}

// Each step of the listing on its own, to see where time goes besides measuring.
int parts(const std::string& root) {
    ::setenv("VANTOREL_SYSTEM_ROOT", root.c_str(), 1);
    // Root lookup is not timed. Each of the next three calls is timed alone, and the bundle paths
    // are collected between timings.
    const auto roots = apps::application_roots(root + "/home");
    auto start = Clock::now();
    const auto bundles = apps::find_app_bundles(roots);
    std::printf("find_app_bundles %.1f ms\n", ms_since(start));
    start = Clock::now();
    const auto running = apps::running_app_executables();
    std::printf("running_app_executables %.1f ms (%zu)\n", ms_since(start), running.size());
    std::vector<std::string> paths;
    for (const auto& bundle : bundles) paths.push_back(bundle.path);
    start = Clock::now();
    const auto dates = apps::last_opened_dates(paths);
    std::printf("last_opened_dates %.1f ms\n", ms_since(start));
    return 0;
}

int measure(const std::string& root) {
    std::vector<std::string> paths;
    // Takes every entry directly under Applications, whatever its name.
    for (const auto& entry : fs::directory_iterator(fs::path(root) / "Applications"))
        paths.push_back(entry.path());
    // Sorting makes the input order independent of the order in which the directory is read.
    std::sort(paths.begin(), paths.end());
    const auto start = Clock::now();
    const auto sizes = fsutil::run_parallel_measure(paths, ProgressHandle::silent());
    const double ms = ms_since(start);
    unsigned long long total = 0;
    for (const auto& size : sizes) total += size.bytes;
    std::printf("run_parallel_measure %.1f ms, %zu paths, %llu bytes\n", ms, paths.size(), total);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Wrong usage and an unknown mode exit with 2, kept apart from 1, which list uses for a failed
    // listing.
    if (argc != 3) {
        std::fprintf(stderr, "usage: apps_bench generate|list|measure <root>\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "generate") return generate(argv[2]);
    if (mode == "list") return list(argv[2]);
    if (mode == "measure") return measure(argv[2]);
    if (mode == "parts") return parts(argv[2]);
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
}
