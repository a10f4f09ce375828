#pragma once
// Removing a whole manager: a plan built from a fresh inventory (its dedicated folders to the
// Trash, the package of another manager that contains it, or a refusal with guidance), its
// fingerprint, and the removal that builds the plan again and acts only when the fingerprint
// is unchanged.
//
// Safety rules (stated again at the checks in manager_plan.cpp):
//  - Homebrew is never removed here;
//  - a dedicated folder counts only when its marker file exists, no link lies on the way to it
//    and the manager's executable (when it has one) lies inside it; the guard judges it;
//  - every check comes before the first change: the removal builds the plan again and refuses
//    when its fingerprint differs in any byte, and the guard judges each folder once more.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "base/removal.h"
#include "packages/records.h"

namespace vantorel::packages {

/// How a whole manager goes.
enum class PlanMethod : std::uint8_t { Trash, Package, Unavailable };
[[nodiscard]] std::string_view wire_name(PlanMethod method);

/// The package of another manager that contains a manager.
struct PackageOwner {
    ManagerId manager_id = ManagerId::Homebrew;
    std::string package_id;
    bool operator==(const PackageOwner&) const = default;
};

/// What removing a manager would do, as the user reviews it.
struct ManagerRemovalPlan {
    ManagerId manager_id = ManagerId::Homebrew;
    std::string name;
    PlanMethod method = PlanMethod::Unavailable;
    /// Trash: the installation folders; package: the owner's folder; unavailable: none.
    std::vector<std::string> paths;
    std::uint64_t bytes = 0;
    /// Package entries of any manager inside `paths`.
    std::uint64_t affected_count = 0;
    /// The owner's uninstall command as shown (method package only).
    std::optional<std::string> command;
    std::optional<PackageOwner> owner;
    std::string note;
    std::optional<std::string> guidance_url;
    /// One line of compact JSON describing exactly what was reviewed; empty when unavailable.
    std::string fingerprint;
    bool operator==(const ManagerRemovalPlan&) const = default;
};

/// What removing a manager did.
struct ManagerRemovalResult {
    RemovalReport report;
    bool completed = false;
    /// The owner's uninstall output (method package); empty for the Trash.
    std::string output;
};

/// A manager's own installation folder below the home folder and the file that must be in it.
struct DedicatedFolderRow {
    ManagerId manager;
    std::string_view folder;
    std::string_view marker;
};

inline constexpr std::array<DedicatedFolderRow, 12> kDedicatedFolders{{
    {ManagerId::Pnpm, "Library/pnpm", "pnpm"},
    {ManagerId::Pnpm, ".local/share/pnpm", "pnpm"},
    {ManagerId::Bun, ".bun", "bin/bun"},
    {ManagerId::Nvm, ".nvm", "nvm.sh"},
    {ManagerId::Nvm, ".config/nvm", "nvm.sh"},
    {ManagerId::Fnm, ".local/share/fnm", "fnm"},
    {ManagerId::Fnm, ".fnm", "fnm"},
    {ManagerId::Volta, ".volta", "bin/volta"},
    {ManagerId::Pyenv, ".pyenv", "bin/pyenv"},
    {ManagerId::Rbenv, ".rbenv", "bin/rbenv"},
    {ManagerId::Asdf, ".asdf", "bin/asdf"},
    {ManagerId::VitePlus, ".local/share/vite-plus", "bin/vp"},
}};

/// The page of a manager's own uninstall instructions.
struct GuidanceRow {
    ManagerId manager;
    std::string_view url;
};

inline constexpr std::array<GuidanceRow, 4> kGuidanceLinks{{
    {ManagerId::Homebrew, "https://docs.brew.sh/FAQ#how-do-i-uninstall-homebrew"},
    {ManagerId::Pnpm, "https://pnpm.io/uninstall"},
    {ManagerId::Rustup, "https://rust-lang.github.io/rustup/installation/index.html"},
    {ManagerId::Cargo, "https://rust-lang.github.io/rustup/installation/index.html"},
}};

/// The sort name of each manager inside the fingerprint, by manager value.
inline constexpr std::array<std::string_view, kManagerCount> kVariantNames{
    "Homebrew", "Npm",   "Pnpm",   "Yarn",  "Bun",    "Nvm",       "Fnm",        "Volta",
    "N",        "Pipx",  "Uv",     "Pip",   "Pyenv",  "Rustup",    "Cargo",      "Gem",
    "Rbenv",    "Asdf",  "Mise",   "Go",    "Deno",   "Java",      "Simulators", "VitePlus",
    "Composer", "Conda", "Poetry", "Maven", "Gradle", "Cocoapods", "Dotnet"};

inline constexpr std::string_view kUnverifiedNote =
    "Vantorel could not verify a dedicated installation or an owning package. Remove this tool "
    "with the installer that provided it. Its shared stores remain listed for inspection.";
inline constexpr std::string_view kHomebrewNote =
    "Homebrew owns a shared installation prefix. Use Homebrew's official uninstaller; Vantorel "
    "protects this prefix from folder removal. Review its packages first, and keep any data you "
    "need.";
inline constexpr std::string_view kProtectedContainerNote =
    "This installation uses a protected container. Use the manager's own uninstall "
    "instructions; Vantorel will not remove the container.";
inline constexpr std::string_view kTrashNote =
    "Moves the manager and everything inside the listed folders to Trash, including its "
    "installed versions, global packages, caches and settings. Projects using this installation "
    "will stop working until it is restored or reinstalled. Shell startup references need "
    "manual cleanup. Space is freed after emptying Trash.";
inline constexpr std::string_view kChangedMessage =
    "The installation changed since review. Review it again before removing it.";

/// The plan for `manager` among `managers` (a fresh inventory) with `home` as the home folder.
/// Measures trash folders with `progress`. Errors: the home folder or a marked folder cannot be
/// resolved, or a plan path cannot be examined -> "{}: {}" by the system error; a trash folder
/// with unreadable parts -> "invalid" "Could not fully read {}. Check permissions and review
/// again."; a resolved executable that is not UTF-8 -> "invalid"; "Cancelled".
[[nodiscard]] Result<ManagerRemovalPlan> build_manager_plan(
    const ManagerEntry& manager, const std::vector<ManagerEntry>& managers, const std::string& home,
    const ProgressHandle& progress);

/// Scans every manager and plans the removal of `id`. Errors: the scan's; "invalid" "This
/// manager is no longer detected. Scan again."; those of `build_manager_plan`.
[[nodiscard]] Result<ManagerRemovalPlan> plan_manager_removal(ManagerId id,
                                                              const ProgressHandle& progress);

/// Builds the plan again and carries it out when it is still the one reviewed (`fingerprint`).
/// Errors: the plan's; "invalid" with the plan's note when it is unavailable; "invalid"
/// `kChangedMessage`; "Cancelled"; the owner's uninstall errors.
[[nodiscard]] Result<ManagerRemovalResult> remove_manager(ManagerId id,
                                                          std::string_view fingerprint,
                                                          const ProgressHandle& progress);

}  // namespace vantorel::packages
