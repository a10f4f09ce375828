#pragma once

// The one text form of a point in time that the page receives (RFC 3339, UTC, whole seconds,
// zone written "+00:00"), and the reading of the dates the metadata tool prints.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::fsutil {

/// "YYYY-MM-DDTHH:MM:SS+00:00" for a time in whole seconds since the Unix epoch; nothing for a
/// time at or before the epoch, or whose year does not fit four digits.
[[nodiscard]] std::optional<std::string> unix_to_rfc3339(std::int64_t seconds);

/// One value as the metadata tool prints it ("2024-05-01 09:30:00 +0200", or without the zone
/// for UTC) as RFC 3339 text in UTC; nothing for an empty value, "(null)", or anything else
/// that does not parse as a whole.
[[nodiscard]] std::optional<std::string> parse_mdls_date(std::string_view value);

/// The Unix seconds of an RFC 3339 time ("2024-05-01T09:30:00+02:00", "...Z", fractions of a
/// second dropped); nothing when the text is not such a time.
[[nodiscard]] std::optional<std::int64_t> rfc3339_to_unix(std::string_view text);

}  // namespace vantorel::fsutil
