#pragma once
// Homebrew's formulae and casks: its "info --json=v2 --installed" document read into records,
// which formulae other packages still need, where each cask put its artifacts, and the Cellar
// folders that Homebrew's own list does not mention.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/read.h"
#include "packages/records.h"

namespace vantorel::packages {

/// One installed version of a formula.
struct BrewKeg {
    std::string version;
    /// Absent and null read as not given.
    std::optional<bool> installed_on_request;
    struct RuntimeDependency {
        std::string full_name;
        std::optional<bool> declared_directly;
    };
    /// Absent (or null) differs from an empty list.
    std::optional<std::vector<RuntimeDependency>> runtime_dependencies;
};

struct BrewFormula {
    std::string name;
    std::optional<std::string> full_name;
    std::vector<std::string> dependencies;
    std::optional<std::string> linked_keg;
    std::optional<std::string> desc;
    std::vector<BrewKeg> installed;
};

struct BrewCask {
    std::string token;
    std::optional<std::string> full_token;
    std::vector<std::string> name;
    std::optional<std::string> desc;
    /// The installed version.
    std::optional<std::string> installed;
    /// Kept as written; null when absent.
    json::Value depends_on;
    std::vector<json::Value> artifacts;
};

/// The whole document.
struct BrewInfo {
    std::vector<BrewFormula> formulae;
    std::vector<BrewCask> casks;
};

/// Reads Homebrew's document. Optional texts accept null, lists do not; a value of the wrong
/// kind names the record it expected ("struct Formula", ...). Errors: the reader's text.
[[nodiscard]] json::Read<BrewInfo> parse_brew_info(std::string_view text);

/// A formula's key: `full_name`, else `name`.
[[nodiscard]] const std::string& formula_key(const BrewFormula& formula);

/// Formula key -> the names of the installed formulae and the tokens of the casks that need
/// it, in byte order.
using BrewDependents = std::map<std::string, std::set<std::string>, std::less<>>;

/// Who needs what: each formula's direct runtime dependencies of its current keg (or its
/// declared dependencies), and each cask's `depends_on` formulae, by formula key.
[[nodiscard]] BrewDependents brew_dependents(const BrewInfo& info);

/// Where a cask's artifacts were installed, at most one path per artifact, in order. A target
/// that is neither absolute nor below "~/" gives no path.
[[nodiscard]] std::vector<std::string> cask_install_paths(const std::vector<json::Value>& artifacts,
                                                          const std::string& home);

/// One entry per formula with an installed keg, then one per cask, with their size paths.
[[nodiscard]] std::vector<PackageEntry> homebrew_entries(const BrewInfo& info,
                                                         const BrewDependents& dependents,
                                                         const std::string& cellar,
                                                         const std::string& caskroom,
                                                         const std::string& home);

/// The folder brew reports for `flag` ("--cellar", "--caskroom") when it is absolute, else
/// `fallback` beside the folder that holds brew's "bin" folder; empty when brew's path is too
/// short for that.
[[nodiscard]] std::string brew_folder(const std::string& executable, std::string_view flag,
                                      std::string_view fallback);

inline constexpr std::string_view kCellarExtraVersionNote =
    "Includes a version absent from Homebrew's package list; inspect it with Homebrew";
inline constexpr std::string_view kCellarOnlyNote =
    "Present in Cellar but absent from Homebrew's package list; inspect it with Homebrew";

/// Adds what the Cellar holds beyond Homebrew's list: unknown versions of listed formulae
/// (which then stay), and "cellar:" entries for unknown formula folders. Errors: the Cellar or
/// one of its folders cannot be listed.
[[nodiscard]] Result<void> add_cellar_entries(std::vector<PackageEntry>& entries,
                                              const std::string& cellar);

/// The Homebrew lister. Errors: no executable (tool-missing), the info run's failure, an
/// unreadable document ("Homebrew's package list could not be read: {}"), an unreadable Cellar.
[[nodiscard]] Result<std::vector<PackageEntry>> list_homebrew(const ManagerEntry& manager,
                                                              const ScanContext& context);

}  // namespace vantorel::packages
