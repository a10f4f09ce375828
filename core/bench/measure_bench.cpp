// Tree sizing on a large generated tree.
//
//   measure_bench generate DIR FILES   writes a tree of FILES files (mixed sizes, hard links,
//                                      symbolic links, a sparse file) under DIR
//   measure_bench measure DIR [RUNS [THREADS]]  measures DIR RUNS times (default 3), on at
//                                      most THREADS threads when given, and prints
//                                      "bytes=… files=… folders=… unreadable=… best_ms=…"
// scripts/bench-measure.sh runs both and compares the total and the time with du.

#include <fcntl.h>
#include <oneapi/tbb/global_control.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fsutil/measure.h"

namespace {

int generate(const std::string& root, long files) {
    ::mkdir(root.c_str(), 0755);
    const std::string payload(70000, 'v');
    long written = 0;
    for (int top = 0; written < files; ++top) {
        const std::string a = root + "/d" + std::to_string(top);
        ::mkdir(a.c_str(), 0755);
        for (int mid = 0; mid < 20 && written < files; ++mid) {
            const std::string b = a + "/m" + std::to_string(mid);
            ::mkdir(b.c_str(), 0755);
            for (int i = 0; i < 100 && written < files; ++i, ++written) {
                const std::string file = b + "/f" + std::to_string(i);
                if (i % 25 == 24) {
                    // Every 25th entry: a second link to the first file, or a symbolic link.
                    if (mid % 2 == 0)
                        ::link((b + "/f0").c_str(), file.c_str());
                    else
                        ::symlink("f0", file.c_str());
                    continue;
                }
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
    }
    const int fd = ::open((root + "/sparse.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        if (::ftruncate(fd, 256L * 1024 * 1024) != 0) std::perror("ftruncate");
        if (::pwrite(fd, "x", 1, 128L * 1024 * 1024) < 0) std::perror("pwrite");
        ::close(fd);
    }
    std::printf("generated %ld files under %s\n", written + 1, root.c_str());
    return 0;
}

int measure(const std::string& root, int runs, int threads) {
    std::unique_ptr<tbb::global_control> cap;
    if (threads > 0)
        cap = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                    static_cast<std::size_t>(threads));
    using Clock = std::chrono::steady_clock;
    double best_ms = 1e300;
    vantorel::fsutil::TreeSize size;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        size = vantorel::fsutil::measure_tree(root, vantorel::ProgressHandle::silent());
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (ms < best_ms) best_ms = ms;
    }
    std::printf("bytes=%llu files=%llu folders=%llu unreadable=%llu best_ms=%.1f\n",
                static_cast<unsigned long long>(size.bytes),
                static_cast<unsigned long long>(size.files),
                static_cast<unsigned long long>(size.folders),
                static_cast<unsigned long long>(size.unreadable), best_ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 4) return generate(argv[2], std::atol(argv[3]));
    if (mode == "measure" && argc >= 3 && argc <= 5)
        return measure(argv[2], argc >= 4 ? std::atoi(argv[3]) : 3,
                       argc >= 5 ? std::atoi(argv[4]) : 0);
    std::fprintf(stderr, "usage: %s generate DIR FILES | measure DIR [RUNS [THREADS]]\n", argv[0]);
    return 2;
}
