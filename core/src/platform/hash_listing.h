#pragma once

// Large folders listed in parallel. Some file systems keep a large folder as an index of its
// names' hashes (ext4's indexed directories): the listing comes in hash order, and a descriptor
// moved to any position lists the entries whose hash is at or above it. Such a folder can be
// listed as ranges of positions side by side; the ranges one after another give the serial
// listing exactly.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vantorel::platform {

/// The end of a hash-ordered listing's positions.
inline constexpr std::uint64_t kHashListingEnd = 0x7FFF'FFFF'FFFF'FFFFULL;

/// One range of positions, [start, end).
struct HashRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

/// Whether the open folder `fd` is listed in hash order with positions a descriptor can be
/// moved to. False wherever the system has no such folders.
[[nodiscard]] bool hash_ordered_folder(int fd);

/// [from, end) split into `count` ranges of equal width (the hashes spread evenly), in order.
/// A test seam may set the count instead (see `set_hash_ranges_for_testing`).
[[nodiscard]] std::vector<HashRange> split_hash_positions(std::uint64_t from, std::size_t count);

/// Ranges for a folder of `folder_bytes` bytes on disk: about 16 directory blocks each.
[[nodiscard]] std::size_t hash_range_count(std::uint64_t folder_bytes);

/// Lists the entries of the hash-ordered open folder `fd` whose positions are in `range`, on a
/// descriptor of its own, in listing order, "." and ".." left out: `each(name, range_fd)` for
/// each, where `range_fd` is that descriptor (for status reads relative to the folder).
/// Returns 0, or the errno of the failing call (what was listed before it was handed on).
[[nodiscard]] int list_hash_range(int fd, HashRange range,
                                  const std::function<void(const char* name, int range_fd)>& each);

/// Test seam: the number of ranges `split_hash_positions` makes (0: as asked).
void set_hash_ranges_for_testing(std::size_t ranges);

}  // namespace vantorel::platform
