#pragma once
// The scan of one manager: detection, the storage folders of its table rows found and read,
// its own list of packages, everything measured and sorted, and for Homebrew what its own
// cleanup would free.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "packages/records.h"

namespace vantorel::packages {

/// The context of a scan: the home folder, the resolved interpreters on the tool path and
/// the home folder's owner.
[[nodiscard]] ScanContext resolve_active_interpreters();

/// The manager's own listing of what it installed (size paths kept), with each "command"
/// entry's uninstall command as display text. Errors: the lister's.
[[nodiscard]] Result<std::vector<PackageEntry>> list_packages(const ManagerEntry& manager,
                                                              const ScanContext& context);

/// The roots of a relocatable row: `default_root`, then the variable's absolute value when it
/// names another folder.
[[nodiscard]] std::vector<std::string> env_location_roots(const std::string& default_root,
                                                          std::string_view variable);

/// Appends the pattern `pattern` under `root` (matched literally) to `out`.
void expand_pattern(std::vector<LocationPattern>& out, std::string_view root,
                    std::string_view pattern, std::string_view manager_name, LocationKind location,
                    ItemKind item);

/// Every storage pattern of `manager`, table by table. Runs the manager's tool for its tool
/// rows; their failures go to `errors`.
[[nodiscard]] std::vector<LocationPattern> storage_patterns(const ManagerEntry& manager,
                                                            const ScanContext& context,
                                                            std::vector<std::string>& errors);

/// Adds the measured size of each entry's size paths to its `bytes` and measures each
/// installation, on the general pool, keeping the order; size paths are emptied.
void measure_package_entries(std::vector<PackageEntry>& entries, const ProgressHandle& progress);

/// The entries' bytes with each path counted once and paths inside another entry's path not
/// at all (component by component); entries without a path always count.
[[nodiscard]] std::uint64_t total_unique_bytes(const std::vector<PackageEntry>& entries);

/// The listed entries, then each described entry none of whose size paths (resolved) a listed
/// or an earlier kept entry already has.
[[nodiscard]] std::vector<PackageEntry> merge_entries(std::vector<PackageEntry> listed,
                                                      std::vector<PackageEntry> described);

/// What `brew cleanup -n` printed, as an estimate; nothing when it names nothing.
[[nodiscard]] std::optional<CleanupEstimate> parse_cleanup_estimate(std::string_view text);

/// `scan_manager` before anything is measured: the listed and described entries with their
/// size paths and the lister's own figures, in that order; error and locations filled.
[[nodiscard]] std::optional<ManagerEntry> collect_manager(ManagerId id, const ScanContext& context,
                                                          const ProgressHandle& progress);

/// Everything known of one manager; nothing when it was not detected and none of its folders
/// exist. Never fails: problems are lines of `error`.
[[nodiscard]] std::optional<ManagerEntry> scan_manager(ManagerId id, const ScanContext& context,
                                                       const ProgressHandle& progress);

/// One manager's part of the package scan and the counters it shares with the others.
struct ScanManagerJob {
    ManagerId id = ManagerId::Homebrew;
    const ScanContext* context = nullptr;
    /// The manager's own scan reports here (the package scan passes a silent one).
    ProgressHandle scan_progress;
    /// The job's handle, for the one "checking" update per manager.
    ProgressHandle job_progress;
    std::uint64_t total = kManagerCount;
    std::atomic<std::uint64_t>* bytes_found = nullptr;
    std::atomic<std::uint64_t>* managers_done = nullptr;
};

/// `scan_manager`, then the counters grow and one throttled "checking" update goes out.
[[nodiscard]] std::optional<ManagerEntry> scan_manager_job(const ScanManagerJob& job);

}  // namespace vantorel::packages
