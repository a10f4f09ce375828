#pragma once

// The record arguments of the commands, decoded into plain structs before any work starts.
// No JSON here: command files and the engine calls they make use these types as they are;
// the decoding tables live in lib/record_read.cpp.
//
// A member that the page may leave out is a std::optional: empty when the member is absent
// (or null), so the engine chooses its own default.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/removal.h"
#include "packages/records.h"

namespace vantorel::app {

/// The package and toolchain managers, in the engine's fixed order.
using PackageManagerId = packages::ManagerId;

/// Compression of an archive, from none to the smallest output.
enum class ArchiveLevel : std::uint8_t { Store, Fast, Balanced, Small };

/// What one Docker item is.
enum class DockerItemKind : std::uint8_t { Image, Container, Volume, BuildCache };

/// The wire name of each value, indexed by the enum's value.
inline constexpr std::array<std::string_view, packages::kManagerCount> kPackageManagerNames = [] {
    std::array<std::string_view, packages::kManagerCount> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = packages::kManagerNames[i].wire;
    return names;
}();
inline constexpr std::array<std::string_view, 4> kArchiveLevelNames = {"store", "fast", "balanced",
                                                                       "small"};
inline constexpr std::array<std::string_view, 4> kDockerItemKindNames = {"image", "container",
                                                                         "volume", "build-cache"};

/// The wire names of an enum read from the page; one specialisation per enum above.
template <class Enum>
constexpr std::span<const std::string_view> wire_names();
inline constexpr std::array<std::string_view, 2> kRemovalMethodNames = {"trash", "delete"};

template <>
constexpr std::span<const std::string_view> wire_names<RemovalMethod>() {
    return kRemovalMethodNames;
}
template <>
constexpr std::span<const std::string_view> wire_names<PackageManagerId>() {
    return kPackageManagerNames;
}
template <>
constexpr std::span<const std::string_view> wire_names<ArchiveLevel>() {
    return kArchiveLevelNames;
}
template <>
constexpr std::span<const std::string_view> wire_names<DockerItemKind>() {
    return kDockerItemKindNames;
}

/// The `request` of apps_uninstall.
struct AppUninstallRequest {
    std::string app_path;
    std::optional<std::string> bundle_id;
    std::optional<std::string> homebrew_token;
    /// The application's own items chosen for removal with it.
    std::optional<std::vector<RemovalItem>> related;
};

/// The `request` of packages_uninstall: one package through its manager's own command.
struct PackageUninstallRequest {
    PackageManagerId manager_id = PackageManagerId::Homebrew;
    std::string package_id;
};

/// The `request` of packages_remove_manager; `fingerprint` names the plan that was reviewed.
struct ManagerRemovalRequest {
    PackageManagerId manager_id = PackageManagerId::Homebrew;
    std::string fingerprint;
};

/// The `options` of stale_scan.
struct StaleOptions {
    /// Unchanged and unopened for at least this many months.
    std::optional<std::uint32_t> months;
    /// Folders smaller than this (bytes) are left out.
    std::optional<std::uint64_t> min_bytes;
};

/// The `options` of projects_scan.
struct ProjectsOptions {
    /// Folders to search for projects.
    std::optional<std::vector<std::string>> roots;
};

/// The `request` of archive_estimate.
struct ArchiveEstimateRequest {
    std::string source;
    std::optional<bool> exclude_rebuildable;
    std::optional<std::string> destination_dir;
};

/// The `request` of archive_create.
struct ArchiveCreateRequest {
    std::string source;
    std::string destination_dir;
    std::string file_name;
    std::optional<bool> exclude_rebuildable;
    std::optional<ArchiveLevel> level;
    std::optional<bool> verify;
    std::optional<bool> trash_source_after;
};

/// The `request` of docker_remove: one item of one engine, as the scan saw it.
struct DockerRemoveRequest {
    std::string context;
    DockerItemKind kind = DockerItemKind::Image;
    std::string engine_id;
    std::string item_id;
    std::optional<std::string> created_at;
};

}  // namespace vantorel::app
