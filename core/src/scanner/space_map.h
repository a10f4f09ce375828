#pragma once

// The space map's work on stored scans: the scan command's steps (root, display name, scan,
// summary, store), one folder of the map with previews, and taking removed paths off a tree.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "scanner/space_store.h"
#include "scanner/tree.h"

namespace vantorel::scanner {

/// A count and its bytes.
struct Tally {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    bool operator==(const Tally&) const = default;
};

struct ScanStats {
    std::uint64_t duration_ms = 0;
    std::uint64_t files = 0;
    std::uint64_t directories = 0;
    std::uint64_t inaccessible = 0;
    std::vector<std::string> inaccessible_paths;
    /// Why each of `inaccessible_paths` was not read ("{path}: …"); empty for a refusal.
    std::vector<std::string> inaccessible_reasons;
    std::uint64_t nodes = 0;
    bool cancelled = false;
};

/// The reply of a space scan.
struct SpaceScanResult {
    std::string scan_id;
    SpaceNode root;
    ScanStats stats;
    /// How many of the 50 largest files there are, and their bytes.
    Tally largest_files;
};

/// The folder to scan and its display name.
struct ScanRoot {
    std::string path;
    std::string display_name;
};

/// How many of the largest files the scan reply sums up.
inline constexpr std::size_t kLargestFilesSummed = 50;

/// Trims Unicode white space; "~" or nothing is the home folder ("Home"); anything else must
/// begin with "/" ("{} is not a full path to a folder", kind invalid) and is named "Home",
/// the startup volume's name (`startup_volume_name`), "Applications" or by its last component
/// ("/" for the root folder). "/Applications" and
/// "/System/Volumes/Data" (on Linux the system volume "/") are read at their
/// `system_location`, so VANTOREL_SYSTEM_ROOT moves them.
[[nodiscard]] Result<ScanRoot> resolve_scan_root(std::string_view root, std::string_view home);

/// The whole scan command: resolves the root against the user's home folder, scans it with
/// the space map's options, builds the reply and stores the tree under `job_id`. A failure
/// of the scan is returned unchanged and nothing is stored; a cancelled scan is stored and
/// replied normally.
[[nodiscard]] Result<SpaceScanResult> space_scan(SpaceStore& store, std::string_view job_id,
                                                 std::string_view root,
                                                 const ProgressHandle& progress);
/// The same with the tree already made (the steps after the walk).
[[nodiscard]] SpaceScanResult store_scan(SpaceStore& store, std::string_view job_id,
                                         std::string display_name, ScanTree tree);

struct TrailStep {
    std::uint32_t id = 0;
    std::string name;
    std::string path;
};

struct SpaceChild {
    SpaceNode node;
    /// The child's first live children (at most 24), for the first 48 listed children only.
    std::vector<SpaceNode> preview;
    /// The child's live children beyond `preview`.
    Tally preview_rest;
};

/// Where a deep folder's trail leaves steps out: after its first `after` steps, `count` steps.
struct TrailGap {
    std::uint64_t after = 0;
    std::uint64_t count = 0;
    bool operator==(const TrailGap&) const = default;
};

struct SpaceChildren {
    SpaceNode node;
    /// From the root down to the node itself. Beyond `kTrailWhole` steps only the first
    /// `kTrailHead` and the last `kTrailTail` are kept, and `trail_gap` says how many were left out
    /// between them.
    std::vector<TrailStep> trail;
    /// Nothing left out: {0, 0}.
    TrailGap trail_gap;
    /// The first `limit` live children.
    std::vector<SpaceChild> children;
    /// The live children beyond `limit`.
    Tally remainder;
};

inline constexpr std::size_t kPreviewChildren = 48;
inline constexpr std::size_t kPreviewNodes = 24;
/// A trail of up to this many steps is given whole. A longer one keeps the steps near the root
/// and the ones just above the folder: its size is bounded by a few paths rather than growing
/// with the square of the depth.
inline constexpr std::size_t kTrailWhole = 64;
inline constexpr std::size_t kTrailHead = 8;
inline constexpr std::size_t kTrailTail = 8;
static_assert(kTrailHead + kTrailTail <= kTrailWhole);

/// One folder of the map. A node outside the tree or removed: kind not-found, "That folder
/// is no longer on the map".
[[nodiscard]] Result<SpaceChildren> space_children(const ScanTree& tree, std::uint32_t node_id,
                                                   std::uint32_t limit);

struct SpaceRemovalResult {
    SpaceNode root;
    /// Bytes taken out of the tree by this call.
    std::uint64_t bytes = 0;
    /// The given paths that were not applied, unchanged, in request order.
    std::vector<std::string> missing;
};

/// Takes removed paths off the tree in the given order: marks their nodes removed, lowers
/// every ancestor's bytes and files (stopping at 0) and re-sorts the touched child lists.
[[nodiscard]] SpaceRemovalResult apply_removal(ScanTree& tree, std::span<const std::string> paths);

}  // namespace vantorel::scanner
