#pragma once
// The glob matcher: expands a pattern of folder names into the paths that exist. Special
// characters are "*" (any run of characters within one name, leading dots included), "?" (one
// character), "[...]" (one character of a set; "!" first negates it) and "\" (the next
// character stands for itself). `glob_escape` makes any text match only itself.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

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
/// be read, at the place it was met.
using GlobItem = std::variant<std::string, GlobReadError>;

/// `text` with every special character preceded by "\".
[[nodiscard]] std::string glob_escape(std::string_view text);

/// The paths matching the absolute `pattern`. Literal names are checked with one status call;
/// a name with special characters lists its folder. A folder that does not exist or is no
/// folder matches nothing silently; one that cannot be listed for another reason is reported.
[[nodiscard]] std::variant<std::vector<GlobItem>, GlobSyntaxError> glob_expand(
    std::string_view pattern);

/// True when `name` matches one segment `segment` of a pattern (already checked).
[[nodiscard]] bool glob_match_segment(std::string_view segment, std::string_view name);

}  // namespace vantorel::fsutil
