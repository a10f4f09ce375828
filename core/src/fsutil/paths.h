#pragma once

// Small path helpers shared by every area: names, joins, component-wise comparison and the
// plain listing of a folder. Paths are bytes throughout; text is made only for display.

#include <string>
#include <string_view>
#include <vector>

namespace vantorel::fsutil {

/// The components of `path` the usual way: empty pieces (repeated or trailing slashes) and "."
/// are dropped; ".." stays an ordinary component. "/" and "" give no components.
[[nodiscard]] std::vector<std::string_view> path_components(std::string_view path);

/// `path` rewritten component by component: "/" followed by the components joined with "/"
/// for an absolute path, the components joined with "/" for a relative one ("." when there
/// are none). Two paths are equal as paths when their normalised forms are equal.
[[nodiscard]] std::string normalize_path(std::string_view path);

/// True when `path` and `folder` (both normalised) are equal or `folder` is an ancestor of
/// `path` by whole components ("/usrx" is not under "/usr"; everything is under "/").
[[nodiscard]] bool is_under_normalized(std::string_view path, std::string_view folder);

/// `folder` + "/" + `name`, without doubling a slash already at the end of `folder`.
[[nodiscard]] std::string join_path(std::string_view folder, std::string_view name);

/// The last component when the path ends in a normal name (trailing slashes and "." ignored),
/// else nothing (the path is "/", empty, or ends in "..").
[[nodiscard]] std::string_view last_name(std::string_view path);

/// The display name of a path: its last component when that is a normal name, else the whole
/// path; either way as text with invalid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string path_display_name(std::string_view path);

/// The full paths of a folder's entries in the order the system lists them ("." and ".."
/// never appear). A folder that cannot be opened (missing, not a folder, refused) gives an
/// empty list; an entry that fails to read is skipped. Never fails, never descends.
[[nodiscard]] std::vector<std::string> list_dir(std::string_view folder);

}  // namespace vantorel::fsutil
