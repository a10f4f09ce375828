#pragma once
// The language versions that pyenv, rbenv, asdf and mise keep in folders, the requested ones
// marked in use.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "packages/listing.h"
#include "packages/records.h"

namespace vantorel::packages {

/// The display name of an asdf or mise plugin: a known language's own name ("golang" ->
/// "Go"), else the name with its first character upper-cased by full Unicode mapping.
[[nodiscard]] std::string plugin_display_name(std::string_view plugin);

/// The toolchain entries of one plugin folder; a version is in use when a request of
/// `requests` ("latest" or a version prefix) names it.
[[nodiscard]] std::vector<PackageEntry> asdf_plugin_runtime(const ScanContext& context,
                                                            const std::string& plugin_folder,
                                                            const ToolVersions& requests);
/// `asdf_plugin_runtime` of every plugin folder of `installs`, in order.
[[nodiscard]] std::vector<PackageEntry> asdf_installs_entries(const ScanContext& context,
                                                              const std::string& installs,
                                                              const ToolVersions& requests);
/// The versions of (root)/versions with `label`; those the version file requests are in use;
/// each names how many virtual environments its "envs" folder holds.
[[nodiscard]] std::vector<PackageEntry> version_folder_entries(const ScanContext& context,
                                                               const std::string& root,
                                                               std::string label,
                                                               const std::string& version_file);

/// Adds the "[tools]" requests of a mise "config.toml" text to `requests`, after those
/// already there for the same tool.
void add_mise_config_tools(ToolVersions& requests, std::string_view config);

[[nodiscard]] Result<std::vector<PackageEntry>> list_pyenv(const ManagerEntry& manager,
                                                           const ScanContext& context);
[[nodiscard]] Result<std::vector<PackageEntry>> list_rbenv(const ManagerEntry& manager,
                                                           const ScanContext& context);
[[nodiscard]] Result<std::vector<PackageEntry>> list_asdf(const ManagerEntry& manager,
                                                          const ScanContext& context);
[[nodiscard]] Result<std::vector<PackageEntry>> list_mise(const ManagerEntry& manager,
                                                          const ScanContext& context);

}  // namespace vantorel::packages
