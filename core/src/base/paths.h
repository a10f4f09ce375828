#pragma once

// Small path helpers shared by every layer: names, parents, joins and component-wise
// comparison. Pure text work on bytes: nothing here touches the file system.

#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

/// The components of `path` the usual way: empty pieces (repeated or trailing slashes) and "."
/// are dropped; ".." stays an ordinary component. "/" and "" give no components.
[[nodiscard]] std::vector<std::string_view> path_components(std::string_view path);

/// `path` rewritten component by component: "/" followed by the components joined with "/"
/// for an absolute path, the components joined with "/" for a relative one ("." when there
/// are none). Two paths are equal as paths when their normalised forms are equal.
[[nodiscard]] std::string normalize_path(std::string_view path);

/// `normalize_path` with each ".." also taking away the component before it, by the text alone
/// (no link is looked at); a ".." with nothing before it is dropped ("/.." is "/"). For a path
/// from a setting, where "$HOME/x/../Downloads" means the Downloads folder.
[[nodiscard]] std::string lexically_normal_path(std::string_view path);

/// True when `a` and `b` have the same components (repeated slashes, a trailing slash and "."
/// components make no difference; ".." is a component; case counts).
[[nodiscard]] bool same_path(std::string_view a, std::string_view b);

/// True when `path` and `folder` (both normalised) are equal or `folder` is an ancestor of
/// `path` by whole components ("/usrx" is not under "/usr"; everything is under "/").
[[nodiscard]] bool is_under_normalized(std::string_view path, std::string_view folder);

/// `folder` + "/" + `name`, without doubling a slash already at the end of `folder`.
[[nodiscard]] std::string join_path(std::string_view folder, std::string_view name);

/// Everything before the last "/" of `path`: "/" when that slash is the first byte, "." when
/// there is none. Trailing slashes are not skipped, so pass a normalised path.
[[nodiscard]] std::string parent_of(std::string_view path);

/// The last component when the path ends in a normal name (trailing slashes and "." ignored),
/// else nothing (the path is "/", empty, or ends in "..").
[[nodiscard]] std::string_view last_name(std::string_view path);

/// The display name of a path: its last component when that is a normal name, else the whole
/// path; either way as text with invalid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string path_display_name(std::string_view path);

}  // namespace vantorel
