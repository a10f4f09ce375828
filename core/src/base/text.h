#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

/// Bytes as UTF-8 text for messages and the page: every invalid sequence becomes U+FFFD.
/// The one lossy conversion of the engine; paths stay bytes everywhere else.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

/// True when `bytes` is valid UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

/// `text` without the ASCII white space (blank, tab, line feed, carriage return, form feed,
/// vertical tab) at either end.
[[nodiscard]] std::string_view trim_ascii(std::string_view text);

/// `text` without the Unicode white space at either end: the ASCII white space above, U+0085,
/// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000, each as
/// well-formed UTF-8. Invalid bytes are never taken for white space.
[[nodiscard]] std::string_view trim_unicode(std::string_view text);

/// `text` with the ASCII capitals lowered, every other byte as it is.
[[nodiscard]] std::string ascii_lower(std::string_view text);

/// True when `a` and `b` have the same length and are equal with ASCII letters folded.
[[nodiscard]] bool ascii_iequal(std::string_view a, std::string_view b);

/// The pieces of `text` between each `separator`, empty ones included: one more piece than
/// there are separators ("" gives one empty piece, "a." gives "a" and "").
[[nodiscard]] std::vector<std::string_view> split_on(std::string_view text, char separator);

/// Appends `text` to `out` as a quoted JSON string, escaped as a standard writer does:
/// quotation mark, backslash and control characters (\b \f \n \r \t by name, the rest as
/// \u00XX), everything else that is valid UTF-8 copied as it is. Each byte that is not part
/// of valid UTF-8 is written as the lone low surrogate U+DC80 to U+DCFF (\udc80 for 0x80 ...
/// \udcff for 0xFF): the page shows it as a replacement character and sends it back
/// unchanged, and the reader of the page's messages turns it back into the byte
/// (`escaped_byte`), so a path handed out names the same entry when it comes back. A real U+FFFD is
/// copied as it is.
void append_json_string(std::string& out, std::string_view text);

/// The character a JSON escape of one letter after the backslash stands for (\" \\ \/ \b \f
/// \n \r \t); none for any other letter, \u included.
[[nodiscard]] std::optional<char> json_letter_escape(char letter);

/// The code unit of a JSON "\uXXXX" escape that stands for one byte of invalid UTF-8
/// (U+DC80 to U+DCFF), as the byte; none for any other code unit.
[[nodiscard]] std::optional<char> escaped_byte(unsigned code_unit);

}  // namespace vantorel
