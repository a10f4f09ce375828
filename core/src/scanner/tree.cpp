#include "scanner/tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <queue>
#include <utility>

#include "base/text.h"
#include "fsutil/dates.h"
#include "platform/memory.h"

namespace vantorel::scanner {
namespace {

constexpr std::string_view kSmallerFilesName = "Smaller files";
// Bytes of walk records freed between two hand-backs of free memory while a tree is built.
constexpr std::size_t kReleaseEvery = 1 << 20;

struct Counts {
    std::uint64_t nodes = 0;
    std::uint64_t name_bytes = 0;
};

// Nodes and name bytes the record's subtree will take (the record itself not included).
void count_below(const DirRecord& record, Counts& counts) {
    counts.nodes += record.children.size() + record.files.size() + (record.small_count > 0);
    for (const FileItem& file : record.files) counts.name_bytes += file.name.size();
    for (const DirRecord& child : record.children) {
        counts.name_bytes += child.name.size();
        count_below(child, counts);
    }
}

// One entry of a folder's item list before sorting.
struct Item {
    std::uint64_t bytes;
    enum class Source : std::uint8_t { Child, File, Aggregate } source;
    std::uint32_t index;
};

// Largest first; stable: equal sizes keep the list order (subfolders, then files, then the
// aggregate). Most folders have a handful of items, sorted in place without the merge sort's
// scratch buffer.
void sort_items(std::vector<Item>& items) {
    constexpr std::size_t kInsertionSortItems = 24;
    const auto larger = [](const Item& a, const Item& b) { return a.bytes > b.bytes; };
    if (items.size() > kInsertionSortItems) {
        std::stable_sort(items.begin(), items.end(), larger);
        return;
    }
    for (std::size_t i = 1; i < items.size(); ++i) {
        const Item item = items[i];
        std::size_t j = i;
        for (; j > 0 && larger(item, items[j - 1]); --j) items[j] = items[j - 1];
        items[j] = item;
    }
}

std::string_view stored_name(const ScanTree& tree, const ScanNode& node) {
    return std::string_view(tree.names).substr(node.name_offset, node.name_length);
}

}  // namespace

std::string_view kind_text(NodeKind kind) {
    switch (kind) {
        case NodeKind::Directory:
            return "directory";
        case NodeKind::File:
            return "file";
        case NodeKind::SmallerFiles:
            return "smaller-files";
        case NodeKind::Inaccessible:
            return "inaccessible";
    }
    return "directory";
}

Result<ScanTree> flatten_tree(std::string_view root_path, DirRecord root,
                              const TreeLimits& limits) {
    // Size everything first: the 32-bit fields are checked before anything is built, and the
    // arrays are allocated once at their final length.
    Counts counts;
    counts.nodes = 1;
    count_below(root, counts);
    if (counts.nodes >= limits.max_nodes || counts.name_bytes > limits.max_name_bytes) {
        return std::unexpected(CommandError::io(
            root_path, fmt::format("too many files and folders for one map ({} nodes, {} name "
                                   "bytes)",
                                   counts.nodes, counts.name_bytes)));
    }

    ScanTree tree;
    tree.root_path = std::string(root_path);
    tree.nodes.reserve(counts.nodes);
    tree.child_indices.reserve(counts.nodes - 1);
    tree.names.reserve(counts.name_bytes);

    ScanNode root_node;
    root_node.bytes = root.bytes;
    root_node.files = root.file_count;
    root_node.modified = root.modified;
    root_node.flags = root.flags;
    root_node.kind = root.kind;
    tree.nodes.push_back(root_node);

    // Breadth first, one level at a time. The records stay where the walk left them: a level
    // is a list of pointers into the children lists of the level above, and each record's own
    // children list moves (its storage unchanged) into the owners of the next level. A level's
    // records are freed once the next level is listed, and a record's files and names as soon
    // as they are copied, so the walk's records are never copied whole while the arrays grow.
    struct Waiting {
        std::uint32_t index;
        DirRecord* record;
    };
    std::vector<Waiting> level{{0, &root}};
    std::vector<Waiting> next;
    std::vector<std::vector<DirRecord>> owners;
    std::vector<std::vector<DirRecord>> next_owners;
    std::vector<Item> items;
    // The records of one owner (one folder's children list) come one after another in a
    // level, so each owner is freed as soon as its last record is copied: the arrays grow as
    // the records shrink instead of both being held at full size.
    std::size_t owner = 0;
    std::size_t owner_left = 0;
    std::size_t freed_since_release = 0;
    while (!level.empty()) {
        next.clear();
        next_owners.clear();
        owner = 0;
        owner_left = owners.empty() ? 0 : owners[0].size();
        for (const auto [index, record_ptr] : level) {
            DirRecord& record = *record_ptr;
            items.clear();
            for (std::uint32_t i = 0; i < record.children.size(); ++i)
                items.push_back({record.children[i].bytes, Item::Source::Child, i});
            for (std::uint32_t i = 0; i < record.files.size(); ++i)
                items.push_back({record.files[i].bytes, Item::Source::File, i});
            if (record.small_count > 0)
                items.push_back({record.small_bytes, Item::Source::Aggregate, 0});
            sort_items(items);

            const auto first_child = static_cast<std::uint32_t>(tree.child_indices.size());
            for (const Item& item : items) {
                const auto node_index = static_cast<std::uint32_t>(tree.nodes.size());
                ScanNode node;
                node.parent = index;
                node.name_offset = static_cast<std::uint32_t>(tree.names.size());
                switch (item.source) {
                    case Item::Source::Child: {
                        DirRecord& child = record.children[item.index];
                        node.bytes = child.bytes;
                        node.files = child.file_count;
                        node.modified = child.modified;
                        node.name_length = static_cast<std::uint32_t>(child.name.size());
                        node.flags = child.flags;
                        node.kind = child.kind;
                        tree.names.append(child.name);
                        std::string().swap(child.name);
                        next.push_back({node_index, &child});
                        break;
                    }
                    case Item::Source::File: {
                        const FileItem& file = record.files[item.index];
                        node.bytes = file.bytes;
                        node.files = 1;
                        node.modified = file.modified;
                        node.name_length = static_cast<std::uint32_t>(file.name.size());
                        node.kind = NodeKind::File;
                        tree.names.append(file.name);
                        break;
                    }
                    case Item::Source::Aggregate:
                        node.bytes = record.small_bytes;
                        node.files = record.small_count;
                        node.modified = record.small_modified;
                        node.kind = NodeKind::SmallerFiles;
                        break;
                }
                tree.nodes.push_back(node);
                tree.child_indices.push_back(node_index);
            }
            tree.nodes[index].first_child = first_child;
            tree.nodes[index].child_count = static_cast<std::uint32_t>(items.size());
            std::vector<FileItem>().swap(record.files);
            if (!record.children.empty()) next_owners.push_back(std::move(record.children));
            if (owner_left > 0 && --owner_left == 0) {
                freed_since_release += owners[owner].capacity() * sizeof(DirRecord);
                std::vector<DirRecord>().swap(owners[owner]);
                if (++owner < owners.size()) owner_left = owners[owner].size();
                // Freed records are handed back to the system now and then, so the pages the
                // arrays grow into are not on top of the ones the records left.
                if (freed_since_release >= kReleaseEvery) {
                    platform::release_free_memory();
                    freed_since_release = 0;
                }
            }
        }
        // This level's records (their children lists moved out) are freed here.
        owners = std::move(next_owners);
        level.swap(next);
    }
    tree.node_count = tree.nodes.size();
    return tree;
}

bool node_live(const ScanTree& tree, std::uint32_t index) {
    return index < tree.nodes.size() && (tree.nodes[index].flags & kRemoved) == 0;
}

std::span<const std::uint32_t> children_of(const ScanTree& tree, std::uint32_t index) {
    if (index >= tree.nodes.size()) return {};
    const ScanNode& node = tree.nodes[index];
    const std::size_t begin = std::min<std::size_t>(node.first_child, tree.child_indices.size());
    const std::size_t count =
        std::min<std::size_t>(node.child_count, tree.child_indices.size() - begin);
    return std::span<const std::uint32_t>(tree.child_indices).subspan(begin, count);
}

std::string node_name(const ScanTree& tree, std::uint32_t index, NodeKind kind) {
    if (index == 0) return tree.root_name;
    if (kind == NodeKind::SmallerFiles) return std::string(kSmallerFilesName);
    if (index >= tree.nodes.size()) return {};
    return std::string(stored_name(tree, tree.nodes[index]));
}

std::vector<std::uint32_t> node_ancestors(const ScanTree& tree, std::uint32_t index) {
    std::vector<std::uint32_t> chain{index};
    while (chain.back() < tree.nodes.size()) {
        const std::uint32_t parent = tree.nodes[chain.back()].parent;
        if (parent == kNoParent) break;
        chain.push_back(parent);
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

std::string node_path(const ScanTree& tree, std::uint32_t index) {
    std::string path = tree.root_path;
    const std::vector<std::uint32_t> chain = node_ancestors(tree, index);
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (chain[i] >= tree.nodes.size()) continue;
        const std::string_view name = stored_name(tree, tree.nodes[chain[i]]);
        if (name.empty()) continue;
        if (path.empty() || path.back() != '/') path.push_back('/');
        path.append(name);
    }
    return path;
}

std::optional<SpaceNode> node_view(const ScanTree& tree, std::uint32_t index) {
    if (!node_live(tree, index)) return std::nullopt;
    const ScanNode& node = tree.nodes[index];
    SpaceNode view;
    view.id = index;
    view.kind = node.kind;
    view.bytes = node.bytes;
    view.files = node.files;
    if (node.parent == kNoParent || node.parent >= tree.nodes.size()) {
        view.share = 1.0;
    } else {
        const std::uint64_t parent_bytes = tree.nodes[node.parent].bytes;
        view.share = parent_bytes == 0
                         ? 0.0
                         : static_cast<double>(node.bytes) / static_cast<double>(parent_bytes);
    }
    view.name = index == 0 ? tree.root_name : node_name(tree, index, node.kind);
    view.removable = index != 0 && node.kind != NodeKind::SmallerFiles;
    view.path = lossy_utf8(node_path(tree, index));
    view.modified = fsutil::unix_to_rfc3339(node.modified);
    if (node.kind == NodeKind::Directory) {
        for (const std::uint32_t child : children_of(tree, index)) {
            if (node_live(tree, child)) {
                view.has_children = true;
                break;
            }
        }
    }
    return view;
}

SpaceNode root_view(const ScanTree& tree) {
    if (auto view = node_view(tree, 0)) return std::move(*view);
    SpaceNode fallback;
    fallback.name = tree.root_name;
    fallback.path = lossy_utf8(tree.root_path);
    return fallback;
}

std::vector<SpaceNode> largest_files(const ScanTree& tree, std::size_t limit) {
    if (limit == 0) return {};
    using Pair = std::pair<std::uint64_t, std::uint32_t>;  // (bytes, id)
    // A min-heap of the best `limit` pairs: the least (fewest bytes, then lowest id) on top.
    std::priority_queue<Pair, std::vector<Pair>, std::greater<>> kept;
    for (std::uint32_t i = 0; i < tree.nodes.size(); ++i) {
        const ScanNode& node = tree.nodes[i];
        if (node.kind != NodeKind::File || (node.flags & kRemoved) != 0) continue;
        const Pair pair{node.bytes, i};
        if (kept.size() < limit) {
            kept.push(pair);
        } else if (kept.top() < pair) {
            kept.pop();
            kept.push(pair);
        }
    }
    std::vector<Pair> ordered;
    ordered.reserve(kept.size());
    while (!kept.empty()) {
        ordered.push_back(kept.top());
        kept.pop();
    }
    std::reverse(ordered.begin(), ordered.end());
    std::vector<SpaceNode> views;
    views.reserve(ordered.size());
    for (const auto& [bytes, id] : ordered) {
        if (auto view = node_view(tree, id)) views.push_back(std::move(*view));
    }
    return views;
}

}  // namespace vantorel::scanner
