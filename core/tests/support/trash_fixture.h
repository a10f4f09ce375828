#pragma once

// Emptying a Trash in tests as Empty Trash does.

#include <filesystem>

#include "base/removal.h"

namespace vantorel::testing {

/// Deletes every entry of `trash`/files as Empty Trash does (each must still lie in that folder,
/// its record going with it), without tidying the Trash afterwards.
[[nodiscard]] RemovalReport delete_trash_entries(const std::filesystem::path& trash);

}  // namespace vantorel::testing
