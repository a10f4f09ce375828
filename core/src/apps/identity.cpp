/*
 * Matches names and identifiers found elsewhere against installed applications. library_app_entry
 * reduces an AppBundle to its path, its distinct names and its bundle identifier. app_name_matches
 * then tries the identifier (exact, as a prefix, or as a dot-bounded component) before comparing
 * compact name keys, and reports how strong the match was. The remaining helpers split and
 * normalize candidate text and judge whether text has the shape of a bundle identifier.
 */
#include "apps/identity.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "unicode/text.h"

namespace vantorel::apps {
namespace {

// The first parts that make a two-part text an identifier.
constexpr std::array<std::string_view, 20> kTwoPartPrefixes{
    "app", "com", "dev", "net", "org", "pro", "ai", "co", "de", "eu",
    "fr",  "io",  "md",  "me",  "nl",  "se",  "sh", "tw", "uk", "us",
};

// These are the characters that may follow an identifier for a match to end at a whole part.
bool is_boundary(char c) {
    return c == '.' || c == '-' || c == '_';
}

std::size_t character_count(std::string_view text) {
    // Counts the bytes that are not UTF-8 continuation bytes, so "é" (two bytes) counts as one
    // character.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

LibraryApp library_app_entry(const AppBundle& bundle) {
    LibraryApp app{bundle.path, {bundle.file_stem}, bundle.bundle_id};
    // Names keep their order, file stem first. A name equal to one already kept, ignoring ASCII
    // case, is dropped.
    auto add = [&app](const std::string& name) {
        const bool seen =
            std::any_of(app.names.begin(), app.names.end(),
                        [&](const std::string& each) { return ascii_iequal(each, name); });
        if (!seen) app.names.push_back(name);
    };
    add(bundle.name);
    if (bundle.bundle_name) add(*bundle.bundle_name);
    return app;
}

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
    const std::string lower_text = ascii_lower(text);
    const std::string lower_prefix = ascii_lower(prefix);
    // The prefix must end at a boundary: "com.foo" matches "com.foo.helper" and "COM.FOO" but not
    // "com.foobar".
    if (lower_text == lower_prefix) return true;
    if (lower_text.size() <= lower_prefix.size()) return false;
    return lower_text.starts_with(lower_prefix) && is_boundary(lower_text[lower_prefix.size()]);
}

std::string compact_name_key(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    unicode::for_each_character(text, [&kept](char32_t character, std::string_view bytes) {
        if (character == U'-' || character == U'_' || unicode::is_white_space(character)) return;
        kept.append(bytes);
    });
    return unicode::lower_each(kept);
}

std::optional<NameMatch> app_name_matches(const LibraryApp& app, std::string_view candidate,
                                          NameRule rule) {
    if (app.bundle_id) {
        const std::string& id = *app.bundle_id;
        if (ascii_iequal(candidate, id)) return NameMatch{MatchStrength::ByExactId, id.size()};
        if (starts_with_ignore_case(candidate, id))
            return NameMatch{MatchStrength::ByIdPrefix, id.size()};
        // With IdComponent the identifier may sit inside the candidate: id "com.foo" matches
        // "group.com.foo.shared" at position 6, after a dot and before one. This rule never goes
        // on to the names.
        if (rule == NameRule::IdComponent) {
            const std::string text = ascii_lower(candidate);
            const std::string needle = ascii_lower(id);
            std::size_t from = 0;
            while (!needle.empty()) {
                const std::size_t at = text.find(needle, from);
                if (at == std::string::npos) break;
                const std::size_t end = at + needle.size();
                const bool starts = at == 0 || text[at - 1] == '.';
                const bool ends = end == text.size() || is_boundary(text[end]);
                if (starts && ends) return NameMatch{MatchStrength::ByIdPrefix, id.size()};
                from = end;  // occurrences never overlap
            }
            return std::nullopt;
        }
    }
    if (rule != NameRule::IdOrName) return std::nullopt;
    const std::string key = compact_name_key(candidate);
    // Keys under three characters are not compared, so "a-b", which compacts to "ab", is refused.
    if (character_count(key) < 3) return std::nullopt;
    for (const std::string& name : app.names) {
        // Name matches carry 0 as their length, where identifier matches carry the identifier's
        // length.
        if (compact_name_key(name) == key) return NameMatch{MatchStrength::ByName, 0};
    }
    return std::nullopt;
}

bool looks_like_bundle_id(std::string_view text) {
    const std::vector<std::string_view> parts = split_on(text, '.');
    if (parts.size() < 2) return false;
    for (std::string_view part : parts) {
        if (part.empty()) return false;
        for (char c : part) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_';
            if (!ok) return false;
        }
    }
    const std::string_view first = parts.front();
    // The first part must be 2 to 10 lower-case ASCII letters. "com.example" passes through the
    // table, "foo.bar" fails it, and "foo.bar.baz" passes by having three parts.
    if (first.size() < 2 || first.size() > 10) return false;
    if (!std::all_of(first.begin(), first.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return false;
    if (parts.size() >= 3) return true;
    return std::find(kTwoPartPrefixes.begin(), kTwoPartPrefixes.end(), first) !=
           kTwoPartPrefixes.end();
}

std::vector<std::string> dot_part_keys(std::string_view text) {
    std::vector<std::string> keys;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view piece = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Empty pieces are kept: "a..b" gives three keys with an empty one in the middle, and ""
        // gives one empty key.
        keys.push_back(compact_name_key(piece));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return keys;
}

std::vector<std::string> lowercase_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    unicode::for_each_character(text, [&](char32_t character, std::string_view bytes) {
        if (unicode::is_white_space(character)) {
            // Runs of white space produce no empty words.
            if (!word.empty()) words.push_back(unicode::lower_word(word));
            word.clear();
        } else {
            word.append(bytes);
        }
    });
    if (!word.empty()) words.push_back(unicode::lower_word(word));
    return words;
}

}  // namespace vantorel::apps
