#pragma once

// The compact size tree of a scan and the queries the space map and other scans run on it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantorel::scanner {

/// One byte; the texts are the wire values.
enum class NodeKind : std::uint8_t {
    Directory = 0,
    File = 1,
    /// The aggregate of one folder's small files.
    SmallerFiles = 2,
    /// A folder the scan failed to read.
    Inaccessible = 3,
};
[[nodiscard]] std::string_view kind_text(NodeKind kind);

/// Bits of `ScanNode::flags` and `DirRecord::flags`.
enum NodeFlag : std::uint8_t {
    kRemoved = 1,
    kExcluded = 2,
    kHasExcluded = 4,
};

inline constexpr std::uint32_t kNoParent = 0xFFFF'FFFF;

/// A fixed-size node without pointers.
struct ScanNode {
    /// Counted size; for a folder, of its whole subtree.
    std::uint64_t bytes = 0;
    /// Counted files (1 for a file; the aggregate's count for a smaller-files node).
    std::uint64_t files = 0;
    /// Latest modification time, Unix seconds; 0 when none was read.
    std::int64_t modified = 0;
    std::uint32_t name_offset = 0;
    /// 0 for the root and for smaller-files nodes.
    std::uint32_t name_length = 0;
    std::uint32_t parent = kNoParent;
    /// Position in `child_indices` of the first child.
    std::uint32_t first_child = 0;
    std::uint32_t child_count = 0;
    std::uint8_t flags = 0;
    NodeKind kind = NodeKind::Directory;
};

/// The result of a scan: nodes in breadth-first order (node 0 is the root), each folder's
/// children one contiguous run of `child_indices`, sorted by bytes descending when built.
struct ScanTree {
    /// The scanned root, exactly as passed to the scan (bytes).
    std::string root_path;
    std::vector<ScanNode> nodes;
    std::vector<std::uint32_t> child_indices;
    /// All names, their bytes as read (UTF-8 nearly always), without separators.
    std::string names;
    /// Display name of the root; empty unless the space scan sets it.
    std::string root_name;
    /// The first 200 unreadable folders, as text.
    std::vector<std::string> inaccessible_paths;
    /// Why each of `inaccessible_paths` was not read, in the same order: the system's text of
    /// the error ("{path}: Too many open files (os error 24)"), or a folder that changed while
    /// it was read.
    std::vector<std::string> inaccessible_reasons;
    std::uint64_t duration_ms = 0;
    std::uint64_t files = 0;
    std::uint64_t directories = 0;
    std::uint64_t inaccessible = 0;
    std::uint64_t node_count = 0;
    bool cancelled = false;
};

/// A file large enough for a node of its own. Inside a record its name lies in the folder's
/// block; handed to `DirRecord::set_contents`, it may point anywhere.
struct FileItem {
    std::string_view name;
    std::uint64_t bytes = 0;
    std::int64_t modified = 0;
};

class DirRecord;

/// The one allocation of a folder's record that holds its subfolders' records, its large files
/// and their names, made at its final size once the folder's listing is done. Its counts are
/// kept at its start, so an empty block is one null pointer.
class RecordBlock {
public:
    RecordBlock() = default;
    RecordBlock(std::size_t children, std::size_t files, std::size_t name_bytes);
    RecordBlock(RecordBlock&& other) noexcept;
    RecordBlock& operator=(RecordBlock&& other) noexcept;
    RecordBlock(const RecordBlock&) = delete;
    RecordBlock& operator=(const RecordBlock&) = delete;
    ~RecordBlock();

    [[nodiscard]] std::span<DirRecord> children() const;
    [[nodiscard]] std::span<FileItem> files() const;
    /// Where the names start: after the records and the files.
    [[nodiscard]] char* names() const;

private:
    struct Header {
        std::uint32_t children;
        std::uint32_t files;
    };
    [[nodiscard]] Header header() const;
    void release();

    std::byte* data_ = nullptr;
};

/// The walk's result for one folder. Compact: the totals as narrow as they fit, its own name in
/// its parent's block, its subfolders and large files in a block of its own (none for a folder
/// without either, the most common kind).
class DirRecord {
public:
    DirRecord() = default;

    /// Empty for the root.
    [[nodiscard]] std::string_view name() const { return {name_, name_length_}; }
    [[nodiscard]] std::size_t name_length() const { return name_length_; }
    /// Excluded subfolders in listing order, then walked subfolders in listing order.
    [[nodiscard]] std::span<DirRecord> children() const { return block_.children(); }
    /// Large files, in listing order.
    [[nodiscard]] std::span<FileItem> files() const { return block_.files(); }

    /// Replaces the subfolders and large files with these: the records are moved into one new
    /// block, each named by its entry of `names` (copied), and the files and their names are
    /// copied after them. Totals are left as they are.
    void set_contents(std::span<DirRecord> children, std::span<const std::string_view> names,
                      std::span<const FileItem> files);
    /// The same, filled in place: `child(i, record)` sets up subfolder i's record (a new one)
    /// and returns its name, `file(i)` gives file i; `name_bytes` is all their names' length.
    template <typename Child, typename File>
    void fill_contents(std::size_t children, std::size_t files, std::size_t name_bytes,
                       Child&& child, File&& file);
    /// Hands over the block (the subfolders' records stay where they are while it lives).
    [[nodiscard]] RecordBlock take_block() { return std::move(block_); }
    /// Where the tree's build put this folder's node and its name, once its parent was laid
    /// out; `name()` is not read after this.
    void set_place(std::uint32_t node, std::uint32_t name_offset) {
        place_ = Place{node, name_offset};
    }
    [[nodiscard]] std::uint32_t placed_node() const { return place_.node; }
    [[nodiscard]] std::uint32_t placed_name() const { return place_.name_offset; }
    /// Whether the folder gets a smaller-files node: it folded files into its aggregate, or
    /// (where the aggregate carries access times) holds only links to files counted in
    /// another folder, whose use the node then carries with no bytes and no files.
    [[nodiscard]] bool has_aggregate() const { return small_count > 0 || small_modified > 0; }

    /// Own storage + counted files + excluded subfolders' own storage + walked subfolders.
    std::uint64_t bytes = 0;
    std::uint64_t file_count = 0;
    std::int64_t modified = 0;
    /// This folder's own small files, folded into one aggregate. A folder never holds 2^32
    /// entries.
    std::uint64_t small_bytes = 0;
    std::int64_t small_modified = 0;
    std::uint32_t small_count = 0;
    NodeKind kind = NodeKind::Directory;
    std::uint8_t flags = 0;

private:
    struct Place {
        std::uint32_t node;
        std::uint32_t name_offset;
    };

    std::uint16_t name_length_ = 0;
    RecordBlock block_;
    /// The name while the walk's records are built, its place in the tree once it is laid out.
    union {
        const char* name_ = nullptr;
        Place place_;
    };
};

template <typename Child, typename File>
void DirRecord::fill_contents(std::size_t children, std::size_t files, std::size_t name_bytes,
                              Child&& child, File&& file) {
    RecordBlock block(children, files, name_bytes);
    char* name_at = block.names();
    const auto store = [&](std::string_view name) {
        std::copy(name.begin(), name.end(), name_at);
        const std::string_view stored(name_at, name.size());
        name_at += name.size();
        return stored;
    };
    const std::span<DirRecord> records = block.children();
    for (std::size_t i = 0; i < children; ++i) {
        const std::string_view stored = store(child(i, records[i]));
        records[i].name_ = stored.data();
        records[i].name_length_ = static_cast<std::uint16_t>(stored.size());
    }
    const std::span<FileItem> items = block.files();
    for (std::size_t i = 0; i < files; ++i) {
        const FileItem given = file(i);
        items[i] = FileItem{store(given.name), given.bytes, given.modified};
    }
    block_ = std::move(block);
}

/// Upper bounds of a tree's 32-bit fields. Tests lower them to reach the limits cheaply.
struct TreeLimits {
    /// Nodes (and child indices) must stay below this: 0xFFFFFFFF is the "no parent" mark.
    std::uint64_t max_nodes = 0xFFFF'FFFFULL;
    /// Name bytes must stay at or below this.
    std::uint64_t max_name_bytes = 0xFFFF'FFFFULL;
};

/// Builds the root path, nodes, child indices and names from the walk's root record, which
/// it consumes. A tree that would not fit the 32-bit fields fails with kind io (nothing is
/// built then), never with wrapped indices.
[[nodiscard]] Result<ScanTree> flatten_tree(std::string_view root_path, DirRecord root,
                                            const TreeLimits& limits = {});

/// One node as the page receives it.
struct SpaceNode {
    std::uint32_t id = 0;
    std::string name;
    std::string path;
    NodeKind kind = NodeKind::Directory;
    std::uint64_t bytes = 0;
    /// The node's part of its parent's bytes.
    double share = 1.0;
    std::uint64_t files = 0;
    /// RFC 3339 text; absent for a time of 0 or earlier.
    std::optional<std::string> modified;
    bool has_children = false;
    /// The node can be offered for removal (to the Trash); false for the root and aggregates.
    bool removable = false;
};

/// True when `index` is inside the tree and not removed.
[[nodiscard]] bool node_live(const ScanTree& tree, std::uint32_t index);

/// None when the index is out of range or the node is removed.
[[nodiscard]] std::optional<SpaceNode> node_view(const ScanTree& tree, std::uint32_t index);
/// `node_view` of node 0, or a fallback record carrying the root's name and path.
[[nodiscard]] SpaceNode root_view(const ScanTree& tree);
/// The root's display name for node 0, "Smaller files" for aggregates, else the stored name.
[[nodiscard]] std::string node_name(const ScanTree& tree, std::uint32_t index, NodeKind kind);
/// The node's full path (bytes); an aggregate gives its folder's path.
[[nodiscard]] std::string node_path(const ScanTree& tree, std::uint32_t index);
/// Indices from the root down to the node itself.
[[nodiscard]] std::vector<std::uint32_t> node_ancestors(const ScanTree& tree, std::uint32_t index);
/// The node's run of child indices; empty for an index out of range.
[[nodiscard]] std::span<const std::uint32_t> children_of(const ScanTree& tree, std::uint32_t index);
/// The `limit` live files with the most bytes, largest first, equal sizes by higher id first.
[[nodiscard]] std::vector<SpaceNode> largest_files(const ScanTree& tree, std::size_t limit);

}  // namespace vantorel::scanner
