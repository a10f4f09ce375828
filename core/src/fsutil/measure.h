#pragma once

// How much disk space a file or folder tree takes, many trees at once, a volume's figures
// and the size of the user's Trash. Sizes are allocated 512-byte blocks, never lengths.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/progress.h"

namespace vantorel::fsutil {

/// The result of measuring one path.
struct TreeSize {
    /// Allocated size: st_blocks × 512 over every entry counted, folders included.
    std::uint64_t bytes = 0;
    /// Entries that are not folders, each multiply-linked file once per measurement.
    std::uint64_t files = 0;
    /// Folders counted, the root included when it is one.
    std::uint64_t folders = 0;
    /// Entries that could not be examined (root status, folder listing, listing entry, status).
    std::uint64_t unreadable = 0;
    /// Newest st_mtime (whole seconds) of the files counted; absent when none is above 0.
    std::optional<std::int64_t> modified;

    bool operator==(const TreeSize&) const = default;
};

/// The size of the user's Trash, sent to the page as {path, bytes, items, readable}.
struct TrashSummary {
    /// The Trash folder, its bytes as they are.
    std::string path;
    /// Sum of the measured bytes of the entries.
    std::uint64_t bytes = 0;
    /// Entries directly inside the Trash.
    std::uint64_t items = 0;
    /// False when the Trash's contents cannot be listed.
    bool readable = true;
    /// Why an unlistable Trash is not listed, when there is more to say than that the system
    /// refused (a link in place of one of its folders); empty otherwise, and then not sent.
    std::string reason{};
    /// Folders and entries inside the Trash that could not be read (a folder of the user's own
    /// at mode 000, say): `bytes` then leaves out what they hold.
    std::uint64_t unreadable = 0;

    bool operator==(const TrashSummary&) const = default;
};

/// The figures of one volume, in bytes.
struct DiskSpace {
    std::string volume_name;
    std::uint64_t total_bytes = 0;
    std::uint64_t free_bytes = 0;
    std::uint64_t available_bytes = 0;
    std::uint64_t purgeable_bytes = 0;

    bool operator==(const DiskSpace&) const = default;
};

/// How a path that is itself a symbolic link is measured.
enum class RootLink : std::uint8_t {
    /// As one file of the link's own allocated size: what removing the link frees.
    AsFile,
    /// As holding nothing (every figure 0). For what a cleanup scan offers: a link to a cache
    /// holds none of the cache, clearing it would only delete the user's link, and the program
    /// would then make a real cache in its place. Such a path holds no file, so it is not
    /// offered.
    HoldsNothing,
};

/// Measures `path` (bytes) without following a final symbolic link and without leaving the
/// root's device. Walks on the general work-stealing pool; sends throttled "measuring"
/// reports per folder and stops listing once the handle's flag is set (figures stay
/// partial). Never fails: a missing root gives all zeros with `unreadable` 1.
[[nodiscard]] TreeSize measure_tree(std::string_view path, const ProgressHandle& progress,
                                    RootLink root_link = RootLink::AsFile);

/// What a measure does with a folder that refuses to be listed.
enum class ClosedFolders : std::uint8_t {
    /// Counts it as unreadable, with its own size only.
    Unread,
    /// A folder of the user's own (on the walk's device, no mount root) that lacks its owner's
    /// read or search bit is given them for the look and has its own mode back once it and
    /// everything below it were measured, as removing it would open it up: so the figure is what
    /// its removal takes away. Only while the walks may keep one more folder open (each such
    /// folder is held until it has its mode back); past that it counts as unreadable.
    OpenedUp,
};

/// `measure_tree` of the entry `name` of the open folder `dir_fd` (which may be opened with
/// O_PATH): nothing on the way to that folder is looked up again. Progress reports name the
/// entry by `name`.
[[nodiscard]] TreeSize measure_tree_at(int dir_fd, std::string_view name,
                                       const ProgressHandle& progress,
                                       RootLink root_link = RootLink::AsFile,
                                       ClosedFolders closed = ClosedFolders::Unread);

/// `measure_tree` of every path on the general pool, results in the order of `paths`. Each
/// path is its own measurement (a file linked from two paths counts in both). Reports
/// "measuring" with done/total over paths through `progress`; never reports cancellation.
[[nodiscard]] std::vector<TreeSize> run_parallel_measure(std::span<const std::string> paths,
                                                         const ProgressHandle& progress,
                                                         RootLink root_link = RootLink::AsFile);

/// Shared counters of one `run_parallel_measure` call.
struct MeasureRun;

/// The worker step of `run_parallel_measure`: measures `paths[first, last)` into the same
/// slots of `out` and reports each finished path.
void measure_paths(std::span<const std::string> paths, std::size_t first, std::size_t last,
                   std::span<TreeSize> out, MeasureRun& run);

/// The volume holding `path`: total, free and available (the same figure) bytes; name empty
/// and purgeable 0. "invalid" for a path with a NUL byte, else the statfs error.
[[nodiscard]] Result<DiskSpace> volume_space(std::string_view path);

/// The user's Trash for the home folder `home`: its entries counted and measured in
/// parallel with `progress`, each within the Trash's files/ folder as it was opened. An
/// unlistable Trash gives `readable` false, 0 items, 0 bytes; so does a Trash whose files/ or
/// info/ is a link, with the `reason`.
[[nodiscard]] TrashSummary measure_trash(std::string_view home, const ProgressHandle& progress);

}  // namespace vantorel::fsutil
