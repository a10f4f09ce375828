#pragma once
// What the Node.js managers installed: the global packages of npm, pnpm, Yarn and Bun (with
// the copies pnpm keeps in its stores) and the Node.js versions of nvm, fnm, Volta and n.
// Each lister takes the detected manager and the scan's context; the entries carry their
// size paths, to be measured by the manager's scan.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "json/read.h"
#include "packages/records.h"

namespace vantorel::packages {

// ---- Records read from the tools and their files -----------------------------------------

/// One package of `npm ls -g --depth=0 --json`.
struct NpmDependency {
    std::optional<std::string> version;
    bool missing = false;
};
/// What `npm ls -g --depth=0 --json` prints.
struct NpmList {
    std::map<std::string, NpmDependency> dependencies;
};
/// The parts of a "package.json" a global folder and its packages are read for.
struct PackageJson {
    std::optional<std::string> version;
    /// Package name -> version range.
    std::map<std::string, std::string> dependencies;
};
/// One package of a pnpm global project.
struct PnpmDependency {
    std::optional<std::string> version;
    /// The package's folder.
    std::optional<std::string> path;
};
/// One global project of `pnpm ls -g --json`.
struct PnpmProject {
    std::optional<std::string> path;
    std::map<std::string, PnpmDependency> dependencies;
};
/// The "package.json" of a package copy in a pnpm store.
struct Manifest {
    std::string name;
    std::optional<std::string> version;
};

[[nodiscard]] json::Read<NpmList> read_npm_list(std::string_view text);
[[nodiscard]] json::Read<PackageJson> read_package_json(std::string_view text);
/// A JSON array of projects.
[[nodiscard]] json::Read<std::vector<PnpmProject>> read_pnpm_projects(std::string_view text);
/// Fails with "missing field `name`" when the manifest names no package.
[[nodiscard]] json::Read<Manifest> read_manifest(std::string_view text);

// ---- Global package folders --------------------------------------------------------------

/// The packages named by the "package.json" of a Yarn or Bun global folder whose folders exist
/// in its "node_modules", in name order, each with the version of its own "package.json"
/// (none when that is missing or broken). A missing "package.json" lists nothing.
/// Errors: unreadable -> "{path}: {system text}" (permission-denied or io); not a package
/// list -> "{path}'s list of global packages could not be read: {reader's text}" (io).
[[nodiscard]] Result<std::vector<PackageEntry>> read_global_package_json(
    const std::string& global_folder);

/// "Includes 1 global package" / "Includes {n} global packages" for the packages in the
/// version folder's "lib/node_modules" (a scope counts its packages; npm and corepack, which
/// come with Node.js, count none); nothing for none.
[[nodiscard]] std::optional<std::string> count_node_global_packages(
    const std::string& version_folder);

/// Alias files are read up to this many bytes.
inline constexpr std::size_t kAliasFileLimit = 4096;
/// How many alias files a chain may follow.
inline constexpr int kAliasDepthLimit = 6;

/// The installed version folder name (of `names`) that an nvm alias means: "node"/"stable" the
/// newest, a version request its match, "lts/{name}" the file alias/lts/{name}, any other text
/// the file alias/{text}, each file's text resolved in turn; nothing after six files or when a
/// file is unreadable. Only a single plain file name (no "/", not "." or "..") is read.
[[nodiscard]] std::optional<std::string> resolve_nvm_alias(const std::string& nvm_root,
                                                           std::string_view alias,
                                                           const std::vector<std::string>& names,
                                                           int depth);

// ---- pnpm ----------------------------------------------------------------------------------

/// (name, version, package folder) for each dependency of each project, projects in order and
/// dependencies in name order; the folder is the dependency's path, else the project's
/// "node_modules/{name}"; a dependency with neither is left out.
[[nodiscard]] std::vector<std::tuple<std::string, std::optional<std::string>, std::string>>
pnpm_dependencies(const std::vector<PnpmProject>& projects);

/// The package folders of a "node_modules" folder: its real child folders but hidden ones, a
/// scope ("@...") replaced by its real child folders. Errors: as `list_child_dirs`.
[[nodiscard]] Result<std::vector<std::string>> node_modules_packages(const std::string& folder);

inline constexpr std::string_view kPnpmStoreNote =
    "Dependency or retained global copy; may still be required by pnpm";

/// The listed pnpm packages (paths resolved) followed by a "store:" entry for each package
/// copy in the ".pnpm" stores of their paths and of the global folders that no listed entry
/// covers; a name carried by several entries gets "{n} installed copies." before its note.
/// Errors: a store or "node_modules" folder cannot be listed, a copy cannot be resolved or
/// its "package.json" read -> "{path}: {system text}"; a broken manifest -> "Cannot read
/// {path}: {reader's text}" (invalid).
[[nodiscard]] Result<std::vector<PackageEntry>> walk_pnpm_store(
    std::vector<PackageEntry> listed, const std::vector<std::string>& global_folders);

// ---- Listers -------------------------------------------------------------------------------

[[nodiscard]] Result<std::vector<PackageEntry>> list_npm(const ManagerEntry& manager,
                                                         const ScanContext& context);
[[nodiscard]] Result<std::vector<PackageEntry>> list_pnpm(const ManagerEntry& manager,
                                                          const ScanContext& context);
[[nodiscard]] Result<std::vector<PackageEntry>> list_yarn(const ManagerEntry& manager,
                                                          const ScanContext& context);
[[nodiscard]] Result<std::vector<PackageEntry>> list_bun(const ManagerEntry& manager,
                                                         const ScanContext& context);
[[nodiscard]] Result<std::vector<PackageEntry>> list_nvm(const ManagerEntry& manager,
                                                         const ScanContext& context);
[[nodiscard]] Result<std::vector<PackageEntry>> list_fnm(const ManagerEntry& manager,
                                                         const ScanContext& context);
[[nodiscard]] Result<std::vector<PackageEntry>> list_volta(const ManagerEntry& manager,
                                                           const ScanContext& context);
[[nodiscard]] Result<std::vector<PackageEntry>> list_n(const ManagerEntry& manager,
                                                       const ScanContext& context);

}  // namespace vantorel::packages
