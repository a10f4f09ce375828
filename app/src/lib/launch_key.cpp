/*
 * Makes and checks the per-launch key: random bytes from getentropy are turned into Z85 text, and
 * a received key is compared against it without stopping at the first differing character.
 */
#include "lib/launch_key.h"

#include <unistd.h>

#include <cerrno>

#include "base/error.h"

namespace vantorel::app {

std::string z85_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Five characters per four bytes, so the 16 key bytes give 20 characters. The loop stops at
    // the last whole group of four.
    out.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t word = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                             (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
        char digits[5];
        // Digits are filled from the end by repeated division, so the most significant comes
        // first: the word 85 gives the digit indices 0, 0, 0, 1, 0.
        for (int d = 4; d >= 0; --d) {
            digits[d] = kZ85Alphabet[word % 85];
            word /= 85;
        }
        out.append(digits, 5);
    }
    return out;
}

std::expected<std::string, std::string> make_launch_key() {
    std::array<std::uint8_t, kLaunchKeyBytes> bytes{};
    if (::getentropy(bytes.data(), bytes.size()) != 0) return std::unexpected(os_error_text(errno));
    auto key = z85_encode(bytes);
    // The raw random bytes are cleared once the text exists; only the encoded key is returned.
    bytes.fill(0);
    return key;
}

bool launch_key_matches(std::string_view expected, std::string_view received) {
    // The length of the key is no secret; its characters are.
    if (expected.size() != received.size() || expected.empty()) return false;
    // Every position is visited and its differences are ORed together, so the running time depends
    // only on the length.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ received[i]);
    return diff == 0;
}

}  // namespace vantorel::app
