#pragma once

#include <string>

namespace vantorel::testing {

/// Inside a private mount namespace: mounts a tmpfs at `base` (an existing folder) holding an
/// overlay at `base`/merged whose lower layer has the folder "old photos" (with "day.jpg",
/// "day"), and whose upper layer does not redirect folders, so the file system refuses to rename
/// that folder (EXDEV) although it lies on the overlay's one mount. False, with nothing left
/// mounted, where either mount is refused.
[[nodiscard]] bool mount_overlay_with_lower_folder(const std::string& base);

/// Undoes `mount_overlay_with_lower_folder`.
void unmount_overlay(const std::string& base);

}  // namespace vantorel::testing
