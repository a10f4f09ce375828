#pragma once

// Sizing many paths at once with the scanner's bulk reader, without building a tree.

#include <cstdint>
#include <string>
#include <vector>

#include "base/progress.h"

namespace vantorel::scanner {

/// The result for one path.
struct BulkMeasure {
    /// Allocated bytes: the path's own storage plus every counted file and entered folder below
    /// it (what `du -sx` counts).
    std::uint64_t bytes = 0;
    /// Counted files (every entry that is not a directory), each multiply-linked file once.
    std::uint64_t files = 0;
    /// Latest modification time, Unix seconds.
    std::int64_t modified = 0;
    bool operator==(const BulkMeasure&) const = default;
};

/// Measures every path (symbolic links not followed), in parallel on the current pool; one
/// result per path, in order. Never fails: a path whose status cannot be read gives {0,0,0};
/// a folder that cannot be read contributes what was read of it. Hard links count once per
/// measured path; other volumes are not entered. Cancelling stops the descent.
[[nodiscard]] std::vector<BulkMeasure> measure_paths_bulk(const std::vector<std::string>& paths,
                                                          const ProgressHandle& progress);

}  // namespace vantorel::scanner
