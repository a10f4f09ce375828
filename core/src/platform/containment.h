#pragma once

// Whether one folder lies inside another as the file system sees it, not as two path texts
// compare: a folder reached through another mount of the same file system is still the folder.

#include <string>

namespace vantorel::platform {

/// True when the folder `inner` is `outer` or lies anywhere below it. Both are canonical paths
/// (every link resolved). Judged by device and inode: `inner` or one of the folders above it is
/// `outer` itself; and, where the system can bind one folder at a second place, `inner` seen in
/// its own file system (through the mount that shows it) lies below `outer` seen the same way.
/// A path that cannot be examined counts as not inside.
[[nodiscard]] bool folder_inside(const std::string& inner, const std::string& outer);

/// The system's half of `folder_inside`: true when `inner` lies below `outer` in the file
/// system they share, seen through the mounts that show them (a folder bound at a second
/// place). Always false where no folder can be shown at a second place.
[[nodiscard]] bool bound_inside(const std::string& inner, const std::string& outer);

}  // namespace vantorel::platform
