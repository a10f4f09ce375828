#pragma once
// Uninstalling one package through its manager's own command, after checking the manager and
// the package again as they are now; afterwards the manager is asked again whether the package
// is gone and the space the command freed is measured.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "packages/records.h"

namespace vantorel::packages {

/// Which package of which manager to uninstall.
struct UninstallRequest {
    ManagerId manager_id = ManagerId::Homebrew;
    std::string package_id;
};

/// What one uninstall command did.
struct UninstallResult {
    ManagerId manager_id = ManagerId::Homebrew;
    /// As requested.
    std::string package_id;
    /// The command as shown (shell-quoted).
    std::string command;
    /// Absent when the command could not be run or ended without an exit code.
    std::optional<std::int32_t> exit_code;
    /// True only for exit code 0.
    bool success = false;
    /// What the command printed (standard output, then standard error), at most
    /// `kUninstallOutputLimit` bytes of its end.
    std::string output;
    /// The manager no longer lists the package.
    bool removed = false;
    /// Measured size of the package's paths before the command minus after; never below 0.
    std::uint64_t freed_bytes = 0;
    bool operator==(const UninstallResult&) const = default;
};

inline constexpr std::size_t kUninstallOutputLimit = 4096;
inline constexpr std::uint64_t kUninstallTimeoutSeconds = 300;

/// A manager's listing of its packages (size paths kept).
using PackageLister = Result<std::vector<PackageEntry>> (*)(const ManagerEntry&,
                                                            const ScanContext&);

/// The sum of the measured sizes of `paths`, one after another, reporting nothing and never
/// cancelled; a missing path adds 0.
[[nodiscard]] std::uint64_t measure_package_paths(std::span<const std::string> paths);

/// The last at most `limit` bytes of `text` without its trailing white space, starting at a
/// character boundary.
[[nodiscard]] std::string output_tail(std::string_view text, std::size_t limit);

/// The package to uninstall and its command.
struct UninstallTarget {
    const PackageEntry* entry = nullptr;
    RemovalCommand command;
};

/// The first entry of `listed` with id `package_id`, checked: listed ("not-found" "{} is no
/// longer installed"), removed by command ("invalid" "{} is removed through the Trash, not
/// with a command"), neither active nor kept ("invalid" "{} can't be removed here. {}" with
/// its note) and with a command from the manager's builder ("invalid" "No uninstall command
/// is known for {}").
[[nodiscard]] Result<UninstallTarget> find_uninstall_target(const ManagerEntry& manager,
                                                            const std::vector<PackageEntry>& listed,
                                                            std::string_view package_id);

/// Runs `command` (300 s) between two measurings of `size_paths` and lists the manager again
/// with `lister`. Never fails: a command that cannot run is told in the result.
[[nodiscard]] UninstallResult run_uninstall_command(
    ManagerId manager_id, const std::string& package_id, const RemovalCommand& command,
    std::span<const std::string> size_paths, PackageLister lister, const ManagerEntry& manager,
    const ScanContext& context);

/// Detects the manager, lists its packages afresh, checks the package and runs its command.
/// Errors: "tool-missing" "That package manager is no longer installed"; the listing's error;
/// those of `find_uninstall_target`; "Cancelled" before the command starts. One "uninstalling"
/// update goes out with the command as shown.
[[nodiscard]] Result<UninstallResult> uninstall_package(const UninstallRequest& request,
                                                        const ProgressHandle& progress);

}  // namespace vantorel::packages
