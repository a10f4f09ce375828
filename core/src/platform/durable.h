#pragma once

// Making a newly written file durable: its data on the storage device, and its name in its
// folder.

#include <string>

#include "base/error.h"

namespace vantorel::platform {

/// Forces the data of the open file `fd` onto the storage device (retrying when interrupted),
/// then the entry of `folder` that names it. Fails "archive: {}" with the system's text;
/// `context` is the text before the colon.
[[nodiscard]] Result<void> sync_file_and_folder(int fd, const std::string& folder,
                                                std::string_view context);

}  // namespace vantorel::platform
