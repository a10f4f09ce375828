#pragma once
// The package-manager area's records: the 31 managers, a scanned manager, its entries and their
// installed copies, the context every probe and lister receives, and the command that
// uninstalls one package. Plain values; the application writes them for the page.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/progress.h"

namespace vantorel::packages {

/// One of the 31 managers; its value indexes every per-manager table.
enum class ManagerId : std::uint8_t {
    Homebrew,
    Npm,
    Pnpm,
    Yarn,
    Bun,
    Nvm,
    Fnm,
    Volta,
    N,
    Pipx,
    Uv,
    Pip,
    Pyenv,
    Rustup,
    Cargo,
    Gem,
    Rbenv,
    Asdf,
    Mise,
    Go,
    Deno,
    Java,
    Simulators,
    VitePlus,
    Composer,
    Conda,
    Poetry,
    Maven,
    Gradle,
    Cocoapods,
    Dotnet,
};

inline constexpr std::size_t kManagerCount = 31;

/// The wire name and the display name of one manager.
struct ManagerNames {
    ManagerId id;
    std::string_view wire;
    /// The name of a manager found only through its folders; probes set their own.
    std::string_view display;
};

inline constexpr std::array<ManagerNames, kManagerCount> kManagerNames{{
    {ManagerId::Homebrew, "homebrew", "Homebrew"},
    {ManagerId::Npm, "npm", "npm"},
    {ManagerId::Pnpm, "pnpm", "pnpm"},
    {ManagerId::Yarn, "yarn", "Yarn"},
    {ManagerId::Bun, "bun", "Bun"},
    {ManagerId::Nvm, "nvm", "nvm"},
    {ManagerId::Fnm, "fnm", "fnm"},
    {ManagerId::Volta, "volta", "Volta"},
    {ManagerId::N, "n", "n"},
    {ManagerId::Pipx, "pipx", "pipx"},
    {ManagerId::Uv, "uv", "uv"},
    {ManagerId::Pip, "pip", "pip"},
    {ManagerId::Pyenv, "pyenv", "pyenv"},
    {ManagerId::Rustup, "rustup", "rustup"},
    {ManagerId::Cargo, "cargo", "Cargo"},
    {ManagerId::Gem, "gem", "RubyGems"},
    {ManagerId::Rbenv, "rbenv", "rbenv"},
    {ManagerId::Asdf, "asdf", "asdf"},
    {ManagerId::Mise, "mise", "mise"},
    {ManagerId::Go, "go", "Go"},
    {ManagerId::Deno, "deno", "Deno"},
    {ManagerId::Java, "java", "Java"},
    {ManagerId::Simulators, "simulators", "Simulators"},
    {ManagerId::VitePlus, "vite-plus", "Vite+"},
    {ManagerId::Composer, "composer", "Composer"},
    {ManagerId::Conda, "conda", "Conda"},
    {ManagerId::Poetry, "poetry", "Poetry"},
    {ManagerId::Maven, "maven", "Maven"},
    {ManagerId::Gradle, "gradle", "Gradle"},
    {ManagerId::Cocoapods, "cocoapods", "CocoaPods"},
    {ManagerId::Dotnet, "dotnet", ".NET / NuGet"},
}};

[[nodiscard]] constexpr std::size_t index_of(ManagerId id) {
    return static_cast<std::size_t>(id);
}
[[nodiscard]] constexpr std::string_view wire_name(ManagerId id) {
    return kManagerNames[index_of(id)].wire;
}
[[nodiscard]] constexpr std::string_view display_name(ManagerId id) {
    return kManagerNames[index_of(id)].display;
}
/// The manager of a wire name (case-sensitive); nothing for any other text.
[[nodiscard]] std::optional<ManagerId> manager_from_wire(std::string_view text);

/// What an entry is. Values and wire names are fixed.
enum class ItemKind : std::uint8_t { Package, Toolchain, Runtime, Storage };
/// Why an entry is installed.
enum class InstallReason : std::uint8_t { OnRequest, Dependency, Unknown };
/// How an entry is removed: by its manager's command, or its folders go to the Trash.
enum class PackageRemoval : std::uint8_t { Command, Trash };

[[nodiscard]] std::string_view wire_name(ItemKind kind);
[[nodiscard]] std::string_view wire_name(InstallReason reason);
[[nodiscard]] std::string_view wire_name(PackageRemoval removal);

/// One installed copy of an entry.
struct Installation {
    std::optional<std::string> version;
    /// The copy's folder.
    std::string path;
    /// Measured size of `path`, set by the manager's scan.
    std::uint64_t bytes = 0;
    bool operator==(const Installation&) const = default;
};

/// What Homebrew's own cleanup would free.
struct CleanupEstimate {
    std::uint64_t bytes = 0;
    std::uint32_t items = 0;
    bool operator==(const CleanupEstimate&) const = default;
};

/// One package, toolchain, runtime or store of a manager, with the paths whose measured sizes
/// make up its `bytes` (the size paths never reach the page).
struct PackageEntry {
    std::string id;
    std::string name;
    std::optional<std::string> version;
    /// The lister's own figure plus the measured size of `size_paths`.
    std::uint64_t bytes = 0;
    std::optional<std::string> path;
    ItemKind kind = ItemKind::Package;
    InstallReason requested_by = InstallReason::OnRequest;
    std::uint32_t dependents = 0;
    bool active = false;
    bool removable = true;
    PackageRemoval removal = PackageRemoval::Command;
    /// The uninstall command as shown (shell-quoted).
    std::optional<std::string> command;
    bool needs_admin = false;
    /// RFC 3339 text.
    std::optional<std::string> last_used_at;
    std::optional<std::string> description;
    std::optional<std::string> note;
    std::vector<Installation> installations;
    /// Paths (bytes) measured into `bytes`; emptied once measured.
    std::vector<std::string> size_paths;
    bool operator==(const PackageEntry&) const = default;
};

/// One scanned manager.
struct ManagerEntry {
    ManagerId id = ManagerId::Homebrew;
    std::string name;
    /// True only when the manager's probe found it; false for one found by its folders alone.
    bool detected = false;
    std::optional<std::string> executable;
    std::optional<std::string> root;
    std::optional<std::string> version;
    /// Largest first.
    std::vector<PackageEntry> packages;
    std::uint64_t total_bytes = 0;
    /// The scan's problems, one per line.
    std::optional<std::string> error;
    std::optional<std::string> note;
    std::optional<CleanupEstimate> cleanup;
    /// Display texts of the storage patterns that found a folder, sorted, each once.
    std::vector<std::string> locations;
    bool operator==(const ManagerEntry&) const = default;
};

/// A probe's answer: the manager in its detected state, or nothing when it is not installed.
using DetectedManager = std::optional<ManagerEntry>;

/// What every probe and lister receives, built once per scan.
struct ScanContext {
    /// The home folder as found (not resolved); "/var/empty" when there is none.
    std::string home;
    /// Resolved paths of "node", "python3", "python" and "ruby" as found on the tool path, in
    /// that order, those found and resolvable.
    std::vector<std::string> interpreters;
    /// Owner of the home folder; nothing when it cannot be examined.
    std::optional<std::uint32_t> home_owner;
    /// The scan job's cancel flag, handed to every tool run of the probes and listers (all of
    /// them only read), so that a stop ends the run under way; none outside a scan.
    CancelFlag cancel;
};

/// The command that uninstalls one package: run with exactly these arguments, never a shell.
struct RemovalCommand {
    std::string program;
    std::vector<std::string> arguments;
    bool operator==(const RemovalCommand&) const = default;
};

/// How a found storage folder is read into entries.
enum class LocationKind : std::uint8_t { NodeModules, PythonSite, Children, Directory, Gems };

/// One pending storage pattern of a scan.
struct LocationPattern {
    /// The folder the pattern is matched below, taken literally whatever characters it holds.
    std::string root;
    /// The glob pattern relative to the root (empty: the root itself).
    std::string pattern;
    /// The root joined with the pattern, as text.
    std::string display;
    /// The manager's name as the scan's entry carries it.
    std::string manager_name;
    LocationKind location_kind = LocationKind::Directory;
    ItemKind item_kind = ItemKind::Storage;
};

}  // namespace vantorel::packages
