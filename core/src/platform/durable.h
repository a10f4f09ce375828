#pragma once

// Making a newly written file durable: its data on the storage device, and its name in its
// folder; and giving it its final name without replacing anything.

#include <string>

#include "base/error.h"

namespace vantorel::platform {

/// Forces the data of the open file `fd` onto the storage device (retrying when interrupted),
/// then the entry of `folder` that names it. Fails "archive: {}" with the system's text;
/// `context` is the text before the colon.
[[nodiscard]] Result<void> sync_file_and_folder(int fd, const std::string& folder,
                                                std::string_view context);

/// Forces the entries of `folder` (a name just given in it) onto the storage device. Fails
/// "{context}: {}" with the system's text.
[[nodiscard]] Result<void> sync_folder(const std::string& folder, std::string_view context);

/// Gives the file at `from` the name `to` in the same folder, never replacing what stands
/// there: false, with nothing changed and `from` still in place, when `to` is taken. Where the
/// file system cannot refuse a taken name in the rename itself, a hard link does it; where it
/// has no hard links either, the name is looked at just before the rename. A failure is
/// `from_io(to, errno)`.
[[nodiscard]] Result<bool> rename_without_replacing(const std::string& from, const std::string& to);

}  // namespace vantorel::platform
