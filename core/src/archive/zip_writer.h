#pragma once

// Our ZIP container writer. Entry data is read and compressed ahead of the writer on the
// general pool, within a fixed memory bound, and written strictly in list order. A file above
// one chunk is split into chunks deflated in parallel: every chunk but the last ends with a
// sync flush and is primed with the 32 KiB before it, so the chunks join into one Deflate
// stream; their CRC-32s are combined. Local headers carry the real CRC-32 and sizes (a chunked
// file's header is completed in place after its data). ZIP64 fields are written wherever a
// size, an offset or the entry count needs them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/entries.h"
#include "archive/names.h"
#include "archive/zip_records.h"
#include "base/error.h"
#include "base/progress.h"

namespace vantorel::archive {

/// Files longer than this are compressed as several chunks at once.
inline constexpr std::size_t kChunkBytes = std::size_t{2} << 20;
/// Most pieces (a small file or one chunk) read or compressed at a time. Each holds at most
/// one chunk of input (plus the 32 KiB before it) and its output, so the writer's data stays
/// below about kMaxPiecesInFlight x 2 x kChunkBytes, whatever the folder holds.
inline constexpr std::size_t kMaxPiecesInFlight = 32;
/// From this length on, a file's local header carries ZIP64 sizes.
inline constexpr std::uint64_t kLargeFileBytes = 4'000'000'000;

/// What a zip entry takes besides its data: its local header and its record in the central
/// directory (without ZIP64 fields), each holding its name of `name_bytes` bytes.
[[nodiscard]] constexpr std::uint64_t zip_entry_overhead(std::uint64_t name_bytes) {
    constexpr std::uint64_t kLocalHeader = 30;
    constexpr std::uint64_t kCentralRecord = 46;
    return kLocalHeader + kCentralRecord + 2 * name_bytes;
}

/// The archive's end records for `entries` entries: the ZIP64 record and its locator too
/// where the count needs them.
[[nodiscard]] constexpr std::uint64_t zip_end_bytes(std::uint64_t entries) {
    constexpr std::uint64_t kEndRecord = 22;
    constexpr std::uint64_t kZip64EndRecord = 56;
    constexpr std::uint64_t kZip64Locator = 20;
    return kEndRecord + (entries >= 0xFFFF ? kZip64EndRecord + kZip64Locator : 0);
}

/// The fewest bytes the archive of `list` at `level` can take: every entry's header and
/// directory record without ZIP64 fields, the end records, and the data of the entries kept as
/// they are (files stored, link targets); none for files that are deflated, which may shrink
/// to almost nothing.
[[nodiscard]] std::uint64_t least_zip_bytes(const EntryList& list, Level level);

/// What the archive of `list` takes when every file is stored (`Level::Store`): every entry's
/// local header, data and directory record, with the ZIP64 fields of large files and of
/// entries that lie past 4 GiB, and the end records, ZIP64 ones too where the directory's
/// place, size or count needs them.
[[nodiscard]] std::uint64_t stored_zip_bytes(const EntryList& list);

/// What the writer put into an archive, for the read-back to compare with what the file holds:
/// every entry's records but its name (made again from the list), in list order, where the
/// central directory lies, and where the file ends.
struct WrittenZip {
    std::vector<ZipEntryHeader> entries;
    std::uint64_t directory_offset = 0;
    std::uint64_t directory_bytes = 0;
    std::uint64_t file_bytes = 0;
};

/// Writes the archive of `list` into `fd` (a new, empty file opened for reading and writing)
/// at `level`: every entry in list order, then the central directory and end records. Sends
/// throttled "writing" updates (done and bytes: file bytes written so far; total: the list's
/// source bytes; current: the file's path). Reads the cancel flag once per entry and once per
/// MiB read. A source file that cannot be opened or read fails "{}: {}" (its path); a file that
/// changed size or content while its chunks were read fails "{}: the file changed while it
/// was being archived"; writing fails "archive: {}" (the system's text).
[[nodiscard]] Result<WrittenZip> write_zip(int fd, const EntryList& list, Level level,
                                           const ProgressHandle& progress);

}  // namespace vantorel::archive
