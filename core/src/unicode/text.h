#pragma once

// Unicode character properties and case mappings, from ICU, for the rules that compare names
// the way people write them. Texts are UTF-8; an invalid sequence counts as U+FFFD.

#include <string>
#include <string_view>

namespace vantorel::unicode {

/// True for characters with the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t character);

/// True for upper-case letters (general category Lu).
[[nodiscard]] bool is_upper_case_letter(char32_t character);

/// True for lower-case letters (general category Ll).
[[nodiscard]] bool is_lower_case_letter(char32_t character);

/// The full lower-case mapping of every character on its own, without context (a capital
/// sigma always becomes U+03C3); a mapping may be longer than its character.
[[nodiscard]] std::string lower_each(std::string_view text);

/// The full lower-case mapping of `text` as one word: as `lower_each`, except that a capital
/// sigma ending a word (after a cased letter) becomes the final small sigma U+03C2.
[[nodiscard]] std::string lower_word(std::string_view text);

/// `text` with its first character replaced by its full upper-case mapping (which may be more
/// than one character), the rest unchanged.
[[nodiscard]] std::string upper_first(std::string_view text);

/// Calls `each(character, bytes)` for every character of `text` in order, where `bytes` is the
/// character's own UTF-8 sequence (an invalid sequence is passed as U+FFFD with its bytes).
template <class F>
void for_each_character(std::string_view text, F&& each);

/// The next character of `text` at `*at`, advancing `*at`; U+FFFD for an invalid sequence.
[[nodiscard]] char32_t next_character(std::string_view text, std::size_t* at);

template <class F>
void for_each_character(std::string_view text, F&& each) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = at;
        const char32_t character = next_character(text, &at);
        each(character, text.substr(start, at - start));
    }
}

}  // namespace vantorel::unicode
