#pragma once

// Reading a finished archive back: the central directory is read record by record, never held
// whole, and every entry is found through its local header (which must name it as the
// directory does) and read to its end, so its data decompresses and its CRC-32 and length
// match what the directory says.

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/progress.h"

namespace vantorel::archive {

/// The error of a failure of the ZIP reader: a system error as "archive: {}" (kind by the
/// system-error rule), a checksum mismatch as "Invalid checksum", otherwise "invalid Zip
/// archive: {}", "unsupported Zip archive: {}", "compression method not supported: {}",
/// "specified file not found in archive" or "provided password is incorrect" (kind io).
[[nodiscard]] CommandError zip_reader_error(int zip_error_code, int system_error);

/// Reads every entry of the archive at `path` on threads of its own, holding the names of a
/// few dozen entries at a time whatever the archive holds. Fails "{}: {}" when the
/// file cannot be opened, with the reader's error when its directory cannot be read, with
/// "The archive holds {} entries instead of {}" (kind io) for another entry count, with "{}
/// did not verify ({}); the archive was removed" (kind io) for the first entry, in directory
/// order, that does not read back, and "cancelled". Sends throttled "verifying" updates
/// (done and bytes: data bytes read so far, link targets not counted; total: `source_bytes`).
[[nodiscard]] Result<void> verify_zip(const std::string& path, std::uint64_t expected_entries,
                                      std::uint64_t source_bytes, const ProgressHandle& progress);

}  // namespace vantorel::archive
