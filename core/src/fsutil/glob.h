#pragma once

// The glob matcher: which entries below a literal folder a pattern names. The folder is never
// read as a pattern (a home folder named "a*b" matches only itself); the pattern is matched
// component by component, each component holding an unescaped "*", "?" or "[" against the
// names of its folder, every other component taken literally.
//
// Matching rules: case-sensitive, bytes; "*" any run of characters, "?" one character,
// "[...]" one character of a class ("[!...]" or "[^...]" negated, "a-z" ranges, a "]" right
// after the opening bracket is literal), "\" makes the next character stand for itself. None of
// them matches "/" (names hold none) nor a "." at the start of a name; a literal "." does. An
// unclosed "[" or a trailing "\" makes the pattern malformed.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantorel::fsutil {

/// A pattern the matcher refuses.
struct GlobSyntaxError {
    /// Byte offset in the pattern where the fault was seen.
    std::size_t position = 0;
    std::string reason;
};

/// A folder on the way that could not be listed.
struct GlobReadError {
    std::string path;
    int error_number = 0;
};

/// Each match in order (names sorted by bytes within each folder), or a folder that could not
/// be listed, at the place it was met.
using GlobItem = std::variant<std::string, GlobReadError>;

/// What becomes of a folder on the way that exists but cannot be listed.
enum class UnreadableFolders : std::uint8_t { PassOver, Report };

/// True when `component` holds an unescaped glob character ("*", "?" or "[").
[[nodiscard]] bool has_glob_chars(std::string_view component);

/// Whether the single name `name` matches the single component `pattern`; nothing when the
/// pattern is malformed.
[[nodiscard]] std::optional<bool> glob_name_matches(std::string_view pattern,
                                                    std::string_view name);

/// The leading components of `pattern` before the first that holds a glob character, joined
/// with "/" (empty when the first one does).
[[nodiscard]] std::string glob_literal_prefix(std::string_view pattern);

/// The existing paths `root` + "/" + a match of `pattern` (components separated by "/"; empty
/// pieces ignored), in order: names ascending by bytes within each folder; an empty pattern
/// gives `root` itself when it exists. Literal components are checked with one status call
/// (symbolic links not followed); folders on the way are entered through symbolic links. A
/// folder that is missing or no folder matches nothing silently; one that cannot be listed for
/// another reason is passed over or reported, as `unreadable` says.
[[nodiscard]] std::expected<std::vector<GlobItem>, GlobSyntaxError> glob_expand(
    std::string_view root, std::string_view pattern, UnreadableFolders unreadable);

/// The paths of `glob_expand` with unreadable folders passed over; a malformed pattern, an
/// empty one or a root holding a NUL gives nothing.
[[nodiscard]] std::vector<std::string> glob_paths(std::string_view root, std::string_view pattern);

}  // namespace vantorel::fsutil
