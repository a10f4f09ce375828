#pragma once

// The one text form of a point in time that the page receives (RFC 3339, UTC, whole seconds,
// zone written "+00:00"), and the dates Spotlight keeps about files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::fsutil {

/// Paths asked of the metadata tool per run.
inline constexpr std::size_t kSpotlightBatch = 200;
/// Time limit of one metadata-tool run, in seconds.
inline constexpr std::uint64_t kSpotlightTimeoutSeconds = 20;

/// "YYYY-MM-DDTHH:MM:SS+00:00" for a time in whole seconds since the Unix epoch; nothing for a
/// time at or before the epoch, or whose year does not fit four digits.
[[nodiscard]] std::optional<std::string> unix_to_rfc3339(std::int64_t seconds);

/// One value as the metadata tool prints it ("2024-05-01 09:30:00 +0200", or without the zone
/// for UTC) as RFC 3339 text in UTC; nothing for an empty value, "(null)", or anything else
/// that does not parse as a whole.
[[nodiscard]] std::optional<std::string> parse_mdls_date(std::string_view value);

/// The Spotlight date `attribute` (such as "kMDItemLastUsedDate") of each path, one entry per
/// path in input order, absent where it is unknown. Paths that do not exist are not asked;
/// the rest are asked in runs of at most 200 with a 20 s limit each. A run whose answers do
/// not line up with its paths is asked again one path at a time, so that one failing path
/// never shifts the dates of the others. Never fails.
[[nodiscard]] std::vector<std::optional<std::string>> spotlight_date(
    const std::vector<std::string>& paths, std::string_view attribute);

}  // namespace vantorel::fsutil
