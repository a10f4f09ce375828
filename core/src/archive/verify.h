#pragma once

// Reading a finished archive back against what the writer wrote: the central directory is read
// record by record, never held whole, every record compared byte for byte with the one written,
// and every entry read to its end, so its data decompresses and its CRC-32 and length match.

#include <cstdint>
#include <string>

#include "archive/entries.h"
#include "archive/zip_writer.h"
#include "base/error.h"
#include "base/progress.h"

namespace vantorel::archive {

/// The error of a failure of the ZIP reader: a system error as "archive: {}" (kind by the
/// system-error rule), a checksum mismatch as "Invalid checksum", otherwise "invalid Zip
/// archive: {}", "unsupported Zip archive: {}", "compression method not supported: {}",
/// "specified file not found in archive" or "provided password is incorrect" (kind io).
[[nodiscard]] CommandError zip_reader_error(int zip_error_code, int system_error);

/// Reads back the archive at `path`, written of `list` as `written` says, on threads of its
/// own, holding the names of a few dozen entries at a time whatever the archive holds. Every
/// record of the file must hold exactly what was written: the end records (ZIP64 ones
/// included) and nothing behind them, each entry's record in the central directory in list
/// order, and its local header at its own offset, the entries following one another up to the
/// directory; and every entry's data must decompress to its length and CRC-32. Fails "{}: {}"
/// when the file cannot be opened, with the reader's error when its end records cannot be
/// read, with "The archive holds {} entries instead of {}" (kind io) for another entry count,
/// "invalid Zip archive: {}" (kind io) for a record that differs from what was written, with
/// "{} did not verify ({}); the archive was removed" (kind io) for the first entry, in
/// directory order, whose data does not read back, and "cancelled". Sends throttled
/// "verifying" updates (done and bytes: data bytes read so far, link targets not counted;
/// total: the list's source bytes).
[[nodiscard]] Result<void> verify_zip(const std::string& path, const EntryList& list,
                                      const WrittenZip& written, const ProgressHandle& progress);

}  // namespace vantorel::archive
