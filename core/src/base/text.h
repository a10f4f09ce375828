#pragma once

#include <string>
#include <string_view>

namespace vantorel {

/// Bytes as UTF-8 text for messages and the page: every invalid sequence becomes U+FFFD.
/// The one lossy conversion of the engine; paths stay bytes everywhere else.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

/// True when `bytes` is valid UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

}  // namespace vantorel
