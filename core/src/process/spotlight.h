#pragma once

// The dates Spotlight keeps about files, asked of the metadata tool (mdls) through the tool
// runner.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/progress.h"

namespace vantorel::process {

/// Paths asked of the metadata tool per run.
inline constexpr std::size_t kSpotlightBatch = 200;
/// Time limit of one metadata-tool run, in seconds.
inline constexpr std::uint64_t kSpotlightTimeoutSeconds = 20;

/// The Spotlight date `attribute` (such as "kMDItemLastUsedDate") of each path, one entry per
/// path in input order, absent where it is unknown. Paths that do not exist are not asked;
/// the rest are asked in runs of at most 200 with a 20 s limit each. A run whose answers do
/// not line up with its paths is asked again one path at a time, so that one failing path
/// never shifts the dates of the others. Once `cancel` (a job's flag) is set, the run under way
/// ends and no other starts: the dates left are absent. Never fails.
[[nodiscard]] std::vector<std::optional<std::string>> spotlight_date(
    const std::vector<std::string>& paths, std::string_view attribute,
    const CancelFlag& cancel = {});

}  // namespace vantorel::process
