#include "base/text.h"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>

namespace vantorel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The lone low surrogate that stands for a byte of invalid UTF-8 in JSON text: U+DC80 to
// U+DCFF for the bytes 0x80 to 0xFF.
constexpr unsigned kByteSurrogateBase = 0xDC00;

// Length of the valid UTF-8 sequence starting at `i`, or 0 when it is invalid. The
// maximal-subpart rule decides how many bytes one replacement character stands for.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad_len) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    bad_len = 1;
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        const auto b = static_cast<std::uint8_t>(s[i + k]);
        const std::uint8_t l = k == 1 ? lo : 0x80;
        const std::uint8_t h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) return 0;
        bad_len = k + 1;
    }
    return need + 1;
}

constexpr std::string_view kAsciiSpace = " \t\n\r\f\v";

// Length of the Unicode white space character that starts at `i`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
    const std::size_t left = s.size() - i;
    if (left == 0) return 0;
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
    const std::uint8_t c = b(0);
    if (c < 0x80) return kAsciiSpace.find(static_cast<char>(c)) != std::string_view::npos ? 1 : 0;
    if (c == 0xC2) return left >= 2 && (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
    if (left < 3) return 0;
    if (c == 0xE1) return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;
    if (c == 0xE2 && b(1) == 0x80)
        return (b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF ? 3
                                                                                              : 0;
    if (c == 0xE2 && b(1) == 0x81) return b(2) == 0x9F ? 3 : 0;
    if (c == 0xE3) return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;
    return 0;
}

}  // namespace

std::string_view trim_ascii(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kAsciiSpace);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kAsciiSpace);
    return text.substr(first, last - first + 1);
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t start = 0;
    while (const std::size_t n = space_at(text, start)) start += n;
    text.remove_prefix(start);
    // Trailing spaces: scan forward (a multi-byte space cannot be told from its last bytes),
    // remembering where the last run of other characters ended.
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = space_at(text, i)) {
            i += n;
        } else {
            ++i;
            end = i;
        }
    }
    return text.substr(0, end);
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 1;
        const std::size_t n = valid_sequence(bytes, i, bad);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append(kReplacement);
            i += bad;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 1;
        const std::size_t n = valid_sequence(bytes, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

namespace {

// True for the bytes a JSON string cannot hold as they are.
constexpr bool needs_json_escape(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
}

void append_json_escape(std::string& out, char c) {
    switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
    }
}

}  // namespace

std::vector<std::string_view> split_on(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    // Runs of bytes that need no escape are copied whole: valid UTF-8 outside the escaped
    // ASCII, which is nearly every name and message.
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (needs_json_escape(text[i])) {
                out.append(text.data() + run, i - run);
                append_json_escape(out, text[i]);
                run = i + 1;
            }
            ++i;
            continue;
        }
        std::size_t bad = 1;
        const std::size_t n = valid_sequence(text, i, bad);
        if (n > 0) {
            i += n;
            continue;
        }
        // A byte that is not part of valid UTF-8 (a name from an old archive or a drive
        // mounted with another character set): a lone low surrogate stands for it, which the
        // page shows as a replacement character and sends back as it came, so the path read
        // back is the one written, byte for byte.
        out.append(text.data() + run, i - run);
        constexpr std::string_view kHex = "0123456789abcdef";
        const char escape[] = {'\\', 'u', 'd', 'c', kHex[byte >> 4], kHex[byte & 0xF]};
        out.append(escape, sizeof escape);
        run = ++i;
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

std::optional<char> json_letter_escape(char letter) {
    switch (letter) {
        case '"':
        case '\\':
        case '/':
            return letter;
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return std::nullopt;
    }
}

std::optional<char> escaped_byte(unsigned code_unit) {
    if (code_unit < kByteSurrogateBase + 0x80 || code_unit > kByteSurrogateBase + 0xFF)
        return std::nullopt;
    return static_cast<char>(code_unit - kByteSurrogateBase);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y) return false;
    }
    return true;
}

}  // namespace vantorel
