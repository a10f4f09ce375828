#pragma once

// The per-launch key that every command message of the page must carry. It is made once per
// launch from the system's random source, lives only in memory and is written into the
// script that the shell injects into its own page, nowhere else (never logged).

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vantorel::app {

/// The 85 digits of the Z85 encoding, in value order.
inline constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

/// Bytes of random source read for one key.
inline constexpr std::size_t kLaunchKeyBytes = 16;

/// Z85 text of `bytes`, whose length must be a multiple of 4: each group of four bytes is read
/// as a big-endian 32-bit word and written as five base-85 digits, most significant first.
[[nodiscard]] std::string z85_encode(std::span<const std::uint8_t> bytes);

/// A fresh key: 16 bytes from getentropy as 20 Z85 characters. The error is the system's text
/// for the failure of the random source.
[[nodiscard]] std::expected<std::string, std::string> make_launch_key();

/// True when `received` equals `expected`, compared in time that does not depend on where the
/// two differ.
[[nodiscard]] bool launch_key_matches(std::string_view expected, std::string_view received);

}  // namespace vantorel::app
