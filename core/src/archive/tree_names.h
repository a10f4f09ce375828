#pragma once

// What the archive's estimate can tell from a measured tree before anything is written.

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/progress.h"
#include "scanner/tree.h"

namespace vantorel::archive {

/// Fails as the archive would (`check_zip_name_length`) when an entry of `tree`, a measure of
/// the folder whose archive names begin with `top_name`, would carry a name longer than a zip
/// entry's name can hold: a folder's, or a file's that has a node of its own. The files folded
/// into a folder's aggregate are not named in the tree and are not judged. Gives what the
/// folders' entries take in the archive besides data (`zip_entry_overhead` of each name).
[[nodiscard]] Result<std::uint64_t> check_tree_names(const scanner::ScanTree& tree,
                                                     std::string_view top_name);

/// What an archive of a folder would hold, measured before anything is written.
struct SourceMeasure {
    /// File lengths, every file folded into its folder (one node per folder).
    scanner::ScanTree tree;
    /// Rebuildable folders left out, when that was asked.
    std::uint64_t excluded_folders = 0;
    /// The most the archive takes when no file shrinks: the files' lengths and the links'
    /// targets (the tree's bytes), every entry's local header and directory record, each with
    /// the entry's whole name, and the end records, with ZIP64 fields wherever a file's size
    /// or an entry's place past 4 GiB needs them (then from the archive's own list of the
    /// folder, in its order). A deep folder's names can take far more than its files.
    std::uint64_t zip_bytes = 0;
};

/// Measures the checked folder path `source` with the scanner, leaving out rebuildable folders
/// when `leave_out_rebuildable` (judged through the open folder above each, at any depth), and
/// fails as the archive would for a name too long for the format, a folder's or a file's. A
/// Stop answers "cancelled".
[[nodiscard]] Result<SourceMeasure> measure_source(std::string_view source,
                                                   bool leave_out_rebuildable,
                                                   const ProgressHandle& progress);

}  // namespace vantorel::archive
