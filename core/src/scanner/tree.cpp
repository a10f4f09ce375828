#include "scanner/tree.h"

#include <fmt/format.h>
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cassert>
#include <new>
#include <queue>
#include <utility>

#include "base/text.h"
#include "fsutil/dates.h"
#include "platform/memory.h"

namespace vantorel::scanner {
namespace {

constexpr std::string_view kSmallerFilesName = "Smaller files";
// Folders of one level handed to a worker at a time while a tree is built.
constexpr std::size_t kFoldersPerTask = 64;
// Folders of one level laid out at least at a time, before the records they came from go.
constexpr std::size_t kWaveFolders = 1024;
// Bytes of walk records freed between two hand-backs of free memory while a tree is built.
constexpr std::size_t kReleaseEvery = 1 << 18;

struct Counts {
    std::uint64_t nodes = 0;
    std::uint64_t name_bytes = 0;
    Counts& operator+=(const Counts& other) {
        nodes += other.nodes;
        name_bytes += other.name_bytes;
        return *this;
    }
};

// Wide folders counted side by side, one inside another, on one thread at most: each is one
// wait of the pool on that thread's stack, and below them the count goes on alone, so the stack
// it takes is bounded whatever the tree's depth.
constexpr int kParallelNesting = 8;
thread_local int parallel_nesting = 0;

// Nodes and name bytes the record's subtree will take (the record itself not included), on a
// stack of pending folders; the subfolders of a large folder are counted in parallel.
Counts count_below(const DirRecord& top) {
    Counts counts;
    std::vector<const DirRecord*> pending{&top};
    while (!pending.empty()) {
        const DirRecord& record = *pending.back();
        pending.pop_back();
        const std::span<const DirRecord> children = record.children();
        counts.nodes += children.size() + record.files().size() + record.has_aggregate();
        for (const FileItem& file : record.files()) counts.name_bytes += file.name.size();
        for (const DirRecord& child : children) counts.name_bytes += child.name().size();
        if (children.size() < kFoldersPerTask || parallel_nesting >= kParallelNesting) {
            for (const DirRecord& child : children) pending.push_back(&child);
            continue;
        }
        // Isolated: while it waits, this thread runs only these folders' counts.
        ++parallel_nesting;
        counts += tbb::this_task_arena::isolate([&] {
            return tbb::parallel_reduce(
                tbb::blocked_range<std::size_t>(0, children.size(), kFoldersPerTask / 4), Counts{},
                [&](const tbb::blocked_range<std::size_t>& range, Counts sum) {
                    for (std::size_t i = range.begin(); i != range.end(); ++i)
                        sum += count_below(children[i]);
                    return sum;
                },
                [](Counts a, const Counts& b) { return a += b; });
        });
        --parallel_nesting;
    }
    return counts;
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

// Where one folder's children and their names go (the 32-bit limits were checked before
// anything is laid out). A pass over the folders fills in the counts, a prefix sum turns them
// into starting places.
struct Places {
    std::uint32_t node = 0;
    std::uint32_t name = 0;
};

// The nodes while the tree is built: each is written once, in any order, and a page costs
// memory only once a node on it is written. A folder's node is written when the folder itself
// is laid out, not when its parent is, so it never stands in memory beside the walk's record
// it comes from for longer than one wave. At the end the nodes move into the tree's array a
// slice at a time, each slice's pages going back as it is copied.
class NodeScratch {
public:
    explicit NodeScratch(std::size_t count)
        : count_(count),
          bytes_(std::max<std::size_t>(count, 1) * sizeof(ScanNode)),
          data_(platform::allocate_pages(bytes_)) {}
    NodeScratch(const NodeScratch&) = delete;
    NodeScratch& operator=(const NodeScratch&) = delete;
    ~NodeScratch() { platform::free_pages(data_, bytes_); }

    void put(std::uint32_t index, const ScanNode& node) {
        assert(index < count_);
        new (data_ + std::size_t{index} * sizeof(ScanNode)) ScanNode(node);
    }

    // Moves every node (all were written) to the end of `out`, which has room for them.
    void move_into(std::vector<ScanNode>& out) {
        constexpr std::size_t kSliceNodes = std::size_t{1} << 12;
        const auto* nodes = std::launder(reinterpret_cast<const ScanNode*>(data_));
        std::size_t released = 0;
        for (std::size_t begin = 0; begin < count_; begin += kSliceNodes) {
            const std::size_t end = std::min(count_, begin + kSliceNodes);
            out.insert(out.end(), nodes + begin, nodes + end);
            const std::size_t copied = end * sizeof(ScanNode);
            platform::release_pages(data_ + released, copied - released);
            released = copied;
        }
    }

private:
    std::size_t count_;
    std::size_t bytes_;
    std::byte* data_;
};

// One folder of a level being laid out: its record and its parent's node.
struct WaveFolder {
    DirRecord* record;
    std::uint32_t parent;
};

// Writes the folder's own node (at the place its parent gave it) and its children (sorted) at
// their places: files and the aggregate whole, subfolders only their names, each subfolder's
// record being given the places of its node and name. Its subfolders' records are put in
// their nodes' order within its block: the next level is then its blocks' records, one after
// another, without a list of its own.
void lay_out_folder(ScanTree& tree, NodeScratch& nodes, const WaveFolder& folder,
                    const Places& places, std::vector<Item>& items,
                    std::vector<DirRecord>& reordered) {
    DirRecord& record = *folder.record;
    const std::uint32_t index = record.placed_node();
    const std::span<DirRecord> children = record.children();
    const std::span<const FileItem> files = record.files();
    items.clear();
    for (std::uint32_t i = 0; i < children.size(); ++i)
        items.push_back({children[i].bytes, Item::Source::Child, i});
    for (std::uint32_t i = 0; i < files.size(); ++i)
        items.push_back({files[i].bytes, Item::Source::File, i});
    if (record.has_aggregate()) items.push_back({record.small_bytes, Item::Source::Aggregate, 0});
    sort_items(items);

    ScanNode own;
    own.bytes = record.bytes;
    own.files = record.file_count;
    own.modified = record.modified;
    own.name_offset = record.placed_name();
    own.name_length = static_cast<std::uint32_t>(record.name_length());
    own.parent = folder.parent;
    // Children were appended one after the other: a node's place in the child list is its
    // index less one.
    own.first_child = places.node - 1;
    own.child_count = static_cast<std::uint32_t>(items.size());
    own.flags = record.flags;
    own.kind = record.kind;
    nodes.put(index, own);

    std::uint32_t node_index = places.node;
    std::uint64_t name_offset = places.name;
    bool in_order = true;
    std::uint32_t next_child = 0;
    for (const Item& item : items) {
        ScanNode node;
        node.parent = index;
        node.name_offset = static_cast<std::uint32_t>(name_offset);
        std::string_view name;
        switch (item.source) {
            case Item::Source::Child: {
                DirRecord& child = children[item.index];
                name = child.name();
                child.set_place(node_index, static_cast<std::uint32_t>(name_offset));
                in_order = in_order && item.index == next_child++;
                break;
            }
            case Item::Source::File: {
                const FileItem& file = files[item.index];
                node.bytes = file.bytes;
                node.files = 1;
                node.modified = file.modified;
                node.kind = NodeKind::File;
                name = file.name;
                break;
            }
            case Item::Source::Aggregate:
                node.bytes = record.small_bytes;
                node.files = record.small_count;
                node.modified = record.small_modified;
                node.kind = NodeKind::SmallerFiles;
                break;
        }
        std::copy(name.begin(), name.end(),
                  tree.names.begin() + static_cast<std::ptrdiff_t>(name_offset));
        name_offset += name.size();
        if (item.source != Item::Source::Child) {
            node.name_length = static_cast<std::uint32_t>(name.size());
            nodes.put(node_index, node);
        }
        tree.child_indices[node_index - 1] = node_index;
        ++node_index;
    }
    if (in_order) return;
    // The records move (their names stay in the block where they are).
    reordered.clear();
    for (const Item& item : items)
        if (item.source == Item::Source::Child)
            reordered.push_back(std::move(children[item.index]));
    std::move(reordered.begin(), reordered.end(), children.begin());
    reordered.clear();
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

namespace {

// The block's counts, then its records and files, each part at its alignment.
constexpr std::size_t kHeaderBytes = alignof(DirRecord) > 8 ? alignof(DirRecord) : 8;

}  // namespace

RecordBlock::RecordBlock(std::size_t children, std::size_t files, std::size_t name_bytes) {
    static_assert(alignof(DirRecord) >= alignof(FileItem));
    if (children == 0 && files == 0) return;
    data_ = static_cast<std::byte*>(::operator new(kHeaderBytes + children * sizeof(DirRecord) +
                                                   files * sizeof(FileItem) + name_bytes));
    new (data_) Header{static_cast<std::uint32_t>(children), static_cast<std::uint32_t>(files)};
    DirRecord* records = reinterpret_cast<DirRecord*>(data_ + kHeaderBytes);
    for (std::size_t i = 0; i < children; ++i) new (records + i) DirRecord();
    FileItem* items =
        reinterpret_cast<FileItem*>(data_ + kHeaderBytes + children * sizeof(DirRecord));
    for (std::size_t i = 0; i < files; ++i) new (items + i) FileItem();
}

RecordBlock::RecordBlock(RecordBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)) {}

RecordBlock& RecordBlock::operator=(RecordBlock&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}

RecordBlock::~RecordBlock() {
    release();
}

RecordBlock::Header RecordBlock::header() const {
    if (data_ == nullptr) return Header{0, 0};
    return *reinterpret_cast<const Header*>(data_);
}

void RecordBlock::release() {
    if (data_ == nullptr) return;
    const auto holds_block = [](const DirRecord& record) {
        return !record.children().empty() || !record.files().empty();
    };
    if (std::ranges::none_of(children(), holds_block)) {
        for (DirRecord& child : children()) child.~DirRecord();
        ::operator delete(std::exchange(data_, nullptr));
        return;
    }
    // Blocks below go on a list of their own instead of each record's release calling the next
    // (a deep tree would take one call per level).
    std::vector<RecordBlock> pending;
    pending.push_back(std::move(*this));
    while (!pending.empty()) {
        RecordBlock block = std::move(pending.back());
        pending.pop_back();
        for (DirRecord& child : block.children()) {
            if (RecordBlock below = child.take_block(); below.data_ != nullptr)
                pending.push_back(std::move(below));
            child.~DirRecord();
        }
        ::operator delete(std::exchange(block.data_, nullptr));
    }
}

std::span<DirRecord> RecordBlock::children() const {
    if (data_ == nullptr) return {};
    return {reinterpret_cast<DirRecord*>(data_ + kHeaderBytes), header().children};
}

std::span<FileItem> RecordBlock::files() const {
    if (data_ == nullptr) return {};
    const Header counts = header();
    return {reinterpret_cast<FileItem*>(data_ + kHeaderBytes + counts.children * sizeof(DirRecord)),
            counts.files};
}

char* RecordBlock::names() const {
    if (data_ == nullptr) return nullptr;
    const Header counts = header();
    return reinterpret_cast<char*>(data_ + kHeaderBytes + counts.children * sizeof(DirRecord) +
                                   counts.files * sizeof(FileItem));
}

void DirRecord::set_contents(std::span<DirRecord> children, std::span<const std::string_view> names,
                             std::span<const FileItem> files) {
    assert(names.size() == children.size());
    std::size_t name_bytes = 0;
    for (const std::string_view name : names) name_bytes += name.size();
    for (const FileItem& file : files) name_bytes += file.name.size();
    fill_contents(
        children.size(), files.size(), name_bytes,
        [&](std::size_t i, DirRecord& record) {
            record = std::move(children[i]);
            return names[i];
        },
        [&](std::size_t i) { return files[i]; });
}

Result<ScanTree> flatten_tree(std::string_view root_path, DirRecord root,
                              const TreeLimits& limits) {
    // Size everything first: the 32-bit fields are checked before anything is built, and the
    // arrays are made once at their final length.
    Counts counts = count_below(root);
    counts.nodes += 1;
    if (counts.nodes >= limits.max_nodes || counts.name_bytes > limits.max_name_bytes) {
        return std::unexpected(CommandError::io(
            root_path, fmt::format("too many files and folders for one map ({} nodes, {} name "
                                   "bytes)",
                                   counts.nodes, counts.name_bytes)));
    }

    ScanTree tree;
    tree.root_path = std::string(root_path);
    NodeScratch nodes(counts.nodes);
    // Room for everything, its pages touched only as each part is laid out.
    tree.child_indices.reserve(counts.nodes - 1);
    tree.names.reserve(counts.name_bytes);

    // Breadth first, one level at a time, each level in parallel: the places of every folder's
    // children and names follow from prefix sums of their counts, and the folders then write at
    // their places side by side. The records stay where the walk left them: a level is the
    // records of the blocks of the level above (its owners, one after another, each block in
    // its nodes' order). A level is laid out a few owners at a time: the nodes grow by what
    // those owners' records give, and the owners are then freed, so the walk's records shrink
    // as the nodes fill instead of both being held at full size.
    root.set_place(0, 0);
    struct Owner {
        RecordBlock block;
        std::uint32_t node;
    };
    std::vector<Owner> owners;
    std::vector<WaveFolder> wave;
    std::vector<Places> places;
    std::size_t freed_since_release = 0;
    std::uint64_t node_end = 1;
    for (bool root_level = true; root_level || !owners.empty(); root_level = false) {
        std::vector<Owner> next_owners;
        std::size_t level_size = root_level ? 1 : 0;
        for (const Owner& owner : owners) level_size += owner.block.children().size();
        // Waves of whole owners (the root alone has none), each at least a share of the level.
        const std::size_t wave_folders = std::max<std::size_t>(kWaveFolders, level_size / 16);
        std::size_t owner = 0;
        do {
            const std::size_t first_owner = owner;
            wave.clear();
            if (root_level) wave.push_back({&root, kNoParent});
            while (owner < owners.size() && (wave.size() < wave_folders || wave.empty())) {
                for (DirRecord& record : owners[owner].block.children())
                    wave.push_back({&record, owners[owner].node});
                ++owner;
            }
            places.assign(wave.size(), Places{});
            tbb::parallel_for(
                tbb::blocked_range<std::size_t>(0, wave.size()),
                [&](const tbb::blocked_range<std::size_t>& range) {
                    for (std::size_t i = range.begin(); i != range.end(); ++i) {
                        const DirRecord& record = *wave[i].record;
                        std::uint64_t names = 0;
                        const auto children = record.children();
                        const auto files = record.files();
                        for (const DirRecord& child : children) names += child.name().size();
                        for (const FileItem& file : files) names += file.name.size();
                        places[i] =
                            Places{static_cast<std::uint32_t>(children.size() + files.size() +
                                                              record.has_aggregate()),
                                   static_cast<std::uint32_t>(names)};
                    }
                });
            std::uint64_t name_end = tree.names.size();
            for (Places& place : places) {
                const Places counts = place;
                place = Places{static_cast<std::uint32_t>(node_end),
                               static_cast<std::uint32_t>(name_end)};
                node_end += counts.node;
                name_end += counts.name;
            }
            tree.child_indices.resize(node_end - 1);
            tree.names.resize(name_end);
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, wave.size()),
                              [&](const tbb::blocked_range<std::size_t>& range) {
                                  std::vector<Item> items;
                                  std::vector<DirRecord> reordered;
                                  for (std::size_t i = range.begin(); i != range.end(); ++i)
                                      lay_out_folder(tree, nodes, wave[i], places[i], items,
                                                     reordered);
                              });
            // The records' own blocks holding subfolders (the next level's owners) move out,
            // their storage unchanged; the blocks that held the wave's records go (with their
            // files and names, all laid out now).
            for (const WaveFolder& folder : wave) {
                RecordBlock block = folder.record->take_block();
                if (!block.children().empty()) {
                    next_owners.push_back({std::move(block), folder.record->placed_node()});
                } else {
                    freed_since_release += block.files().size() * sizeof(FileItem);
                }
            }
            for (std::size_t j = first_owner; j < owner; ++j) {
                freed_since_release += owners[j].block.children().size() * sizeof(DirRecord);
                owners[j].block = RecordBlock();
            }
            if (freed_since_release >= kReleaseEvery) {
                platform::release_free_memory();
                freed_since_release = 0;
            }
        } while (owner < owners.size());
        owners = std::move(next_owners);
    }
    assert(node_end == counts.nodes);
    tree.nodes.reserve(counts.nodes);
    nodes.move_into(tree.nodes);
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
    view.path = std::string(node_path(tree, index));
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
    fallback.path = std::string(tree.root_path);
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
