#include "archive/tree_names.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/entries.h"
#include "archive/names.h"
#include "fsutil/rebuildable.h"
#include "scanner/scan.h"

namespace vantorel::archive {

Result<void> check_tree_names(const scanner::ScanTree& tree, std::string_view top_name) {
    using scanner::NodeKind;
    // Each folder's name in the archive, with its closing "/", in bytes; parents come first.
    std::vector<std::uint64_t> bytes(tree.nodes.size(), 0);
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
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        const scanner::ScanNode& node = tree.nodes[i];
        if (node.kind == NodeKind::SmallerFiles) continue;
        const bool folder = node.kind != NodeKind::File;
        if (node.parent == scanner::kNoParent) {
            bytes[i] = top_name.size() + 1;
        } else {
            bytes[i] = bytes[node.parent] + node.name_length + (folder ? 1 : 0);
        }
        TRY(check_zip_name_length(bytes[i], [&] { return name_of(i); }));
    }
    return ok();
}

Result<SourceMeasure> measure_source(std::string_view source, bool leave_out_rebuildable,
                                     const ProgressHandle& progress) {
    // Called from the scanner's threads at once.
    std::atomic<std::uint64_t> excluded{0};
    scanner::ScanOptions options;
    options.small_file_threshold = scanner::kFoldEveryFile;
    options.logical_sizes = true;
    options.exclude = [&](const scanner::ListedFolder& folder, std::string_view name) {
        if (!leave_out_rebuildable || !fsutil::classify_rebuildable_in(folder.fd(), name))
            return scanner::ExclusionVerdict::Include;
        excluded.fetch_add(1, std::memory_order_relaxed);
        return scanner::ExclusionVerdict::Skip;
    };
    SourceMeasure measure{TRY(scanner::scan_folder(source, options, progress)), 0};
    if (measure.tree.cancelled) return std::unexpected(CommandError::cancelled());
    // A folder the archive would refuse is refused here in the same words.
    TRY(check_tree_names(measure.tree, source_top_name(source)));
    measure.excluded_folders = excluded.load();
    return measure;
}

}  // namespace vantorel::archive
