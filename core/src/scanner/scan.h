#pragma once

// The parallel folder walk: reads every folder of a tree with the bulk reader, counts each
// hard-linked file once, stays on the root's volume, folds small files into one aggregate per
// folder and returns the compact size tree.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "scanner/bulk.h"
#include "scanner/tree.h"

namespace vantorel::scanner {

/// One byte: what the walk does with a subfolder. Any other value acts as `Skip`.
enum class ExclusionVerdict : std::uint8_t {
    /// Walk the folder.
    Include = 0,
    /// Do not walk it; it becomes a childless node carrying only its own storage.
    Exclude = 1,
    /// Leave it out entirely.
    Skip = 2,
};

/// The space map's small-file threshold: files below 1,000,000 bytes are folded.
inline constexpr std::uint64_t kSpaceSmallFileThreshold = 1'000'000;
/// A threshold that folds every file.
inline constexpr std::uint64_t kFoldEveryFile = std::numeric_limits<std::uint64_t>::max();

/// The folder being read, as the exclusion sees it when asked about one of its subfolders.
/// Valid only during that call.
class ListedFolder {
public:
    /// Levels below the scan's root: 0 for the root itself.
    [[nodiscard]] virtual std::uint32_t depth() const = 0;
    /// An open descriptor of the folder, for status calls relative to it (a subfolder's
    /// markers are looked at by name, at any depth, without a path).
    [[nodiscard]] virtual int fd() const = 0;
    /// Its full path (bytes): built on the first call, at a cost that grows with the depth.
    [[nodiscard]] virtual const std::string& path() const = 0;
    /// Bytes of its path below the scan's root: each name from the root down after a "/";
    /// 0 for the root itself.
    [[nodiscard]] virtual std::uint64_t bytes_below_root() const = 0;

protected:
    ~ListedFolder() = default;
};

/// The names of a folder's files and links (every entry that is not a folder, socket, pipe or
/// device), as one folder's reading gave them.
struct FileNames {
    std::uint64_t count = 0;
    /// Their names' bytes together.
    std::uint64_t bytes = 0;
    /// The longest of them (bytes; empty when there is none).
    std::string longest;
};

/// How a caller chooses what is walked and how sizes are counted. Read-only during the scan.
struct ScanOptions {
    /// Called once for every subfolder that would be walked (never the root, never files),
    /// with the folder listing it and its name (text), from several threads at once. Empty
    /// means `Include` for every folder.
    std::function<ExclusionVerdict(const ListedFolder& folder, std::string_view name)> exclude;
    /// A file whose counted size is below this goes into its folder's aggregate.
    std::uint64_t small_file_threshold = kSpaceSmallFileThreshold;
    /// false: allocated bytes; true: a file's data length, and 0 for every folder's own storage.
    bool logical_sizes = false;
    /// true: each folder's smaller-files aggregate carries the newest access time of its files
    /// instead of their newest modification time (the folder's own time is unchanged).
    bool aggregate_access_times = false;
    /// Called once for every folder read whole, with the names of its files and links, from
    /// several threads at once. Empty: the names are not gathered.
    std::function<void(const ListedFolder& folder, const FileNames& names)> file_names;
};

/// The set of (device, file id) pairs of multiply-linked files met in one scan, in 64 shards
/// chosen by the file id's low six bits, each behind its own lock.
class HardLinkSet {
public:
    static constexpr std::size_t kShards = 64;

    /// True only the first time the pair is inserted.
    bool insert(std::int64_t device, std::uint64_t file_id);
    /// Takes a pair out again (a folder read again from the start gives its pairs back).
    void erase(std::int64_t device, std::uint64_t file_id);

private:
    struct Key {
        std::int64_t device;
        std::uint64_t file_id;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };
    struct alignas(64) Shard {
        /// Guards `keys`.
        std::mutex lock;
        std::unordered_set<Key, KeyHash> keys;
    };
    std::array<Shard, kShards> shards_;
};

/// Most unreadable folder paths kept by one scan.
inline constexpr std::size_t kInaccessiblePathsKept = 200;

/// Shared by every thread of one scan.
struct WalkState {
    WalkState(const ScanOptions& options, const ProgressHandle& progress, std::int64_t root_device)
        : options(options), progress(progress), root_device(root_device) {}

    HardLinkSet links;
    const ScanOptions& options;
    const ProgressHandle& progress;
    std::int64_t root_device;
    // Counters, relaxed atomics, on a cache line of their own: every worker adds to them, and
    // the fields above are read for every entry.
    alignas(64) std::atomic<std::uint64_t> files{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> directories{0};
    std::atomic<std::uint64_t> inaccessible{0};
    /// Guards `inaccessible_paths`.
    alignas(64) std::mutex inaccessible_lock;
    std::vector<std::string> inaccessible_paths;
    /// Why each of `inaccessible_paths` was not read, in the same order.
    std::vector<std::string> inaccessible_reasons;
};

/// What one folder's entries added to the shared walk state, so that a folder read again
/// from the start can take it back.
struct EntryLedger {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t directories = 0;
    std::vector<std::pair<std::int64_t, std::uint64_t>> links;
};

/// Reads one folder, then every folder below it, in parallel, at any depth without one call
/// per level. Each subfolder is opened relative to an open folder above it, so the depth of a
/// folder never makes it unreadable.
/// The record has no name (a folder's name is stored by its parent's record).
[[nodiscard]] DirRecord walk_dir(WalkState& state, const std::string& path, std::uint64_t own_size,
                                 std::int64_t modified);

/// Walks the tree under `root` (bytes). Fails only for the root: missing or unreadable status
/// (the system error), not a folder ("{} is not a folder", kind invalid), or refused
/// (`words().read_refused`, kind permission-denied). A cancelled scan returns
/// the tree so far with `cancelled` set. A tree too large for 32-bit indices fails with io.
[[nodiscard]] Result<ScanTree> scan_folder(std::string_view root, const ScanOptions& options,
                                           const ProgressHandle& progress,
                                           const TreeLimits& limits = {});

}  // namespace vantorel::scanner
