#pragma once

// Copying one file into an open folder: a clone sharing the source's blocks where the file
// system can make one, else a copy of its data, keeping its permission bits and times.

#include <string>
#include <string_view>

namespace vantorel::platform {

/// Copies the file `from` to the new entry `name` of the open folder `to_dir_fd`. The copy is
/// created exclusively and never through a symbolic link: an entry already standing at `name`
/// (a link included) fails with EEXIST. Gives 0, or the error number of the failing call
/// (ENOENT when `from` is missing); a copy that fails after it was created is unlinked again.
/// `from` is opened as `open_regular_file` opens it: a named pipe, a device or a socket in its
/// place fails at once (EINVAL; EISDIR for a folder) without being read or waited on.
[[nodiscard]] int copy_file_into(const std::string& from, int to_dir_fd, std::string_view name);

}  // namespace vantorel::platform
