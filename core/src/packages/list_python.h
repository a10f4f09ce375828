#pragma once
// What the Python managers installed: pipx's environments, uv's tools and Python builds, and
// the packages pip installed into the user site folder, with the files pip recorded for each.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "json/read.h"
#include "packages/records.h"

namespace vantorel::packages {

// ---- Records read from the tools -----------------------------------------------------------

struct PipxPackage {
    std::optional<std::string> package;
    std::optional<std::string> package_version;
    /// The commands the package provides.
    std::vector<std::string> apps;
};
struct PipxMetadata {
    std::optional<PipxPackage> main_package;
    std::optional<std::string> python_version;
};
struct PipxVenv {
    std::optional<PipxMetadata> metadata;
};
/// What `pipx list --json` prints.
struct PipxList {
    std::map<std::string, PipxVenv> venvs;
};
/// One package of `pip list --format=json`.
struct PipPackage {
    std::string name;
    std::string version;
};

[[nodiscard]] json::Read<PipxList> read_pipx_list(std::string_view text);
/// A JSON array of packages, both fields required.
[[nodiscard]] json::Read<std::vector<PipPackage>> read_pip_list(std::string_view text);

// ---- pip's files ---------------------------------------------------------------------------

inline constexpr std::string_view kPep668Note =
    "pip refuses to remove it from this Python (PEP 668)";

/// The ".dist-info" folder among `site_entries` (paths, in listing order) of distribution
/// `name` at exactly `version`: the folder name without the suffix splits at its last "-"
/// into a name equal to `name` once both are normalised, and the version. The first wins.
[[nodiscard]] std::optional<std::string> find_dist_info(
    const std::vector<std::string>& site_entries, std::string_view name, std::string_view version);

/// `find_dist_info` over one listing of a site folder, read once for every distribution asked.
class DistInfoIndex {
public:
    explicit DistInfoIndex(const std::vector<std::string>& site_entries);
    [[nodiscard]] std::optional<std::string> find(std::string_view name,
                                                  std::string_view version) const;

private:
    /// Normalised name, a NUL, the version -> the first folder of the listing with them.
    std::unordered_map<std::string, std::string> folders_;
};

/// The files a RECORD text lists, joined to `site` (an absolute one kept) and resolved as
/// text, in order. Lines naming the site folder itself or a folder above it are left out (a
/// record lists files); files elsewhere, such as scripts beside the site folder, stay.
[[nodiscard]] std::vector<std::string> record_file_paths(const std::string& site,
                                                         std::string_view record);

/// The distribution `name` `version` of the site folder: its recorded files as size paths
/// (the ".dist-info" folder alone without a readable RECORD), its top-level module or else its
/// ".dist-info" folder as path; no path and no size paths when no folder matches. With
/// `refused`, not removable and noted so. Never fails.
[[nodiscard]] PackageEntry pip_package_files(const std::string& site, const std::string& name,
                                             const std::string& version, bool refused);
/// `pip_package_files` with the site folder's ".dist-info" folders already indexed.
[[nodiscard]] PackageEntry pip_package_files(const std::string& site, const DistInfoIndex& index,
                                             const std::string& name, const std::string& version,
                                             bool refused);

// ---- uv ------------------------------------------------------------------------------------

/// (tool, version) for each tool line of `uv tool list`: lines starting with a blank or "-"
/// name a tool's commands; the second word must be "v" followed by a digit.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parse_uv_tool_line(
    std::string_view text);

/// One toolchain entry per visible folder of uv's Python folder named
/// "{cpython|pypy|graalpy}-{version}[-...]", never the default.
[[nodiscard]] std::vector<PackageEntry> uv_python_entries(const std::string& folder,
                                                          const ScanContext& context);

/// "Provides {apps}", "Provides {apps} · {python}", the Python version alone, or nothing.
[[nodiscard]] std::optional<std::string> pipx_description(const PipxVenv& venv);

// ---- Listers -------------------------------------------------------------------------------

[[nodiscard]] Result<std::vector<PackageEntry>> list_pipx(const ManagerEntry& manager,
                                                          const ScanContext& context);
[[nodiscard]] Result<std::vector<PackageEntry>> list_uv(const ManagerEntry& manager,
                                                        const ScanContext& context);
[[nodiscard]] Result<std::vector<PackageEntry>> list_pip(const ManagerEntry& manager,
                                                         const ScanContext& context);

}  // namespace vantorel::packages
