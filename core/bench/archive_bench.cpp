// One archive of a folder, timed.
//
//   archive_bench SOURCE DESTINATION NAME LEVEL VERIFY
//     LEVEL: store, fast, balanced or small; VERIFY: 0 or 1. Prints
//     "ms=… bytes=… source_bytes=… entries=… verified=…", or the error on standard error.
// scripts/bench-archive.sh runs it beside zip and 7z.

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "archive/create.h"
#include "fsutil/guard.h"

int main(int argc, char** argv) {
    using namespace vantorel;
    if (argc != 6) {
        std::fprintf(stderr, "usage: archive_bench SOURCE DESTINATION NAME LEVEL VERIFY\n");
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
    const auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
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
