// The size tree and its node queries, the space store, the scan command's steps, one folder
// of the map with previews and removal updates.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/words.h"
#include "scanner/space_map.h"
#include "scanner/space_store.h"
#include "scanner/tree.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vantorel::scanner {
namespace {

// Checks the scanner's flattened size tree and the commands built on it. The folder() and file()
// helpers build nested DirRecord values from the bottom up, summing each folder's bytes, file
// count and newest modification time from what it holds. flat() then passes the root record to
// flatten_tree, which lays the nodes out breadth first and packs their names into one string. The
// tree queries, space_children, apply_removal, store_scan and SpaceStore are then run against
// these trees or against one filled in by hand. Records are moved out as they are nested, so a
// built Folder can be nested or flattened only once.
constexpr std::uint64_t kGB = 1'000'000'000;

// A file or a folder record with the name its parent stores for it.
struct File {
    std::string name;
    std::uint64_t bytes = 0;
    std::int64_t modified = 0;
};
// Shared, so that folders can be listed in braces (copied); each is moved into its parent once.
struct Folder {
    std::string name;
    // Each Folder starts with its own empty record. Copies made by brace lists share that record,
    // so moving *record into a parent empties it for every copy.
    std::shared_ptr<DirRecord> record = std::make_shared<DirRecord>();
};

File file(std::string name, std::uint64_t bytes, std::int64_t modified = 0) {
    return File{std::move(name), bytes, modified};
}

// A folder record whose bytes and file count are summed from what it holds.
Folder folder(std::string name, std::vector<Folder> children, std::vector<File> files = {},
              std::uint32_t small_count = 0, std::uint64_t small_bytes = 0, std::uint64_t own = 0) {
    // Bytes start from the folder's own bytes plus the small-file total, and the file count starts
    // at small_count, so small files count as files without getting a FileItem. For example,
    // folder("", {}, {file("a", 5)}, 3, 10, 2) gives 2 + 10 + 5 = 17 bytes and 4 files.
    Folder made{std::move(name)};
    DirRecord& record = *made.record;
    record.bytes = own + small_bytes;
    record.file_count = small_count;
    record.small_count = small_count;
    record.small_bytes = small_bytes;
    std::vector<FileItem> items;
    for (const File& f : files) {
        record.bytes += f.bytes;
        record.file_count += 1;
        record.modified = std::max(record.modified, f.modified);
        items.push_back(FileItem{f.name, f.bytes, f.modified});
    }
    std::vector<DirRecord> records;
    // These views point into `children`, which stays alive until set_contents returns.
    std::vector<std::string_view> names;
    // A child's totals are added to this folder before its record is moved into the list handed to
    // set_contents.
    for (Folder& child : children) {
        record.bytes += child.record->bytes;
        record.file_count += child.record->file_count;
        record.modified = std::max(record.modified, child.record->modified);
        names.push_back(child.name);
        records.push_back(std::move(*child.record));
    }
    record.set_contents(records, names, items);
    return made;
}

// Uses the default TreeLimits. The root name given here replaces whatever flatten_tree set, and is
// "Root" unless a test passes another. EXPECT_TRUE records a failure but does not stop the test.
ScanTree flat(std::string root_path, Folder root, std::string root_name = "Root") {
    auto tree = flatten_tree(root_path, std::move(*root.record));
    EXPECT_TRUE(tree.has_value());
    tree->root_name = std::move(root_name);
    return std::move(*tree);
}

// Returns kNoParent when no child matches, which the tests treat as "not found". The name is read
// through node_name with the node's kind because the "Smaller files" aggregate has no bytes in
// tree.names.
std::uint32_t child_named(const ScanTree& tree, std::uint32_t parent, std::string_view name) {
    for (const std::uint32_t child : children_of(tree, parent))
        if (node_name(tree, child, tree.nodes[child].kind) == name) return child;
    return kNoParent;
}

std::vector<std::string> child_names(const ScanTree& tree, std::uint32_t parent) {
    std::vector<std::string> names;
    for (const std::uint32_t child : children_of(tree, parent))
        names.push_back(node_name(tree, child, tree.nodes[child].kind));
    return names;
}

// Worked example: the root holds sub (5M through inner), tiny (0), big (5M), huge (9M) and three
// small files totalling 5M. That gives 24M bytes and 1 + 2 + 3 = 6 files. The nodes are the root,
// its five children and inner, which makes 7.
TEST(FlattenTree, SortsChildrenBySizeWithSubfoldersThenFilesThenTheAggregateOnTies) {
    const ScanTree tree =
        flat("/r", folder("", {folder("sub", {}, {file("inner", 5'000'000)}), folder("tiny", {})},
                          {file("big", 5'000'000), file("huge", 9'000'000)}, 3, 5'000'000));
    // The 5M ties are ordered folder, then file, then the aggregate, and tiny comes last with 0
    // bytes.
    EXPECT_EQ(child_names(tree, 0),
              (std::vector<std::string>{"huge", "sub", "big", "Smaller files", "tiny"}));
    for (std::uint32_t i = 1; i < tree.nodes.size(); ++i) EXPECT_LT(tree.nodes[i].parent, i);
    EXPECT_EQ(tree.nodes[0].bytes, 24'000'000u);
    EXPECT_EQ(tree.nodes[0].files, 6u);
    EXPECT_EQ(tree.node_count, tree.nodes.size());
    EXPECT_EQ(tree.nodes.size(), 7u);
    // Names follow node order breadth first (the root's children, then sub's), and the aggregate
    // adds no name bytes.
    EXPECT_EQ(tree.names, "hugesubbigtinyinner");
}

TEST(FlattenTree, AggregateExistsForZeroByteSmallFilesOnly) {
    // Four small files of zero bytes still produce an aggregate node with 0 bytes and 4 files. An
    // empty subfolder produces no children at all.
    const ScanTree tree = flat("/r", folder("", {folder("none", {})}, {}, 4, 0));
    const auto small = child_named(tree, 0, "Smaller files");
    ASSERT_NE(small, kNoParent);
    EXPECT_EQ(tree.nodes[small].bytes, 0u);
    EXPECT_EQ(tree.nodes[small].files, 4u);
    EXPECT_TRUE(children_of(tree, child_named(tree, 0, "none")).empty());
}

TEST(FlattenTree, RefusesTreesBeyondThe32BitLimits) {
    // The tree is rebuilt by make() for each case because flatten_tree consumes the moved record.
    const auto make = [] { return folder("", {folder("ab", {})}, {file("cd", 1)}); };
    // Three nodes and four name bytes.
    const std::pair<TreeLimits, bool> cases[] = {
        {{4, 4}, true}, {{3, 4}, false}, {{4, 3}, false}, {{TreeLimits{}}, true}};
    // Each failing case lowers one of the fitting values by one. The default TreeLimits must also
    // fit this small tree.
    for (const auto& [limits, fits] : cases) {
        const auto tree = flatten_tree("/r", std::move(*make().record), limits);
        EXPECT_EQ(tree.has_value(), fits) << limits.max_nodes << " " << limits.max_name_bytes;
        if (!tree) {
            EXPECT_EQ(tree.error().kind, CommandErrorKind::Io);
            // rfind with position 0 can only match at the start, so this checks that the message
            // begins with the root path and the fixed text.
            EXPECT_EQ(tree.error().message.rfind("/r: too many files and folders for one map", 0),
                      0u);
        }
    }
}

TEST(FlattenTree, WideFoldersKeepTheBreadthFirstLayout) {
    // Folders wide enough to be counted and laid out in parallel, over several levels, with
    // equal sizes (the listing order breaks ties), files, aggregates and empty folders.
    std::uint64_t expected_nodes = 1;
    std::uint64_t expected_names = 0;
    std::vector<Folder> wide;
    // Worked counts: each inner folder in{j} adds itself and its "big" file, plus an aggregate
    // when j is odd. That is 2 + j % 2 nodes, and its name plus 3 bytes for "big". Each w folder
    // adds itself and the aggregate from small_count 1, plus f{i} when i % 7 == 0.
    for (int i = 0; i < 300; ++i) {
        std::vector<Folder> inner;
        // Six folders (i = 0, 50, ..., 250) get 70 inner folders each. The rest get 0, 1 or 2.
        const int count = i % 50 == 0 ? 70 : i % 3;
        for (int j = 0; j < count; ++j) {
            // The sizes 1'000'000 + j % 4, plus 10 small bytes for odd j, repeat across j. This
            // produces ties that the listing order must break.
            inner.push_back(folder(fmt::format("in{}", j), {}, {file("big", 1'000'000 + j % 4)},
                                   (j % 2), (j % 2) * 10));
            expected_nodes += 2 + j % 2;
            expected_names += inner.back().name.size() + 3;
        }
        std::vector<File> files;
        if (i % 7 == 0) {
            files.push_back(file(fmt::format("f{}", i), 5'000'000));
            expected_names += files.back().name.size();
            ++expected_nodes;
        }
        wide.push_back(folder(fmt::format("w{:03}", i), std::move(inner), std::move(files), 1, 5));
        expected_nodes += 2;
        expected_names += wide.back().name.size();
    }
    const ScanTree tree = flat("/r", folder("", std::move(wide)));

    ASSERT_EQ(tree.node_count, expected_nodes);
    EXPECT_EQ(tree.names.size(), expected_names);
    // Every node except the root appears exactly once in child_indices.
    ASSERT_EQ(tree.child_indices.size(), tree.nodes.size() - 1);
    std::uint64_t name_end = 0;
    for (std::uint32_t i = 1; i < tree.nodes.size(); ++i) {
        const ScanNode& node = tree.nodes[i];
        // Breadth first: parents come before their children, in the children's order.
        ASSERT_LT(node.parent, i);
        // In a breadth-first layout, parent indices never decrease along the node array.
        if (i > 1) {
            EXPECT_GE(node.parent, tree.nodes[i - 1].parent) << i;
        }
        // Because the layout is breadth first, the concatenated children lists form the identity
        // sequence 1, 2, 3, ...
        EXPECT_EQ(tree.child_indices[i - 1], i);
        // Names one after another, in node order.
        EXPECT_EQ(node.name_offset, name_end) << i;
        name_end += node.name_length;
    }
    // The name lengths add up to the whole names string, so no bytes are shared or skipped.
    EXPECT_EQ(name_end, tree.names.size());
    for (std::uint32_t i = 0; i < tree.nodes.size(); ++i) {
        const auto children = children_of(tree, i);
        std::uint64_t bytes = 0;
        for (std::size_t k = 0; k < children.size(); ++k) {
            EXPECT_EQ(tree.nodes[children[k]].parent, i);
            if (k > 0) {
                EXPECT_GE(tree.nodes[children[k - 1]].bytes, tree.nodes[children[k]].bytes);
            }
            bytes += tree.nodes[children[k]].bytes;
        }
        // A folder with children holds exactly their sum. Childless nodes are skipped because
        // their bytes come from their own records.
        if (!children.empty()) {
            EXPECT_EQ(tree.nodes[i].bytes, bytes) << i;
        }
    }
    const std::uint32_t w050 = child_named(tree, 0, "w050");
    // w050 has 70 inner folders plus its aggregate, and no f050 file because 50 % 7 is 1, so it
    // has 71 children.
    EXPECT_EQ(children_of(tree, w050).size(), 71u);
    EXPECT_EQ(node_path(tree, child_named(tree, w050, "in69")), "/r/w050/in69");
}

TEST(FlattenTree, LargeAndDeepTreesKeepEveryNodeAndTotal) {
    // Enough nodes for the build to hand its nodes over in several parts, folders whose nodes
    // are written levels after their parents', and a chain deeper than any wave: every file
    // keeps its size and path, every folder the sum of what it holds.
    std::uint64_t expected_nodes = 1;
    // Each file gets a distinct size, so the set below shows that every file survives exactly
    // once.
    std::uint64_t next_size = 1'000'000;
    std::vector<Folder> top;
    for (int i = 0; i < 120; ++i) {
        std::vector<Folder> inner;
        for (int j = 0; j < 150; ++j) {
            // Worked count: each d folder adds itself, its file and the aggregate from small_count
            // 2, so 3 nodes. 120 top folders holding 150 such folders give 120 × 451 = 54'120
            // nodes. Adding 600 for the 300-folder chain and 1 for the root gives 54'721.
            inner.push_back(folder(fmt::format("d{}", j), {}, {file("f", next_size++)}, 2, 7));
            expected_nodes += 3;
        }
        top.push_back(folder(fmt::format("t{}", i), std::move(inner)));
        expected_nodes += 1;
    }
    Folder chain = folder("c299", {}, {file("f", next_size++)});
    expected_nodes += 2;
    // The chain is built from the bottom up: each level wraps the previous one and adds its own
    // file.
    for (int depth = 298; depth >= 0; --depth) {
        std::vector<Folder> inside;
        inside.push_back(std::move(chain));
        chain = folder(fmt::format("c{}", depth), std::move(inside), {file("f", next_size++)});
        expected_nodes += 2;
    }
    top.push_back(std::move(chain));
    const ScanTree tree = flat("/r", folder("", std::move(top)));

    ASSERT_EQ(tree.node_count, expected_nodes);
    ASSERT_GT(tree.node_count, 50'000u);
    std::set<std::uint64_t> sizes;
    for (std::uint32_t i = 0; i < tree.nodes.size(); ++i) {
        const ScanNode& node = tree.nodes[i];
        if (i > 0) {
            ASSERT_LT(node.parent, i);
        }
        if (node.kind == NodeKind::File) {
            EXPECT_TRUE(sizes.insert(node.bytes).second) << i;
            const std::string path = node_path(tree, i);
            EXPECT_TRUE(path.starts_with("/r/t") || path.starts_with("/r/c0/")) << path;
            EXPECT_TRUE(path.ends_with("/f")) << path;
            continue;
        }
        // Aggregate nodes are neither File nor Directory, so only real folders are checked against
        // the sum of their children.
        if (node.kind != NodeKind::Directory) continue;
        std::uint64_t bytes = 0;
        std::uint64_t files = 0;
        for (const std::uint32_t child : children_of(tree, i)) {
            EXPECT_EQ(tree.nodes[child].parent, i);
            bytes += tree.nodes[child].bytes;
            files += tree.nodes[child].files;
        }
        EXPECT_EQ(node.bytes, bytes) << i;
        EXPECT_EQ(node.files, files) << i;
    }
    // 120 × 150 + 300 = 18'300 files, each with one size taken from next_size.
    EXPECT_EQ(sizes.size(), next_size - 1'000'000);
    // The chain's bottom keeps its whole path.
    std::uint32_t at = child_named(tree, 0, "c0");
    // Walks c1 to c299 by name, and stops early at kNoParent if any level is missing.
    for (int depth = 1; depth < 300 && at != kNoParent; ++depth)
        at = child_named(tree, at, fmt::format("c{}", depth));
    ASSERT_NE(at, kNoParent);
    std::string path = "/r";
    for (int depth = 0; depth < 300; ++depth) path += fmt::format("/c{}", depth);
    EXPECT_EQ(node_path(tree, at), path);
    EXPECT_EQ(tree.nodes[at].files, 1u);
}

TEST(NodeView, DescribesEachKindOfNode) {
    Folder locked = folder("locked", {}, {file("read-before-failure", 2'000'000)});
    // The folder is marked inaccessible after it is built, so its bytes still include the
    // 2'000'000-byte file it read.
    locked.record->kind = NodeKind::Inaccessible;
    Folder empty = folder("zero", {folder("inside", {})});
    const ScanTree tree = flat("/data/", folder("", {std::move(locked), std::move(empty)},
                                                {file("f", 1'000'000, 1'700'000'000)}, 2, 10));

    const SpaceNode root = root_view(tree);
    EXPECT_EQ(root.name, "Root");
    // The root path keeps its trailing slash as given, while child paths are joined without
    // doubling it, as in "/data/f".
    EXPECT_EQ(root.path, "/data/");
    // Root total: 1'000'000 for f, 10 small bytes, 2'000'000 in locked and 0 in zero, which is
    // 3'000'010. This is the divisor of f's share below.
    EXPECT_EQ(root.share, 1.0);
    EXPECT_FALSE(root.removable);
    EXPECT_TRUE(root.has_children);

    const auto f = *node_view(tree, child_named(tree, 0, "f"));
    EXPECT_EQ(f.path, "/data/f");
    EXPECT_EQ(f.kind, NodeKind::File);
    EXPECT_EQ(f.modified, "2023-11-14T22:13:20+00:00");
    EXPECT_TRUE(f.removable);
    EXPECT_DOUBLE_EQ(f.share, 1'000'000.0 / 3'000'010.0);

    // The aggregate reports its parent's path, has no modified time and cannot be removed.
    const auto small = *node_view(tree, child_named(tree, 0, "Smaller files"));
    EXPECT_EQ(small.path, "/data/");
    EXPECT_FALSE(small.removable);
    EXPECT_FALSE(small.has_children);
    EXPECT_EQ(small.modified, std::nullopt);

    const auto locked_view = *node_view(tree, child_named(tree, 0, "locked"));
    EXPECT_EQ(locked_view.kind, NodeKind::Inaccessible);
    EXPECT_TRUE(locked_view.removable);
    // An inaccessible folder lists no children even though its record held a file.
    EXPECT_FALSE(locked_view.has_children);

    const auto zero = child_named(tree, 0, "zero");
    // A zero-byte folder holding an empty folder still has children. A zero-byte node in a
    // zero-byte parent gets a share of exactly 0.0.
    EXPECT_TRUE(node_view(tree, zero)->has_children);
    const auto inside = *node_view(tree, child_named(tree, zero, "inside"));
    EXPECT_EQ(inside.share, 0.0);
    EXPECT_EQ(inside.path, "/data/zero/inside");
    EXPECT_FALSE(inside.has_children);

    // An id past the end gives no view and no children. node_ancestors returns that id alone, just
    // as it does for the root.
    EXPECT_EQ(node_view(tree, 999), std::nullopt);
    EXPECT_TRUE(children_of(tree, 999).empty());
    EXPECT_EQ(node_ancestors(tree, 999), std::vector<std::uint32_t>{999});
    EXPECT_EQ(node_ancestors(tree, 0), std::vector<std::uint32_t>{0});
    // Ancestors run from the root down to the node, and include the node itself.
    EXPECT_EQ(node_ancestors(tree, inside.id), (std::vector<std::uint32_t>{0, zero, inside.id}));
}

// Nodes 0..3 folders, 4..7 files of 9, 7, 7 and 7 bytes.
ScanTree four_files() {
    ScanTree tree;
    tree.root_path = "/r";
    tree.nodes.resize(8);
    tree.names = "abcdefg";
    tree.child_indices = {1, 2, 3, 4, 5, 6, 7};
    tree.nodes[0].child_count = 3;
    // Node 1's four children start at child_indices[3], which are nodes 4 to 7. Nodes 1 to 7 each
    // take one letter of names, in order.
    tree.nodes[1].first_child = 3;
    tree.nodes[1].child_count = 4;
    const std::uint64_t sizes[] = {0, 0, 0, 0, 9, 7, 7, 7};
    for (std::uint32_t i = 1; i < 8; ++i) {
        tree.nodes[i].parent = i < 4 ? 0 : 1;
        tree.nodes[i].name_offset = i - 1;
        tree.nodes[i].name_length = 1;
        tree.nodes[i].bytes = sizes[i];
        tree.nodes[i].kind = i < 4 ? NodeKind::Directory : NodeKind::File;
    }
    return tree;
}

TEST(LargestFiles, KeepsTheLargestAndOnTiesTheHigherIds) {
    ScanTree tree = four_files();
    const auto ids = [](const std::vector<SpaceNode>& nodes) {
        std::vector<std::uint32_t> out;
        for (const auto& n : nodes) out.push_back(n.id);
        return out;
    };
    // Worked example: ids 4 to 7 have sizes 9, 7, 7 and 7. The top two are 4 and then 7, the
    // highest id among the 7-byte ties. Asking for more than exist returns all four.
    EXPECT_EQ(ids(largest_files(tree, 2)), (std::vector<std::uint32_t>{4, 7}));
    EXPECT_EQ(ids(largest_files(tree, 10)), (std::vector<std::uint32_t>{4, 7, 6, 5}));
    EXPECT_TRUE(largest_files(tree, 0).empty());
    // A node flagged kRemoved is skipped, so the next file in the tie moves up.
    tree.nodes[4].flags |= kRemoved;
    EXPECT_EQ(ids(largest_files(tree, 2)), (std::vector<std::uint32_t>{7, 6}));
}

ScanTree named_tree(std::string name) {
    ScanTree tree = flat("/x", folder("", {}, {file("f", 1)}));
    tree.root_name = std::move(name);
    return tree;
}

TEST(SpaceStore, KeepsTheFourNewestScans) {
    SpaceStore store;
    // The store holds four scans. Inserting a fifth drops the oldest, and ids() lists the oldest
    // first.
    for (const char* id : {"a", "b", "c", "d", "e"}) store.insert(id, named_tree(id));
    EXPECT_EQ(store.ids(), (std::vector<std::string>{"b", "c", "d", "e"}));
    const auto gone = store.with_scan("a", [](ScanTree&) { return 1; });
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, CommandErrorKind::NotFound);
    EXPECT_EQ(gone.error().message, "This map is no longer in memory. Scan again to see it.");

    // A repeated id replaces its tree and becomes the newest.
    store.insert("b", named_tree("b2"));
    EXPECT_EQ(store.ids(), (std::vector<std::string>{"c", "d", "e", "b"}));
    EXPECT_EQ(*store.with_scan("b", [](ScanTree& t) { return t.root_name; }), "b2");

    store.forget("d");
    // Forgetting an id that was never stored changes nothing.
    store.forget("never");
    EXPECT_EQ(store.ids(), (std::vector<std::string>{"c", "e", "b"}));
    EXPECT_FALSE(store.with_scan("d", [](ScanTree&) { return 0; }));

    // An operation's own Result passes through unchanged.
    const Result<int> inner = store.with_scan(
        "c", [](ScanTree&) -> Result<int> { return std::unexpected(CommandError::invalid("no")); });
    // A callback that returns Result<int> yields that Result as it is, not nested inside another.
    EXPECT_EQ(inner.error().message, "no");
}

TEST(SpaceStore, AFailedOperationLeavesTheStoreUnusable) {
    SpaceStore store;
    store.insert("a", named_tree("a"));
    // The exception propagates out of with_scan. After that, any store call throws
    // std::runtime_error("space store"), which is checked here through forget.
    EXPECT_THROW((void)store.with_scan("a", [](ScanTree&) -> int { throw std::bad_alloc(); }),
                 std::bad_alloc);
    try {
        store.forget("a");
        FAIL() << "the store was used after a failure";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "space store");
    }
}

TEST(ResolveScanRoot, NamesRootsAndRefusesPartialPaths) {
    const std::string home = "/home/me";
    const std::string volume = platform::startup_volume_name();
    struct Case {
        std::string root;
        std::string path;
        std::string name;
    };
    // Whitespace around the text is trimmed, including the ideographic space, and "~" or empty
    // text means home, named "Home". "/System/Volumes/Data", also with doubled or trailing
    // slashes, maps to "/" with the startup volume name, while a plain "/" is named "/". Home
    // spellings keep their path as written, unlike "/Applications/", which loses its trailing
    // slash.
    const Case cases[] = {
        {"~", home, "Home"},
        {"  ~ \t", home, "Home"},
        {"", home, "Home"},
        {" \xE3\x80\x80 ", home, "Home"},  // ideographic space
        {"  /Applications \n", "/Applications", "Applications"},
        {"/Applications/", "/Applications", "Applications"},
        {"/System/Volumes/Data", "/", volume},
        {"//System/Volumes/Data/", "/", volume},
        {"/home/me/", "/home/me/", "Home"},
        {"//home//me", "//home//me", "Home"},
        {"/", "/", "/"},
        {"/srv/data/Projects", "/srv/data/Projects", "Projects"},
    };
    for (const Case& c : cases) {
        const auto root = resolve_scan_root(c.root, home);
        ASSERT_TRUE(root) << c.root;
        EXPECT_EQ(root->path, c.path) << c.root;
        EXPECT_EQ(root->display_name, c.name) << c.root;
    }
    // Text that is not an absolute path after trimming, including "~/..." paths, is refused as
    // Invalid, and the message carries the trimmed text.
    const std::pair<const char*, const char*> bad[] = {
        {"~/Documents", "~/Documents"}, {" Documents ", "Documents"}, {"./x", "./x"}};
    for (const auto& [root_text, trimmed] : bad) {
        const auto root = resolve_scan_root(root_text, home);
        ASSERT_FALSE(root) << root_text;
        EXPECT_EQ(root.error().kind, CommandErrorKind::Invalid);
        EXPECT_EQ(root.error().message, std::string(trimmed) + " is not a full path to a folder");
    }
    // A path equal to the home argument is named "Home", whatever that path is.
    EXPECT_EQ(resolve_scan_root("/var/empty", "/var/empty")->display_name, "Home");
}

TEST(ResolveScanRoot, ReadsNamedSystemRootsUnderTheSystemRoot) {
    const vantorel::testing::TempDir system;
    // With VANTOREL_SYSTEM_ROOT set, "/Applications" resolves beneath it and
    // "/System/Volumes/Data" resolves to the system root itself. Both keep their usual names.
    const vantorel::testing::ScopedEnv root("VANTOREL_SYSTEM_ROOT", system.path().string());
    const std::string volume = platform::startup_volume_name();
    const struct {
        const char* root;
        std::string path;
        const char* name;
    } cases[] = {
        {"/Applications", system.path().string() + "/Applications", "Applications"},
        {"/System/Volumes/Data", system.path().string(), volume.c_str()},
        // Other folders are taken as written.
        {"/srv/data", "/srv/data", "data"},
    };
    for (const auto& c : cases) {
        const auto resolved = resolve_scan_root(c.root, "/home/me");
        ASSERT_TRUE(resolved) << c.root;
        EXPECT_EQ(resolved->path, c.path) << c.root;
        EXPECT_EQ(resolved->display_name, c.name) << c.root;
    }
}

// A root with `count` subfolders of falling sizes; subfolder i holds `grandchildren(i)` files.
ScanTree wide_tree(std::size_t count, std::size_t (*grandchildren)(std::size_t)) {
    // Subfolder i has own bytes of 10'000 - i plus files g0, g1, ... of 1000, 999, ... bytes.
    std::vector<Folder> children;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<File> files;
        for (std::size_t j = 0; j < grandchildren(i); ++j)
            files.push_back(file(fmt::format("g{}", j), 1000 - j));
        children.push_back(
            folder(fmt::format("c{:03}", i), {}, std::move(files), 0, 0, 10'000 - i));
    }
    return flat("/w", folder("", std::move(children)));
}

TEST(SpaceChildren, ListsUpToTheLimitWithPreviewsAndARemainder) {
    // Worked sizes: c000 = 10'000 + 29'565 = 39'565 and c001 = 9'999 + 23'724 = 33'723. c002 to
    // c059 get 1'999 extra, and c060 onward have only their own bytes. So size order matches index
    // order, and c059 at 11'940 stays above c060 at 9'940.
    ScanTree tree = wide_tree(500, [](std::size_t i) -> std::size_t {
        return i == 0 ? 30 : i == 1 ? 24 : i < 60 ? 2 : 0;
    });
    auto reply = space_children(tree, 0, 400);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->children.size(), 400u);
    // Positions 400 to 499 are summed into the remainder instead of being listed.
    EXPECT_EQ(reply->remainder.count, 100u);
    std::uint64_t rest = 0;
    for (std::size_t i = 400; i < 500; ++i) rest += 10'000 - i;
    EXPECT_EQ(reply->remainder.bytes, rest);
    EXPECT_EQ(reply->children[0].preview.size(), 24u);
    // Previews stop at 24 files, so c000's last six files, g24 to g29 at 976 down to 971 bytes,
    // fall into preview_rest.
    EXPECT_EQ(reply->children[0].preview_rest, (Tally{6, 976 + 975 + 974 + 973 + 972 + 971}));
    EXPECT_EQ(reply->children[1].preview.size(), 24u);
    EXPECT_EQ(reply->children[1].preview_rest, (Tally{0, 0}));
    EXPECT_EQ(reply->children[47].preview.size(), 2u);
    // Position 48 gets no preview even though c048 holds two files, and it still reports
    // has_children.
    EXPECT_TRUE(reply->children[48].preview.empty()) << "position 48 never gets a preview";
    EXPECT_TRUE(reply->children[48].node.has_children);
    EXPECT_EQ(reply->trail.size(), 1u);
    EXPECT_EQ(reply->trail[0].name, "Root");
    EXPECT_EQ(reply->trail[0].path, "/w");

    // Removed children are neither listed, counted nor previewed.
    const auto removal =
        apply_removal(tree, std::vector<std::string>{"/w/c000/g0", "/w/c002", "/w/c450"});
    EXPECT_TRUE(removal.missing.empty());
    reply = space_children(tree, 0, 400);
    // Removing g0 leaves c000 with 29 files, 5 more than the 24 previewed. Removing c002 and c450
    // leaves 498 folders, 98 of them beyond the 400 listed.
    EXPECT_EQ(reply->remainder.count, 98u);
    EXPECT_EQ(reply->children[0].preview_rest.count, 5u);
    for (const auto& child : reply->children) EXPECT_NE(child.node.name, "c002");

    // A limit of 0 lists nothing and puts all 498 remaining folders into the remainder.
    reply = space_children(tree, 0, 0);
    EXPECT_TRUE(reply->children.empty());
    EXPECT_EQ(reply->remainder.count, 498u);
}

TEST(SpaceChildren, AnswersTrailsFilesAndGoneFolders) {
    ScanTree tree =
        flat("/r", folder("", {folder("a", {folder("b", {}, {file("f", 2'000'000)})})}));
    const auto a = child_named(tree, 0, "a");
    const auto b = child_named(tree, a, "b");
    const auto f = child_named(tree, b, "f");
    auto reply = space_children(tree, b, 400);
    ASSERT_TRUE(reply);
    // The trail runs from the root to the requested folder: Root, a, b.
    ASSERT_EQ(reply->trail.size(), 3u);
    EXPECT_EQ(reply->trail[1].name, "a");
    EXPECT_EQ(reply->trail[2].path, "/r/a/b");

    // Asking for a file answers with the file itself, its four-entry trail and an empty listing.
    reply = space_children(tree, f, 400);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->node.kind, NodeKind::File);
    EXPECT_EQ(reply->trail.size(), 4u);
    EXPECT_TRUE(reply->children.empty());
    EXPECT_EQ(reply->remainder, (Tally{0, 0}));

    const std::uint64_t before = tree.nodes[a].bytes;
    const auto removal = apply_removal(tree, std::vector<std::string>{"/r/a/b"});
    // Removing b subtracts its 2'000'000 bytes and its one file from a, which then reports no
    // children.
    EXPECT_EQ(removal.bytes, 2'000'000u);
    EXPECT_EQ(tree.nodes[a].bytes, before - 2'000'000);
    EXPECT_EQ(tree.nodes[a].files, 0u);
    EXPECT_FALSE(node_view(tree, a)->has_children);
    // Removed folders, their descendants and unknown ids all get the same NotFound answer.
    for (const std::uint32_t gone : {b, f, 12345u}) {
        const auto missing = space_children(tree, gone, 400);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().kind, CommandErrorKind::NotFound);
        EXPECT_EQ(missing.error().message, "That folder is no longer on the map");
    }
}

TEST(ApplyRemoval, ResortsTouchedFoldersAndCountsEveryByteOnce) {
    ScanTree tree = flat(
        "/r",
        folder("", {folder("p", {folder("ten", {}, {file("five", 5 * kGB), file("x", 5 * kGB)}),
                                 folder("eight", {}, {file("y", 8 * kGB)}),
                                 folder("same-a", {}, {file("z", kGB)}),
                                 folder("same-b", {}, {file("w", kGB)})})}));
    const auto p = child_named(tree, 0, "p");
    // Starting order by size: ten at 10 GB, eight at 8 GB, then the two 1 GB folders in listing
    // order.
    EXPECT_EQ(child_names(tree, p), (std::vector<std::string>{"ten", "eight", "same-a", "same-b"}));
    // Doubled and trailing slashes still match. ten drops to 5 GB and moves below eight, and the
    // root goes from 20 GB and 5 files to 15 GB and 4 files.
    auto result = apply_removal(tree, std::vector<std::string>{"/r//p/ten/five/"});
    EXPECT_EQ(result.bytes, 5 * kGB);
    EXPECT_EQ(child_names(tree, p), (std::vector<std::string>{"eight", "ten", "same-a", "same-b"}));
    EXPECT_EQ(result.root.bytes, 15 * kGB);
    EXPECT_EQ(result.root.files, 4u);

    // Missing: the root, outside it, unknown, removed before, given twice; a descendant after
    // its folder is missing, a folder after its descendant subtracts only what remained.
    result = apply_removal(
        tree, std::vector<std::string>{"/r", "/other/p", "/r/p/nothing", "/r/p/ten/five",
                                       "/r/p/eight/y", "/r/p/eight", "/r/p/same-a", "/r/p/same-a/z",
                                       "/r/p/same-a", "r/p/same-b"});
    // Worked example: eight/y removes 8 GB, then eight itself subtracts the 0 bytes left and is
    // not reported missing. same-a removes 1 GB, after which same-a/z and the second same-a are
    // missing, as is the relative path. The total is 8 + 0 + 1 = 9 GB, leaving the root at 15 - 9
    // = 6 GB: ten's 5 GB and same-b's 1 GB.
    EXPECT_EQ(result.missing,
              (std::vector<std::string>{"/r", "/other/p", "/r/p/nothing", "/r/p/ten/five",
                                        "/r/p/same-a/z", "/r/p/same-a", "r/p/same-b"}));
    EXPECT_EQ(result.bytes, 9 * kGB);
    EXPECT_EQ(result.root.bytes, 6 * kGB);
    // With eight now at 0 bytes, ten is the largest child again.
    EXPECT_EQ(child_names(tree, p)[0], "ten");

    // An empty list changes nothing and reports nothing.
    result = apply_removal(tree, std::vector<std::string>{});
    EXPECT_EQ(result.bytes, 0u);
    EXPECT_TRUE(result.missing.empty());
    EXPECT_EQ(result.root.bytes, 6 * kGB);
}

TEST(ApplyRemoval, SaturatesAtZeroAndMatchesNamesAsText) {
    ScanTree tree = flat(
        "/r", folder("", {folder("d", {}, {file("..", 3'000'000), file("n\xC3\xA9", 2'000'000)})}));
    const auto d = child_named(tree, 0, "d");
    tree.nodes[d].bytes = 1'000'000;  // less than its children: the update stops at 0
    tree.nodes[d].files = 0;
    // ".." is matched as a literal file name, not a step up, and the non-ASCII name is matched as
    // written.
    const auto result = apply_removal(tree, std::vector<std::string>{"/r/d/..", "/r/d/n\xC3\xA9"});
    EXPECT_TRUE(result.missing.empty());
    EXPECT_EQ(tree.nodes[d].bytes, 0u);
    EXPECT_EQ(tree.nodes[d].files, 0u);
    // The result counts both files' full 5'000'000 bytes, even though d had only 1'000'000 left to
    // subtract.
    EXPECT_EQ(result.bytes, 5'000'000u);
}

TEST(StoreScan, RepliesWithTheRootStatsAndLargestFilesThenStores) {
    SpaceStore store;
    std::vector<File> files;
    for (int i = 0; i < 60; ++i) files.push_back(file(fmt::format("f{}", i), 1'000'000 + i));
    // The root name is passed empty here. store_scan gives the root the display name passed to it.
    ScanTree tree = flat("/r", folder("", {}, std::move(files)), "");
    tree.files = 60;
    tree.cancelled = true;
    tree.inaccessible_paths = {"/r/x"};
    tree.inaccessible_reasons = {"/r/x: Too many open files (os error 24)"};
    const SpaceScanResult result = store_scan(store, "job-1", "Projects", std::move(tree));
    EXPECT_EQ(result.scan_id, "job-1");
    EXPECT_EQ(result.root.name, "Projects");
    // 50 of the 60 files are tallied: the largest ones, f10 to f59.
    EXPECT_EQ(result.largest_files.count, 50u);
    std::uint64_t bytes = 0;
    for (int i = 10; i < 60; ++i) bytes += 1'000'000 + i;
    EXPECT_EQ(result.largest_files.bytes, bytes);
    // The stats carry over the tree's cancelled flag, file count and inaccessible lists.
    EXPECT_TRUE(result.stats.cancelled);
    EXPECT_EQ(result.stats.files, 60u);
    EXPECT_EQ(result.stats.inaccessible_paths, std::vector<std::string>{"/r/x"});
    EXPECT_EQ(result.stats.inaccessible_reasons,
              std::vector<std::string>{"/r/x: Too many open files (os error 24)"});
    EXPECT_EQ(store.ids(), std::vector<std::string>{"job-1"});

    // A tree holding only an aggregate has no files to tally. Its nodes are the root and the
    // aggregate.
    const SpaceScanResult small =
        store_scan(store, "job-2", "S", flat("/s", folder("", {}, {}, 3, 30)));
    EXPECT_EQ(small.largest_files, (Tally{0, 0}));
    EXPECT_EQ(small.stats.nodes, 2u);
}

TEST(SpaceScan, ScansTheHomeFolderAndLeavesTheStoreAloneOnFailure) {
    testing::TempDir home;
    home.write("Documents/big.bin", std::string(1'100'000, 'x'));
    const char* old_home = std::getenv("HOME");
    const std::string saved = old_home ? old_home : "";
    ::setenv("HOME", home.str().c_str(), 1);
    // HOME points at the temporary folder for the three scans and is restored before any ASSERT
    // can end the test early.
    SpaceStore store;
    const auto result = space_scan(store, "id-1", " ~ ", ProgressHandle::silent());
    const auto missing =
        space_scan(store, "id-2", home.str() + "/missing", ProgressHandle::silent());
    const auto partial = space_scan(store, "id-3", "~/Documents", ProgressHandle::silent());
    // The three scans are home (with the whitespace around "~" trimmed), a missing folder and a
    // partial path.
    if (old_home)
        ::setenv("HOME", saved.c_str(), 1);
    else
        ::unsetenv("HOME");

    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->root.name, "Home");
    EXPECT_EQ(result->root.path, home.str());
    EXPECT_EQ(result->largest_files.count, 1u);
    // Two directories: the home folder and Documents.
    EXPECT_EQ(result->stats.directories, 2u);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, CommandErrorKind::NotFound);
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error().message, "~/Documents is not a full path to a folder");
    // Only the successful scan is stored. The failed scans leave the store unchanged.
    EXPECT_EQ(store.ids(), std::vector<std::string>{"id-1"});
}

}  // namespace
}  // namespace vantorel::scanner
