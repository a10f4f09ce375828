/*
 * Converts UTF-8 text to UTF-16 for ICU's root-locale case mappings and back, and wraps ICU's
 * character property tests. next_character decodes one character with U8_NEXT and turns an
 * ill-formed sequence into U+FFFD, so every mapping sees U+FFFD in place of bad bytes. map_text
 * chains to_utf16, map_units and to_utf8. lower_each calls it once per character, so no context
 * applies. lower_word maps the whole text, and upper_first maps only its first character.
 */
#include "unicode/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace vantorel::unicode {
namespace {

// On failure, the three bytes of U+FFFD are appended instead of the character.
void append_utf8(std::string& out, char32_t character) {
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    UBool failed = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(character), failed);
    if (failed) {
        out.append("\xEF\xBF\xBD");
        return;
    }
    out.append(buffer, static_cast<std::size_t>(length));
}

std::vector<UChar> to_utf16(std::string_view text) {
    std::vector<UChar> units;
    // One unit per byte is enough, because a UTF-8 sequence never yields more UTF-16 units than it
    // has bytes.
    units.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const char32_t character = next_character(text, &at);
        UChar pair[2];
        std::int32_t length = 0;
        UBool failed = false;
        U16_APPEND(pair, length, 2, static_cast<UChar32>(character), failed);
        if (failed) continue;  // only for a value beyond U+10FFFF, which decoding never gives
        units.insert(units.end(), pair, pair + length);
    }
    return units;
}

std::string to_utf8(const std::vector<UChar>& units) {
    std::string out;
    out.reserve(units.size());
    std::size_t at = 0;
    while (at < units.size()) {
        UChar32 character = 0;
        // A lone surrogate passes through U16_NEXT, then fails to encode in append_utf8 and
        // becomes U+FFFD.
        U16_NEXT(units.data(), at, units.size(), character);
        append_utf8(out, static_cast<char32_t>(character));
    }
    return out;
}

enum class Mapping : unsigned char { Lower, Upper };

// ICU's full (context-sensitive, root locale) mapping of a UTF-16 text.
std::vector<UChar> map_units(const std::vector<UChar>& units, Mapping mapping) {
    // Starts at three units per input unit plus four, so 2 units get 10. On overflow, ICU returns
    // the length it needs, and the second attempt uses that.
    std::vector<UChar> out(units.size() * 3 + 4);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const auto length = static_cast<std::int32_t>(units.size());
        const std::int32_t written =
            mapping == Mapping::Lower
                ? u_strToLower(out.data(), static_cast<std::int32_t>(out.size()), units.data(),
                               length, "", &status)
                : u_strToUpper(out.data(), static_cast<std::int32_t>(out.size()), units.data(),
                               length, "", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(written));
            continue;
        }
        // Any other ICU failure leaves the text unmapped.
        if (U_FAILURE(status)) return units;
        out.resize(static_cast<std::size_t>(written));
        return out;
    }
    // Reached only if the resized buffer overflows again.
    return units;
}

std::string map_text(std::string_view text, Mapping mapping) {
    return to_utf8(map_units(to_utf16(text), mapping));
}

}  // namespace

char32_t next_character(std::string_view text, std::size_t* at) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t index = static_cast<std::int32_t>(*at);
    UChar32 character = 0;
    U8_NEXT(bytes, index, static_cast<std::int32_t>(text.size()), character);
    *at = static_cast<std::size_t>(index);
    // U8_NEXT yields a negative value for an ill-formed sequence and still moves past it.
    return character < 0 ? U'\uFFFD' : static_cast<char32_t>(character);
}

bool is_white_space(char32_t character) {
    return u_isUWhiteSpace(static_cast<UChar32>(character));
}

bool is_upper_case_letter(char32_t character) {
    return u_charType(static_cast<UChar32>(character)) == U_UPPERCASE_LETTER;
}

bool is_lower_case_letter(char32_t character) {
    return u_charType(static_cast<UChar32>(character)) == U_LOWERCASE_LETTER;
}

std::string lower_each(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_character(text, [&](char32_t character, std::string_view) {
        // ASCII is lowered here without ICU.
        if (character < 0x80) {
            out.push_back(static_cast<char>(
                character >= 'A' && character <= 'Z' ? character - 'A' + 'a' : character));
        } else if (character == U'\uFFFD') {
            out.append("\xEF\xBF\xBD");
        } else {
            // Alone, a character has no context: a capital sigma maps to the ordinary small one.
            std::string one;
            append_utf8(one, character);
            out.append(map_text(one, Mapping::Lower));
        }
    });
    return out;
}

std::string lower_word(std::string_view text) {
    return map_text(text, Mapping::Lower);
}

std::string upper_first(std::string_view text) {
    // Empty input gives empty output, before any decoding.
    if (text.empty()) return {};
    std::size_t at = 0;
    const char32_t first = next_character(text, &at);
    std::string one;
    append_utf8(one, first);
    std::string out = map_text(one, Mapping::Upper);
    // The remaining bytes are copied raw, including any invalid ones.
    out.append(text.substr(at));
    return out;
}

}  // namespace vantorel::unicode
