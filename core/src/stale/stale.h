#pragma once

// Unused folders: the large folders of the home folder that nothing changed (and, where the
// system records it, nobody used) for months. One scan of the home folder answers every month
// threshold; the tree is dropped when the call ends and never enters the store of space scans.
//
// Safety rules (stated again at the checks in stale.cpp):
//  - a folder is offered whole only when the path guard accepts it for removal by the user;
//  - a folder that holds a Photos library or anything the scan could not read is never offered
//    whole (the walk looks inside it instead), and a Photos library is never entered;
//  - rebuildable build output is left to the projects scan;
//  - every folder found goes to the Trash.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "base/removal.h"
#include "fsutil/guard.h"
#include "scanner/scan.h"
#include "scanner/tree.h"

namespace vantorel::stale {

/// The threshold used when the caller names none, in months.
inline constexpr std::uint32_t kDefaultMonths = 6;
/// The smallest folder worth listing when the caller names none (allocated bytes).
inline constexpr std::uint64_t kDefaultMinBytes = 100'000'000;
/// The thresholds every call answers, beside the caller's own.
inline constexpr std::array<std::uint32_t, 4> kBaseThresholds{3, 6, 12, 24};
/// A month of 30.44 days, in seconds.
inline constexpr std::int64_t kMonthSeconds = 2'630'016;
/// The metadata key of the date a folder was last used.
inline constexpr std::string_view kLastUsedKey = "kMDItemLastUsedDate";
/// The message of a request for zero months.
inline constexpr std::string_view kNoMonths = "Pick at least one month";

/// What the caller asks for, defaults applied.
struct StaleOptions {
    /// The caller's threshold in months; 0 is refused.
    std::uint32_t months = kDefaultMonths;
    /// Folders below this many allocated bytes are not listed.
    std::uint64_t min_bytes = kDefaultMinBytes;
};

/// One unused folder.
struct StaleFolder {
    /// Absolute path, its bytes as they are.
    std::string path;
    /// Last component of the path (the whole path when it has none), as text.
    std::string name;
    /// Allocated bytes of the whole folder.
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    /// The newest modification time inside, RFC 3339; absent when none was recorded.
    std::optional<std::string> last_modified;
    /// The metadata tool's last-used date as it gave it; absent when it gave none.
    std::optional<std::string> last_used;
    /// The later of the two above, RFC 3339.
    std::optional<std::string> last_touched;
    /// Whole days from `last_touched` to now; 0 when that lies in the future.
    std::uint32_t idle_days = 0;
    /// The name has a package-bundle extension (ASCII case ignored).
    bool is_bundle = false;
    RemovalMethod removal = RemovalMethod::Trash;
};

/// The folders of one threshold, largest first.
struct StaleGroup {
    std::uint32_t months = 0;
    std::vector<StaleFolder> folders;
    /// Sum of the folders' bytes.
    std::uint64_t total_bytes = 0;
};

struct StaleScanResult {
    /// The scanned folder, as text.
    std::string root;
    std::uint32_t months = kDefaultMonths;
    std::uint64_t min_bytes = kDefaultMinBytes;
    /// One group per threshold, ascending by months.
    std::vector<StaleGroup> groups;
};

/// 3, 6, 12, 24 and `months`, ascending, each once.
[[nodiscard]] std::vector<std::uint32_t> thresholds(std::uint32_t months);

/// What the scan does with the folder `name` met in a folder `depth` levels below the root:
/// the Library folder and the hidden folders directly in the root are left out altogether; a
/// Photos library is kept as a closed node (its contents neither walked nor counted);
/// everything else is walked.
[[nodiscard]] scanner::ExclusionVerdict stale_exclusion(std::uint32_t depth, std::string_view name);

/// How the home folder is scanned: with `stale_exclusion`, every file folded into its folder's
/// aggregate, allocated sizes; with `track_use`, each aggregate carries its files' newest
/// access time.
[[nodiscard]] scanner::ScanOptions stale_scan_options(bool track_use);

/// For each node of a tree scanned with `track_use`, the newest access time of the files at
/// or below it (0 when none was read).
[[nodiscard]] std::vector<std::int64_t> newest_access_times(const scanner::ScanTree& tree);

/// What the candidate walk of one threshold reads.
struct CandidateContext {
    const scanner::ScanTree& tree;
    const fsutil::SafetyContext& safety;
    /// Unix seconds; a folder changed before this is old enough.
    std::int64_t cutoff = 0;
    std::uint64_t min_bytes = 0;
    /// Where the last use comes from the tree itself: `newest_access_times` of it. A folder
    /// used since the cutoff is then neither offered nor asked about; the walk looks inside.
    const std::vector<std::int64_t>* used = nullptr;
};

/// Appends to `out` the largest folders at or below `index` that may be offered whole for the
/// cutoff (old enough, accepted by the guard, holding nothing excluded or unreadable), walking
/// into the others. Folders below `min_bytes`, hidden folders, applications (".app", case
/// counting), Photos libraries and rebuildable output are never offered nor walked; a package
/// bundle that cannot be offered whole is not walked either. The walk keeps its own stack and
/// builds each folder's path from its parent's, so its cost does not grow with the depth.
void stale_candidates(const CandidateContext& context, std::uint32_t index,
                      std::vector<std::uint32_t>& out);

/// The whole job for the user's home folder ("/var/empty" when there is none).
/// Errors: months 0 is kind "invalid" with "Pick at least one month" (nothing is scanned); the
/// scan's own errors unchanged; kind "cancelled" when the scan or the walk is cancelled.
[[nodiscard]] Result<StaleScanResult> stale_scan_job(const StaleOptions& options,
                                                     const ProgressHandle& progress);

/// `stale_scan_job` for the folder `root` (bytes).
[[nodiscard]] Result<StaleScanResult> stale_scan_at(std::string_view root,
                                                    const StaleOptions& options,
                                                    const ProgressHandle& progress);

}  // namespace vantorel::stale
