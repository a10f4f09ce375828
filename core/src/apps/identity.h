#pragma once

// Whether a name found in a Library folder belongs to an installed application: by its bundle
// identifier (equal, as a prefix, or as a dot-delimited part) or by one of its names. Pure text
// work; nothing here reads a file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/bundle.h"
#include "base/text.h"

namespace vantorel::apps {

/// The identity of one installed application.
struct LibraryApp {
    std::string path;
    /// `file_stem`, then `name`, then `bundle_name` when present; a name equal to an earlier
    /// one with ASCII letters folded is left out. One to three entries.
    std::vector<std::string> names;
    std::optional<std::string> bundle_id;
    bool operator==(const LibraryApp&) const = default;
};

/// How the entries of one Library location may be matched.
enum class NameRule : std::uint8_t {
    /// The identifier first; when it does not match, the names.
    IdOrName = 0,
    /// The identifier only, equal or as a prefix.
    IdOnly = 1,
    /// The identifier only, equal, as a prefix or as a dot-delimited part.
    IdComponent = 2,
};

/// The grade of a match; a higher grade is the stronger claim.
enum class MatchStrength : std::uint8_t { ByName = 0, ByIdPrefix = 1, ByExactId = 2 };

/// A match: its grade and the byte length of the application's identifier (meaningless for
/// `ByName`).
struct NameMatch {
    MatchStrength strength = MatchStrength::ByName;
    std::size_t id_length = 0;
    bool operator==(const NameMatch&) const = default;
};

[[nodiscard]] LibraryApp library_app_entry(const AppBundle& bundle);

/// How `candidate` (a Library entry's identifier candidate) belongs to `app` under `rule`.
[[nodiscard]] std::optional<NameMatch> app_name_matches(const LibraryApp& app,
                                                        std::string_view candidate, NameRule rule);

/// Equal with ASCII case ignored, or `text` begins so with `prefix` followed by ".", "-" or
/// "_" ("com.example.editor.sync" starts with "com.example.editor"; "...editorial" does not).
[[nodiscard]] bool starts_with_ignore_case(std::string_view text, std::string_view prefix);

/// The key by which names compare: White_Space characters, "-" and "_" dropped, everything
/// else in its full lower-case mapping ("Example_Editor-Beta" gives "exampleeditorbeta").
[[nodiscard]] std::string compact_name_key(std::string_view text);

/// True for texts shaped like a reverse-domain identifier ("com.example.Editor", "io.example").
[[nodiscard]] bool looks_like_bundle_id(std::string_view text);

/// `compact_name_key` of every "."-separated piece, in order (empty pieces give empty keys).
[[nodiscard]] std::vector<std::string> dot_part_keys(std::string_view text);

/// The words of `text` (split at runs of White_Space), each in its full lower-case mapping, a
/// capital sigma ending a word becoming the final small sigma.
[[nodiscard]] std::vector<std::string> lowercase_words(std::string_view text);

}  // namespace vantorel::apps
