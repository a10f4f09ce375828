/*
 * Serves the space map from stored scan trees. It resolves the folder the user asks for into a
 * scan root, scans it with the map's small-file threshold and allocated sizes, and stores the tree
 * under the job id. Later requests are answered from that tree by node index, 0 being the root and
 * kNoParent meaning none. A children reply lists live children in stored order, folds those past
 * the limit into a remainder tally and previews the grandchildren of the first few. A removal
 * marks whole subtrees removed, subtracts their bytes and file counts from every ancestor, then
 * re-sorts each touched folder's children by size.
 */
#include "scanner/space_map.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/paths.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/words.h"
#include "scanner/scan.h"

namespace vantorel::scanner {
namespace {

constexpr std::string_view kFolderGoneMessage = "That folder is no longer on the map";

// Where a named system root is read: through the location layer, so that a fixture system
// root stands in for the real one. No trailing "/" is kept (the root of a fixture is
// "<root>/" otherwise).
std::string system_root_path(std::string_view absolute) {
    std::string path = platform::system_location(absolute);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The node's live children in stored order.
template <class Visit>
void for_live_children(const ScanTree& tree, std::uint32_t index, Visit&& visit) {
    for (const std::uint32_t child : children_of(tree, index)) {
        // Children rejected by node_live, such as removed ones, are never visited.
        if (node_live(tree, child)) visit(child);
    }
}

// The child of `index` named `name` (live or not, never an aggregate), or kNoParent.
std::uint32_t find_child(const ScanTree& tree, std::uint32_t index, std::string_view name) {
    for (const std::uint32_t child : children_of(tree, index)) {
        // Indices beyond the node array are skipped rather than read.
        if (child >= tree.nodes.size()) continue;
        const ScanNode& node = tree.nodes[child];
        // Aggregates are skipped: a removed path never names one.
        if (node.kind == NodeKind::SmallerFiles) continue;
        if (std::string_view(tree.names).substr(node.name_offset, node.name_length) == name)
            return child;
    }
    return kNoParent;
}

// The node a removed path names, or kNoParent when it is not on the map.
std::uint32_t resolve_removed(const ScanTree& tree, std::string_view path) {
    // An absolute path can never lie under a relative root, and the reverse holds too.
    const bool root_absolute = !tree.root_path.empty() && tree.root_path.front() == '/';
    const bool path_absolute = !path.empty() && path.front() == '/';
    if (root_absolute != path_absolute) return kNoParent;
    const auto root_parts = path_components(tree.root_path);
    const auto parts = path_components(path);
    // The root's components must be a prefix of the path's. With root /Users/a and path
    // /Users/a/Docs/x, Docs and then x are looked up from node 0; a path equal to the root
    // resolves to 0 itself.
    if (parts.size() < root_parts.size() ||
        !std::equal(root_parts.begin(), root_parts.end(), parts.begin()))
        return kNoParent;
    std::uint32_t current = 0;
    for (std::size_t i = root_parts.size(); i < parts.size(); ++i) {
        current = find_child(tree, current, std::string(parts[i]));
        if (current == kNoParent) return kNoParent;
    }
    return current;
}

}  // namespace

Result<ScanRoot> resolve_scan_root(std::string_view root, std::string_view home) {
    const std::string_view trimmed = trim_unicode(root);
    // An empty root or "~" means the home folder.
    if (trimmed.empty() || trimmed == "~") return ScanRoot{std::string(home), "Home"};
    if (trimmed.front() != '/') {
        return std::unexpected(CommandError::invalid(
            fmt::format("{} is not a full path to a folder", lossy_utf8(trimmed))));
    }
    ScanRoot result{std::string(trimmed), {}};
    // Home is compared first, so it takes the name "Home" even when it equals one of the special
    // locations below.
    if (same_path(trimmed, home)) {
        result.display_name = "Home";
    } else if (same_path(trimmed, "/System/Volumes/Data")) {
        result.path = system_root_path(platform::system_place("/System/Volumes/Data"));
        result.display_name = platform::startup_volume_name();
    } else if (same_path(trimmed, "/Applications")) {
        result.path = system_root_path("/Applications");
        result.display_name = "Applications";
    } else {
        result.display_name = path_display_name(trimmed);
    }
    return result;
}

SpaceScanResult store_scan(SpaceStore& store, std::string_view job_id, std::string display_name,
                           ScanTree tree) {
    // The name is put on the tree before the root view is taken and before the tree is moved into
    // the store.
    tree.root_name = std::move(display_name);
    // The reply is made before the store's lock is taken.
    SpaceScanResult result;
    result.scan_id = std::string(job_id);
    result.root = root_view(tree);
    result.stats = ScanStats{tree.duration_ms,        tree.files,
                             tree.directories,        tree.inaccessible,
                             tree.inaccessible_paths, tree.inaccessible_reasons,
                             tree.node_count,         tree.cancelled};
    // Sums at most kLargestFilesSummed of the largest files: three files of 5, 3 and 2 MB give
    // count 3 and 10 MB.
    for (const SpaceNode& file : largest_files(tree, kLargestFilesSummed)) {
        result.largest_files.count += 1;
        result.largest_files.bytes += file.bytes;
    }
    // The tree is moved into the store last, after every part of the reply has been read from it.
    store.insert(std::string(job_id), std::move(tree));
    return result;
}

Result<SpaceScanResult> space_scan(SpaceStore& store, std::string_view job_id,
                                   std::string_view root, const ProgressHandle& progress) {
    const std::string home = platform::home_or_no_home();
    const ScanRoot target = TRY(resolve_scan_root(root, home));
    ScanOptions options;
    options.small_file_threshold = kSpaceSmallFileThreshold;
    options.logical_sizes = false;
    ScanTree tree = TRY(scan_folder(target.path, options, progress));
    return store_scan(store, job_id, target.display_name, std::move(tree));
}

Result<SpaceChildren> space_children(const ScanTree& tree, std::uint32_t node_id,
                                     std::uint32_t limit) {
    auto view = node_view(tree, node_id);
    // An index with no view, whether removed or out of range, is reported as not found.
    if (!view)
        return std::unexpected(
            CommandError{CommandErrorKind::NotFound, std::string(kFolderGoneMessage)});
    SpaceChildren reply;
    reply.node = std::move(*view);
    // Each step's path is the one before it and the step's name: the path grows one name at a
    // time instead of every step walking up its whole path again. A deep folder's trail keeps
    // its first and last steps only: every step's path is built along the way, but only the
    // kept ones are copied out.
    const std::vector<std::uint32_t> ancestors = node_ancestors(tree, node_id);
    const std::size_t steps = ancestors.size();
    // The gap records where the omitted steps begin and how many there are; with, say, a head of
    // 2, a tail of 2 and 10 steps, it is {2, 6}.
    if (steps > kTrailWhole) reply.trail_gap = {kTrailHead, steps - kTrailHead - kTrailTail};
    const auto kept = [&](std::size_t i) {
        return steps <= kTrailWhole || i < kTrailHead || i >= steps - kTrailTail;
    };
    reply.trail.reserve(std::min(steps, kTrailWhole));
    // Step 0 is the root, so the path starts at the root path and the root's name is never
    // appended.
    std::string path_text = std::string(tree.root_path);
    for (std::size_t i = 0; i < steps; ++i) {
        const std::uint32_t step = ancestors[i];
        const bool known = step < tree.nodes.size();
        const NodeKind kind = known ? tree.nodes[step].kind : NodeKind::Directory;
        // An index outside the node array adds nothing to the path and is treated as a folder.
        if (i > 0 && known) {
            const ScanNode& node = tree.nodes[step];
            const std::string_view name =
                std::string_view(tree.names).substr(node.name_offset, node.name_length);
            if (!name.empty()) {
                // No slash is added after a path that already ends in one, so a root of "/" gives
                // "/Users" rather than "//Users".
                if (path_text.empty() || path_text.back() != '/') path_text.push_back('/');
                path_text.append(std::string(name));
            }
        }
        if (kept(i)) reply.trail.push_back(TrailStep{step, node_name(tree, step, kind), path_text});
    }
    std::size_t position = 0;
    reply.children.reserve(std::min<std::size_t>(limit, tree.nodes[node_id].child_count));
    for_live_children(tree, node_id, [&](std::uint32_t child) {
        // Children past the limit are only counted and summed; no view is built for them, and
        // position keeps counting.
        if (position >= limit) {
            reply.remainder.count += 1;
            reply.remainder.bytes += tree.nodes[child].bytes;
            ++position;
            return;
        }
        SpaceChild listed;
        listed.node = *node_view(tree, child);
        // Only the first kPreviewChildren listed children that have children get a preview: their
        // first kPreviewNodes live children are shown and the rest are tallied.
        if (position < kPreviewChildren && listed.node.has_children) {
            std::size_t seen = 0;
            for_live_children(tree, child, [&](std::uint32_t grandchild) {
                if (seen++ < kPreviewNodes) {
                    listed.preview.push_back(*node_view(tree, grandchild));
                } else {
                    listed.preview_rest.count += 1;
                    listed.preview_rest.bytes += tree.nodes[grandchild].bytes;
                }
            });
        }
        reply.children.push_back(std::move(listed));
        ++position;
    });
    return reply;
}

SpaceRemovalResult apply_removal(ScanTree& tree, std::span<const std::string> paths) {
    SpaceRemovalResult result;
    std::vector<std::uint32_t> touched;
    std::vector<std::uint32_t> stack;
    for (const std::string& path : paths) {
        const std::uint32_t index = resolve_removed(tree, path);
        // The root itself, anything not on the map and anything removed before is missing.
        if (index == kNoParent || index == 0 || !node_live(tree, index)) {
            result.missing.push_back(path);
            continue;
        }
        // The totals come from the removed node itself, so its descendants are never subtracted a
        // second time.
        const std::uint64_t bytes = tree.nodes[index].bytes;
        const std::uint64_t files = tree.nodes[index].files;
        // Marks the node and every descendant with a stack instead of recursion, so the depth of a
        // subtree cannot exhaust the call stack.
        stack.assign(1, index);
        while (!stack.empty()) {
            const std::uint32_t node = stack.back();
            stack.pop_back();
            tree.nodes[node].flags |= kRemoved;
            for (const std::uint32_t child : children_of(tree, node)) {
                if (child < tree.nodes.size()) stack.push_back(child);
            }
        }
        result.bytes += bytes;
        // The loop climbs parent links until it reaches an index outside the node array.
        for (std::uint32_t up = tree.nodes[index].parent; up < tree.nodes.size();
             up = tree.nodes[up].parent) {
            ScanNode& ancestor = tree.nodes[up];
            // The subtraction stops at zero: an ancestor holding 100 bytes drops to 70 after
            // removing 30, and to 0 after removing 150.
            ancestor.bytes -= std::min(ancestor.bytes, bytes);
            ancestor.files -= std::min(ancestor.files, files);
            touched.push_back(up);
        }
    }
    // An ancestor shared by several removed paths appears once per path, so the list is
    // deduplicated and each folder is sorted only once.
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (const std::uint32_t folder : touched) {
        const ScanNode& node = tree.nodes[folder];
        if (node.child_count < 2) continue;
        const auto run = children_of(tree, folder);
        // The span is turned into an iterator on child_indices, so the sort reorders the tree's
        // stored child run in place, largest first, and equal sizes keep their earlier order.
        auto begin = tree.child_indices.begin() + (run.data() - tree.child_indices.data());
        std::stable_sort(
            begin, begin + static_cast<std::ptrdiff_t>(run.size()),
            [&](std::uint32_t a, std::uint32_t b) {
                const std::uint64_t bytes_a = a < tree.nodes.size() ? tree.nodes[a].bytes : 0;
                const std::uint64_t bytes_b = b < tree.nodes.size() ? tree.nodes[b].bytes : 0;
                return bytes_a > bytes_b;
            });
    }
    // The root view is taken only after every removal and re-sort has been applied.
    result.root = root_view(tree);
    return result;
}

}  // namespace vantorel::scanner
