// One archive of a folder, or the estimate of one, timed.
//
//   archive_bench SOURCE DESTINATION NAME LEVEL VERIFY
//     LEVEL: store, fast, balanced or small; VERIFY: 0 or 1. Prints
//     "ms=… bytes=… source_bytes=… entries=… verified=…", or the error on standard error.
//   archive_bench estimate SOURCE [LEAVE_OUT]
//     the estimate's measure of SOURCE, rebuildable folders left out when LEAVE_OUT is 1
//     (the default). Prints "ms=… bytes=… files=… excluded=… zip_bytes=…" (zip_bytes: what
//     the archive takes at most, its names and headers included), or the error on standard error
//     (a source too deep for the format's names is refused after its measure).
// scripts/bench-archive.sh runs it beside zip and 7z; scripts/bench-deep.sh runs the estimate;
// scripts/bench-archive-deep.sh runs both on deep chains.

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "archive/create.h"
#include "archive/tree_names.h"
#include "fsutil/guard.h"

namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

int estimate(const char* source, bool leave_out) {
    using namespace vantorel;
    const auto start = std::chrono::steady_clock::now();
    const auto measured = archive::measure_source(source, leave_out, ProgressHandle::silent());
    const double ms = ms_since(start);
    if (!measured) {
        std::fprintf(stderr, "ms=%.0f %s\n", ms, measured.error().message.c_str());
        return 1;
    }
    const scanner::ScanTree& tree = measured->tree;
    std::printf("ms=%.0f bytes=%llu files=%llu excluded=%llu zip_bytes=%llu\n", ms,
                static_cast<unsigned long long>(tree.nodes.empty() ? 0 : tree.nodes[0].bytes),
                static_cast<unsigned long long>(tree.nodes.empty() ? 0 : tree.nodes[0].files),
                static_cast<unsigned long long>(measured->excluded_folders),
                static_cast<unsigned long long>(measured->zip_bytes));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vantorel;
    if ((argc == 3 || argc == 4) && std::string_view(argv[1]) == "estimate")
        return estimate(argv[2], argc == 3 || std::string_view(argv[3]) == "1");
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: archive_bench SOURCE DESTINATION NAME LEVEL VERIFY\n"
                     "       archive_bench estimate SOURCE [LEAVE_OUT]\n");
        return 2;
    }
    const std::string_view level_text = argv[4];
    archive::Level level = archive::Level::Balanced;
    if (level_text == "store") level = archive::Level::Store;
    if (level_text == "fast") level = archive::Level::Fast;
    if (level_text == "small") level = archive::Level::Small;
    archive::ArchiveRequest request{.source = argv[1],
                                    .destination_dir = argv[2],
                                    .file_name = argv[3],
                                    .level = level,
                                    .verify = std::string_view(argv[5]) == "1"};
    const auto start = std::chrono::steady_clock::now();
    const auto made = archive::create_archive(request, fsutil::SafetyContext::current(),
                                              ProgressHandle::silent());
    const double ms = ms_since(start);
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().message.c_str());
        return 1;
    }
    std::printf("ms=%.0f bytes=%llu source_bytes=%llu entries=%llu verified=%d\n", ms,
                static_cast<unsigned long long>(made->archive_bytes),
                static_cast<unsigned long long>(made->source_bytes),
                static_cast<unsigned long long>(made->entries), made->verified ? 1 : 0);
    return 0;
}
