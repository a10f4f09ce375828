#pragma once

// Reading a file that anyone may have replaced: a named pipe, a device or a socket standing
// where a file was expected is refused before anything is read from it, and the open itself
// never waits (a pipe without a writer would hold its reader for good, past any cancel).

#include <cstddef>
#include <expected>
#include <limits>
#include <string>

#include "base/fd.h"

namespace vantorel::platform {

/// Opens `path` for reading, following links. Gives the descriptor of a regular file, whose
/// reads then block as usual, or the error number: that of the open, EISDIR for a folder and
/// EINVAL for anything else that is not a regular file. An entry whose type shows it is no
/// regular file is not opened at all; one swapped in between is opened without waiting and
/// refused.
[[nodiscard]] std::expected<UniqueFd, int> open_regular_file(const std::string& path);

/// At most `limit` bytes of the regular file `path`, read as `open_regular_file` opens it.
[[nodiscard]] std::expected<std::string, int> read_regular_file(
    const std::string& path, std::size_t limit = std::numeric_limits<std::size_t>::max());

/// The whole regular file `path`, read as `open_regular_file` opens it, when it holds at most
/// `limit` bytes; EFBIG when it holds more (no more than `limit` + 1 bytes are read).
[[nodiscard]] std::expected<std::string, int> read_whole_regular_file(const std::string& path,
                                                                      std::size_t limit);

}  // namespace vantorel::platform
