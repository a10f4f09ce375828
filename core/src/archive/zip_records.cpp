/*
 * Builds the exact little-endian bytes of ZIP records from an entry's name and `ZipEntryHeader`:
 * the local header, the central directory record and the end records. The verifier in `verify.cpp`
 * rebuilds each record with these functions and compares the archive's bytes against them one for
 * one, so any change here changes what verifies.
 */
#include "archive/zip_records.h"

#include <algorithm>

namespace vantorel::archive {
namespace {

// High byte 3 marks a Unix host and low byte 45 marks format version 4.5 in the "made by" field.
constexpr std::uint16_t kMadeByUnix = (3u << 8) | 45u;

// Little-endian fields.
void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value & 0xFFFFu);
    put16(out, value >> 16);
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    put32(out, static_cast<std::uint32_t>(value));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}
void put_bytes(std::vector<std::uint8_t>& out, std::string_view bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

void append_local_header(std::vector<std::uint8_t>& out, std::string_view name,
                         const ZipEntryHeader& h) {
    out.reserve(out.size() + zip_local_header_bytes(name.size(), h));
    put32(out, 0x04034b50);
    // Version needed is 45 when ZIP64 fields follow and 20 otherwise.
    put16(out, h.zip64_local ? 45 : 20);
    put16(out, h.flags);
    put16(out, h.method);
    put32(out, h.dos_time);
    put32(out, h.crc);
    // With ZIP64 local fields both 32-bit sizes are set to the marker, and the real sizes go into
    // the extra field, uncompressed size first.
    put32(out, h.zip64_local ? kZipMax32 : static_cast<std::uint32_t>(h.compressed));
    put32(out, h.zip64_local ? kZipMax32 : static_cast<std::uint32_t>(h.size));
    put16(out, static_cast<std::uint32_t>(name.size()));
    // 20 bytes of extra: a 4-byte id and length, then two 8-byte sizes.
    put16(out, h.zip64_local ? 20 : 0);
    put_bytes(out, name);
    if (h.zip64_local) {
        put16(out, 0x0001);
        put16(out, 16);
        put64(out, h.size);
        put64(out, h.compressed);
    }
}

void append_central_record(std::vector<std::uint8_t>& out, std::string_view name,
                           const ZipEntryHeader& h) {
    const bool big_sizes = h.zip64_local || h.size >= kZipMax32 || h.compressed >= kZipMax32;
    const bool big_offset = h.local_offset >= kZipMax32;
    // The extra length is whatever `zip_central_record_bytes` counts beyond the 46 fixed bytes and
    // the name, so both stay in step; big sizes plus a big offset give 4 + 16 + 8 = 28.
    const auto extra_bytes =
        static_cast<std::uint32_t>(zip_central_record_bytes(name.size(), h) - 46 - name.size());
    const bool extra = extra_bytes > 0;
    put32(out, 0x02014b50);
    put16(out, kMadeByUnix);
    put16(out, extra ? 45 : 20);
    put16(out, h.flags);
    put16(out, h.method);
    put32(out, h.dos_time);
    put32(out, h.crc);
    put32(out, big_sizes ? kZipMax32 : static_cast<std::uint32_t>(h.compressed));
    put32(out, big_sizes ? kZipMax32 : static_cast<std::uint32_t>(h.size));
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, extra_bytes);
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, h.external);
    put32(out, big_offset ? kZipMax32 : static_cast<std::uint32_t>(h.local_offset));
    put_bytes(out, name);
    if (extra) {
        put16(out, 0x0001);
        // The extra's own length leaves out its 4-byte id and length.
        put16(out, extra_bytes - 4);
        if (big_sizes) {
            put64(out, h.size);
            put64(out, h.compressed);
        }
        if (big_offset) put64(out, h.local_offset);
    }
}

std::vector<std::uint8_t> zip_end_records(std::uint64_t count, std::uint64_t cd_offset,
                                          std::uint64_t cd_size) {
    std::vector<std::uint8_t> out;
    // At 0xFFFF entries the classic count can no longer be told apart from the marker, so ZIP64
    // records start there; 65,535 entries already get them.
    const bool zip64 = count >= 0xFFFF || cd_offset >= kZipMax32 || cd_size >= kZipMax32;
    if (zip64) {
        const std::uint64_t record_at = cd_offset + cd_size;
        put32(out, 0x06064b50);
        // 44 is the record's length after its signature and this field: 56 - 12.
        put64(out, 44);
        put16(out, kMadeByUnix);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, cd_size);
        put64(out, cd_offset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record_at);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // A clamped count or offset becomes the marker that sends a reader to the ZIP64 record; 70,000
    // entries write 0xFFFF here.
    const auto short_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFF));
    put16(out, short_count);
    put16(out, short_count);
    put32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_size, kZipMax32)));
    put32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_offset, kZipMax32)));
    put16(out, 0);
    return out;
}

}  // namespace vantorel::archive
