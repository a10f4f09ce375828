#pragma once
// The small readers that every lister and the reading of storage folders build on: folder
// listings, toolchain and observed entries, gem names, version requests and names joined for
// notes. Nothing here runs a program.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "packages/records.h"

namespace vantorel::packages {

// ---- Folder listings -------------------------------------------------------------------

/// The real child folders of `folder` (hidden ones included, symbolic links never), sorted by
/// the byte order of their names. A missing folder, or one that is itself a symbolic link,
/// lists as empty. Errors: the folder cannot be opened or read, or an entry's type cannot be
/// read -> "{path}: {system text}" with kind not-found, permission-denied or io.
[[nodiscard]] Result<std::vector<std::string>> list_child_dirs(const std::string& folder);

/// The visible (no leading ".") real child folders of `folder`, sorted component by
/// component; an unreadable or missing folder gives none.
[[nodiscard]] std::vector<std::string> list_subfolders(const std::string& folder);

/// The visible entries of `folder` that are not folders (files and symbolic links, whatever
/// they point to), except `excluded`, sorted as `list_subfolders`.
[[nodiscard]] std::vector<std::string> list_folder_tools(const std::string& folder,
                                                         std::optional<std::string_view> excluded);

/// One removable "package" entry per path of `list_folder_tools`, each going to the Trash.
[[nodiscard]] std::vector<PackageEntry> folder_tool_entries(
    const std::string& folder, std::optional<std::string_view> excluded);

/// The folders under each root, root by root, whose extension is exactly "jdk" or "bundle".
[[nodiscard]] std::vector<std::string> java_vm_folders(const std::vector<std::string>& roots);

/// "", "a", "a and b", "a, b and c", "a, b and {n - 2} more".
[[nodiscard]] std::string join_names(const std::vector<std::string>& names);

// ---- Entries ---------------------------------------------------------------------------

inline constexpr std::string_view kStorageNote =
    "Shared store or cache. Its size is not an estimate of removable space.";
inline constexpr std::string_view kFoundOnDiskNote =
    "Found on disk. Manage this copy in the environment that installed it.";
inline constexpr std::string_view kInUseNote = "In use: the default version";

/// A removable package requested by the user, removed by command; no path, no size paths.
[[nodiscard]] PackageEntry new_package_entry(std::string id, std::string name);

/// A global Node.js package in `folder`; "npm" and "corepack" come with Node.js and are kept.
[[nodiscard]] PackageEntry node_package_entry(std::string name, std::optional<std::string> version,
                                              const std::string& folder);

/// An entry for a folder found on disk ("observed:" + path): never removable, origin unknown.
[[nodiscard]] PackageEntry observed_entry(const std::string& path, std::string name,
                                          std::optional<std::string> version, ItemKind kind);

/// One observed entry per child of a "Children" or "Gems" location, in order; a gem folder's
/// name gives name and version. Fails with "Cancelled" once the flag is set.
[[nodiscard]] Result<std::vector<PackageEntry>> observed_child_entries(
    const std::vector<std::string>& children, const ProgressHandle& progress, LocationKind location,
    ItemKind item);

/// A language version in `folder`: in use when `is_default`, or when an interpreter of the
/// context lies inside it; owned by another user than the home folder's -> needs admin.
[[nodiscard]] PackageEntry toolchain_entry(const ScanContext& context, const std::string& folder,
                                           std::string label, std::string version, bool is_default);

/// ASCII capitals lowered, every "." and "_" made "-", one for one.
[[nodiscard]] std::string normalize_package_name(std::string_view text);

// ---- RubyGems --------------------------------------------------------------------------

/// The value after "- {label}" on the first such line of `gem env` output, trimmed.
[[nodiscard]] std::optional<std::string> gem_env_value(std::string_view output,
                                                       std::string_view label);
/// Name and version of a gem's full name (name-version[-platform]): split at the first "-"
/// followed by a digit; the version ends at the next "-".
[[nodiscard]] std::optional<std::pair<std::string, std::string>> split_gem_full_name(
    std::string_view text);
/// The entry of one specification file of `gem_dir`, or nothing when its name does not split.
[[nodiscard]] std::optional<PackageEntry> gem_spec_entry(const std::string& spec_path,
                                                         const std::string& gem_dir);
/// Every gem of every folder's "specifications", folder by folder.
[[nodiscard]] std::vector<PackageEntry> gem_dir_entries(const std::vector<std::string>& gem_dirs);

// ---- Version requests ------------------------------------------------------------------

using ToolVersions = std::map<std::string, std::vector<std::string>, std::less<>>;

/// A ".tool-versions" text: tool -> requested versions; a later line replaces an earlier one.
[[nodiscard]] ToolVersions read_tool_versions(std::string_view text);
/// The words of a pyenv or rbenv version file, "system" left out.
[[nodiscard]] std::vector<std::string> version_file_words(std::string_view text);
/// The n-th piece of `text` split at every double quote and apostrophe.
[[nodiscard]] std::optional<std::string> quote_piece(std::string_view text, std::size_t n);
/// `text` without the double quotes at its ends.
[[nodiscard]] std::string_view strip_double_quotes(std::string_view text);
/// Leading "v"s dropped, split at ".", "-" and "+"; a piece that is not a whole number reads 0.
[[nodiscard]] std::vector<std::uint64_t> parse_version_parts(std::string_view text);
/// True when `installed` is `requested` or starts with it followed by "." ("v"s ignored).
[[nodiscard]] bool version_matches_prefix(std::string_view requested, std::string_view installed);
/// The installed name a request names: an exact one, else the newest prefix match.
[[nodiscard]] std::optional<std::string> resolve_requested_version(
    const std::vector<std::string>& installed, std::string_view requested);
/// The name with the greatest version parts; the later one on a tie.
[[nodiscard]] std::optional<std::string> latest_version(const std::vector<std::string>& installed);

// ---- Small shared helpers --------------------------------------------------------------

/// True when `path` lies inside `folder` or is it, component by component.
[[nodiscard]] bool path_within(std::string_view path, std::string_view folder);
/// The resolved form of `path`, or `path` itself when it cannot be resolved.
[[nodiscard]] std::string canonical_or_same(const std::string& path);
/// The whole content of a regular file; nothing when it cannot be read or is none (a pipe in
/// its place is never waited on).
[[nodiscard]] std::optional<std::string> read_file_text(const std::string& path);
/// True when `path` is a folder, symbolic links followed.
[[nodiscard]] bool is_dir(const std::string& path);

}  // namespace vantorel::packages
