#pragma once

// Hashes of bytes, the same on every run and every machine (file names, marks kept on disk).

#include <cstdint>
#include <string_view>

namespace vantorel {

/// The standard 64-bit FNV-1a hash of `bytes`.
[[nodiscard]] constexpr std::uint64_t fnv1a_64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace vantorel
