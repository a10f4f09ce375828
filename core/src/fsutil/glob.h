#pragma once

// The glob matcher: which entries below a literal folder a pattern names. The folder is never
// read as a pattern (a home folder named "a*b" matches only itself); the pattern is matched
// component by component, each component holding "*", "?" or "[" against the names of its
// folder, every other component taken literally.
//
// Matching rules: case-sensitive, bytes; "*" any run of characters, "?" one character,
// "[...]" one character of a class ("[!...]" or "[^...]" negated, "a-z" ranges, a "]" right
// after the opening bracket is literal). None of them matches "/" (names hold none) nor a "."
// at the start of a name; a literal "." does. A malformed component (an unclosed "[") matches
// nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::fsutil {

/// True when `component` holds a glob character ("*", "?" or "[").
[[nodiscard]] bool has_glob_chars(std::string_view component);

/// Whether the single name `name` matches the single component `pattern`; nothing when the
/// pattern is malformed.
[[nodiscard]] std::optional<bool> glob_name_matches(std::string_view pattern,
                                                    std::string_view name);

/// The leading components of `pattern` before the first that holds a glob character, joined
/// with "/" (empty when the first one does).
[[nodiscard]] std::string glob_literal_prefix(std::string_view pattern);

/// The existing paths `root` + "/" + a match of `pattern` (components separated by "/"; empty
/// pieces ignored), in order: names ascending by bytes within each folder. Folders that
/// cannot be listed are passed over; folders on the way are entered through symbolic links;
/// a final literal component counts when its own status can be read. A malformed pattern, or
/// an empty one, gives nothing.
[[nodiscard]] std::vector<std::string> glob_paths(std::string_view root, std::string_view pattern);

}  // namespace vantorel::fsutil
