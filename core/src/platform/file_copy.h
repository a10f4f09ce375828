#pragma once

// Copying one file into an open folder: a clone sharing the source's blocks where the file
// system can make one, else a copy of its data in bounded pieces, keeping its permission bits
// and times.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vantorel::platform {

/// The most bytes a copy moves between two calls of its progress.
inline constexpr std::uint64_t kCopyPieceBytes = std::uint64_t{8} << 20;

/// Called after each piece of a copy made piece by piece (never for a clone): how far into the
/// source the copy has come, holes included, and the source's size when the copy began. False
/// stops the copy, which then fails with ECANCELED.
using CopyProgress = std::function<bool(std::uint64_t done, std::uint64_t size)>;

/// Copies the file `from` to the new entry `name` of the open folder `to_dir_fd`. The copy is
/// created exclusively and never through a symbolic link: an entry already standing at `name`
/// (a link included) fails with EEXIST. Gives 0, or the error number of the failing call
/// (ENOENT when `from` is missing); a copy that fails after it was created is unlinked again.
/// `from` is opened as `open_regular_file` opens it: a named pipe, a device or a socket in its
/// place fails at once (EINVAL; EISDIR for a folder) without being read or waited on. On Linux
/// only the source's data is copied: a hole in it stays a hole in the copy, which so never
/// takes more space than the source.
[[nodiscard]] int copy_file_into(const std::string& from, int to_dir_fd, std::string_view name,
                                 const CopyProgress& progress = {});

}  // namespace vantorel::platform
