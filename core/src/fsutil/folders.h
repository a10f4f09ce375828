#pragma once

// The plain listing of a folder.

#include <string>
#include <string_view>
#include <vector>

namespace vantorel::fsutil {

/// The full paths of a folder's entries in the order the system lists them ("." and ".."
/// never appear). A folder that cannot be opened (missing, not a folder, refused) gives an
/// empty list; an entry that fails to read is skipped. Never fails, never descends.
[[nodiscard]] std::vector<std::string> list_dir(std::string_view folder);

}  // namespace vantorel::fsutil
