#pragma once

// The times a file system keeps about a file beyond what `lstat` reports.

#include <cstdint>
#include <optional>
#include <string>

namespace vantorel::platform {

/// When `path` (not following a final symbolic link) was created, in whole Unix seconds, where
/// the file system records it; nothing when it does not, or the status cannot be read.
[[nodiscard]] std::optional<std::int64_t> birth_time(const std::string& path);

/// Whether a folder's last use is read from the access times of the files below it (true) or
/// asked of the metadata index (false). Reading a file moves its access time; a folder's own
/// access time moves whenever it is listed, so it never counts.
[[nodiscard]] bool folder_use_from_access_times();

/// Whether the volume holding `path` moves access times when files are read: false for a
/// volume mounted without them (noatime), or when its flags cannot be read.
[[nodiscard]] bool access_times_kept(const std::string& path);

}  // namespace vantorel::platform
