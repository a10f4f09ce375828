#pragma once

// The times a file system keeps about a file beyond what `lstat` reports.

#include <cstdint>
#include <optional>
#include <string>

namespace vantorel::platform {

/// When `path` (not following a final symbolic link) was created, in whole Unix seconds, where
/// the file system records it; nothing when it does not, or the status cannot be read.
[[nodiscard]] std::optional<std::int64_t> birth_time(const std::string& path);

}  // namespace vantorel::platform
