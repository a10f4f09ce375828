#pragma once
// The inventory over every manager: the 31 manager scans run side by side, the toolchains that
// Python virtual environments still run on are marked, and the totals count each shared folder
// once.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "packages/records.h"

namespace vantorel::packages {

/// Everything the managers installed and keep.
struct PackageInventory {
    /// Managers that were detected or left a folder, in manager order.
    std::vector<ManagerEntry> managers;
    /// Every entry's bytes with each path counted once and nested paths not at all.
    std::uint64_t total_bytes = 0;
    /// Package entries over all managers.
    std::uint32_t package_count = 0;
};

/// One Python virtual environment of a pipx or uv package: the package's name and the folder
/// of the interpreter it runs on.
struct VenvUse {
    std::string name;
    std::string home;
};

/// The environment of `entry` (a "package" entry with a path): the "home" value of its
/// "pyvenv.cfg", resolved through links when that succeeds. Nothing when the file cannot be
/// read or names no home.
[[nodiscard]] std::optional<VenvUse> read_venv_home(const PackageEntry& entry);

/// Counts, on each toolchain removed through the Trash, the pipx and uv environments that run
/// on it; one that is used and not active is no longer removable, its note naming the users.
void mark_venv_toolchains(std::vector<ManagerEntry>& managers);

/// Scans every manager at once with the job's cancel flag, marks the toolchains in use by
/// environments and adds the totals. Progress: "checking" at the start, one throttled
/// "checking" update per manager (total 31), a final "done" 31 of 31 with the total bytes.
/// Errors: cancelled -> "Cancelled" (nothing partial is returned).
[[nodiscard]] Result<PackageInventory> scan_all_managers(const ProgressHandle& progress);

}  // namespace vantorel::packages
