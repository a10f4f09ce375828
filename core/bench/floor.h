#pragma once

// The floor an area's listing is held against: the bare parallel sizing of the same paths,
// and how the paths are handed on for `du` to size them too (bench-lib.sh reads them).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/progress.h"
#include "fsutil/measure.h"

namespace vantorel::bench {

/// Sizes `paths` once the bare way; `best_ms` keeps the fastest run so far, `bytes` this
/// run's total.
inline void time_floor(const std::vector<std::string>& paths, double& best_ms,
                       std::uint64_t& bytes) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto sizes = fsutil::run_parallel_measure(paths, ProgressHandle::silent());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    bytes = 0;
    for (const auto& size : sizes) bytes += size.bytes;
    best_ms = std::min(best_ms, ms);
}

/// A "paths:" line, then one path a line.
inline void print_paths(const std::vector<std::string>& paths) {
    std::printf("paths:\n");
    for (const std::string& path : paths) std::printf("%s\n", path.c_str());
}

}  // namespace vantorel::bench
