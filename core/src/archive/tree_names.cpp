/*
 * Estimates how large a zip archive of a folder would be, using a scan, and refuses up front any
 * entry whose name in the archive the zip format cannot hold. The scanner's callbacks, which may
 * run on several threads at once, add up file names a folder at a time into atomics and keep the
 * first refusal under a lock. Folder names are then summed and checked over the finished tree.
 * When the estimate needs ZIP64 fields, the archive's own entry list is built and measured
 * instead.
 */
#include "archive/tree_names.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive/entries.h"
#include "archive/names.h"
#include "archive/zip_writer.h"
#include "fsutil/rebuildable.h"
#include "scanner/scan.h"

namespace vantorel::archive {

Result<std::uint64_t> check_tree_names(const scanner::ScanTree& tree, std::string_view top_name) {
    using scanner::NodeKind;
    // Each folder's name in the archive, with its closing "/", in bytes; parents come first.
    std::vector<std::uint64_t> bytes(tree.nodes.size(), 0);
    // Builds the full name only when an error needs it: it follows parent links to the top, then
    // joins the components from the top down, skipping the top's node because top_name stands for
    // it.
    const auto name_of = [&](std::size_t index) {
        std::vector<std::size_t> chain;
        for (std::size_t at = index; at != scanner::kNoParent; at = tree.nodes[at].parent)
            chain.push_back(at);
        std::string name(top_name);
        for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
            const scanner::ScanNode& node = tree.nodes[*it];
            name.push_back('/');
            name.append(tree.names, node.name_offset, node.name_length);
        }
        if (tree.nodes[index].kind != NodeKind::File) name.push_back('/');
        return name;
    };
    std::uint64_t overhead = 0;
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        const scanner::ScanNode& node = tree.nodes[i];
        // SmallerFiles nodes get no entry of their own, so they add neither a check nor any
        // overhead.
        if (node.kind == NodeKind::SmallerFiles) continue;
        const bool folder = node.kind != NodeKind::File;
        // Example: top "src" takes 4 bytes for "src/"; its folder "lib" takes 4+3+1 = 8 for
        // "src/lib/"; a file "a.c" in it takes 8+3 = 11.
        if (node.parent == scanner::kNoParent) {
            bytes[i] = top_name.size() + 1;
        } else {
            bytes[i] = bytes[node.parent] + node.name_length + (folder ? 1 : 0);
        }
        TRY(check_zip_name_length(bytes[i], [&] { return name_of(i); }));
        overhead += zip_entry_overhead(bytes[i]);
    }
    return overhead;
}

Result<SourceMeasure> measure_source(std::string_view source, bool leave_out_rebuildable,
                                     const ProgressHandle& progress) {
    const std::string top_name = source_top_name(source);
    // Called from the scanner's threads at once.
    std::atomic<std::uint64_t> excluded{0};
    std::atomic<std::uint64_t> file_overhead{0};
    std::atomic<std::uint64_t> file_entries{0};
    // The first file whose name the archive would refuse.
    std::mutex refused_lock;
    std::optional<CommandError> refused;
    scanner::ScanOptions options;
    options.small_file_threshold = scanner::kFoldEveryFile;
    options.logical_sizes = true;
    options.exclude = [&](const scanner::ListedFolder& folder, std::string_view name) {
        // With rebuildable output kept, every name is included without calling the classifier;
        // each skipped name is counted for excluded_folders.
        if (!leave_out_rebuildable || !fsutil::classify_rebuildable_in(folder.fd(), name))
            return scanner::ExclusionVerdict::Include;
        excluded.fetch_add(1, std::memory_order_relaxed);
        return scanner::ExclusionVerdict::Skip;
    };
    options.file_names = [&](const scanner::ListedFolder& folder, const scanner::FileNames& names) {
        if (names.count == 0) return;
        // Each file's name in the archive: the folder's name, "/", its own.
        const std::uint64_t prefix = top_name.size() + folder.bytes_below_root() + 1;
        file_entries.fetch_add(names.count, std::memory_order_relaxed);
        // The names' own bytes count twice because a zip stores each name in both the local header
        // and the central directory.
        file_overhead.fetch_add(names.count * zip_entry_overhead(prefix) + 2 * names.bytes,
                                std::memory_order_relaxed);
        // Files in one folder share the prefix, so checking only the longest name covers them all.
        const auto checked = check_zip_name_length(prefix + names.longest.size(), [&] {
            std::string name = top_name;
            // Rebuilds the path below the source and adds a slash when that part does not start
            // with one.
            const std::string_view below = std::string_view(folder.path()).substr(source.size());
            if (!below.empty() && below.front() != '/') name.push_back('/');
            name.append(below).append("/").append(names.longest);
            return name;
        });
        if (!checked) {
            // Only the first refusal is kept; later refusals from other threads are dropped.
            const std::scoped_lock guard(refused_lock);
            if (!refused) refused = checked.error();
        }
    };
    SourceMeasure measure{TRY(scanner::scan_folder(source, options, progress)), 0, 0};
    if (measure.tree.cancelled) return std::unexpected(CommandError::cancelled());
    // A folder the archive would refuse is refused here in the same words.
    const std::uint64_t folder_overhead = TRY(check_tree_names(measure.tree, top_name));
    // A folder's refusal from check_tree_names is reported before any file's refusal.
    if (refused) return std::unexpected(*refused);
    measure.excluded_folders = excluded.load();
    const std::uint64_t folders = measure.tree.directories;
    // The first node's byte count serves as the data total; an empty tree counts as no data.
    const std::uint64_t data = measure.tree.nodes.empty() ? 0 : measure.tree.nodes[0].bytes;
    measure.zip_bytes = data + folder_overhead + file_overhead.load() +
                        zip_end_bytes(folders + file_entries.load());
    // ZIP64 fields come with a file of kLargeFileBytes or more and with entries that lie past
    // 4 GiB, which only the order of the entries tells: the archive's own list gives it.
    if (data >= kLargeFileBytes || measure.zip_bytes >= kZipMax32) {
        const auto list = list_entries(
            source, leave_out_rebuildable ? Rebuildable::LeaveOut : Rebuildable::Include, progress);
        // A listing that fails for any reason other than cancellation leaves the estimate computed
        // above in place rather than failing the measure.
        if (list) {
            measure.zip_bytes = stored_zip_bytes(*list);
        } else if (list.error().kind == CommandErrorKind::Cancelled) {
            return std::unexpected(list.error());
        }
    }
    return measure;
}

}  // namespace vantorel::archive
