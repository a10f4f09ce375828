#pragma once

// The records of a ZIP container as this program writes them, byte for byte: an entry's local
// header, its record in the central directory and the end records. The writer writes them and
// the read-back makes them again from what the writer noted, to compare with what the file
// holds.

#include <cstdint>
#include <string_view>
#include <vector>

namespace vantorel::archive {

inline constexpr std::uint32_t kZipMax32 = 0xFFFFFFFFu;
inline constexpr std::uint16_t kZipMethodStored = 0;
inline constexpr std::uint16_t kZipMethodDeflate = 8;

/// What an entry's records say besides its name.
struct ZipEntryHeader {
    std::uint16_t flags = 0;
    std::uint16_t method = kZipMethodStored;
    std::uint32_t dos_time = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    /// The local header carries ZIP64 sizes.
    bool zip64_local = false;
    std::uint64_t local_offset = 0;
    std::uint32_t external = 0;

    friend bool operator==(const ZipEntryHeader&, const ZipEntryHeader&) = default;
};

/// Bytes of the local header of an entry named `name_bytes` bytes.
[[nodiscard]] constexpr std::uint64_t zip_local_header_bytes(std::uint64_t name_bytes,
                                                             const ZipEntryHeader& header) {
    return 30 + name_bytes + (header.zip64_local ? 20 : 0);
}

/// Bytes of the central directory record of an entry named `name_bytes` bytes.
[[nodiscard]] constexpr std::uint64_t zip_central_record_bytes(std::uint64_t name_bytes,
                                                               const ZipEntryHeader& header) {
    const bool big_sizes =
        header.zip64_local || header.size >= kZipMax32 || header.compressed >= kZipMax32;
    const bool big_offset = header.local_offset >= kZipMax32;
    const std::uint64_t extra =
        big_sizes || big_offset ? 4 + (big_sizes ? 16 : 0) + (big_offset ? 8 : 0) : 0;
    return 46 + name_bytes + extra;
}

/// Appends the entry's local header to `out`.
void append_local_header(std::vector<std::uint8_t>& out, std::string_view name,
                         const ZipEntryHeader& header);

/// Appends the entry's record in the central directory to `out`.
void append_central_record(std::vector<std::uint8_t>& out, std::string_view name,
                           const ZipEntryHeader& header);

/// The end records of a directory of `count` entries at `directory_offset` taking
/// `directory_bytes`: the ZIP64 end record and its locator first where a figure needs them.
[[nodiscard]] std::vector<std::uint8_t> zip_end_records(std::uint64_t count,
                                                        std::uint64_t directory_offset,
                                                        std::uint64_t directory_bytes);

}  // namespace vantorel::archive
