#pragma once

// How large a file the file system holding a folder can keep: a FAT drive takes no file of
// 4 GiB or more, and a write that reaches the limit fails only once it gets there. Each
// platform has its own file (largest_file_<system>.cpp) for what the system can tell.

#include <cstdint>
#include <optional>
#include <string>

namespace vantorel::platform {

/// The most bytes one file may hold on the file system of `folder`: from the number of bits
/// the system gives for a file's size there (`file_size_bits`), read as an unsigned size (FAT
/// is given 32 and holds files up to 4 GiB less one byte). Nothing when no limit below 2^63
/// bytes is known.
[[nodiscard]] std::optional<std::uint64_t> largest_file_bytes(const std::string& folder);

/// The bits of a file's size on the file system of `folder` (`pathconf` `_PC_FILESIZEBITS`),
/// only where the system knows them for that file system; nothing where it cannot say.
[[nodiscard]] std::optional<long> file_size_bits(const std::string& folder);

/// Test seam: the answer of `largest_file_bytes` for every folder (nothing: the system's).
void set_largest_file_for_testing(std::optional<std::uint64_t> bytes);

}  // namespace vantorel::platform
