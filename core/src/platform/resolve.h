#pragma once

// Resolving paths through symbolic links: the one place that calls realpath.

#include <optional>
#include <string>
#include <string_view>

namespace vantorel::platform {

/// `path` resolved through every symbolic link, "." and ".." (absolute, no trailing slash).
/// Nothing when it cannot be resolved (missing, refused, a NUL byte); errno then says why.
[[nodiscard]] std::optional<std::string> resolve_links(std::string_view path);

/// `path` with its parent folder resolved through symbolic links and its last name kept as
/// given, so that a link at the end stays a link ("/linked/item" -> "/real/item"). The parent
/// is everything before the last "/" ("." when there is none, so a relative path is resolved
/// from the working folder). Nothing when the last name is empty, "." or ".." (errno EINVAL)
/// or the parent cannot be resolved (errno says why).
[[nodiscard]] std::optional<std::string> resolve_parent(std::string_view path);

/// True when the metadata of `path` can be read, links followed (any kind of file counts).
[[nodiscard]] bool path_exists(std::string_view path);

}  // namespace vantorel::platform
