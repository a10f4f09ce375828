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

/// A listing that tells a folder which is there but could not be listed through.
struct CheckedListing {
    std::vector<std::string> entries;
    /// The error number of opening the folder (refused, no descriptor left) or of a read that
    /// failed part way (the entries before it kept); 0 when listed through, missing or not a
    /// folder.
    int error = 0;
};

/// `list_dir` with the error of a folder that could not be listed.
[[nodiscard]] CheckedListing list_dir_checked(std::string_view folder);

}  // namespace vantorel::fsutil
