// A stored size tree of a folder 100,000 levels deep: building it, counting it, querying it,
// taking a removal out of it and letting its records go never take one call per level.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "scanner/space_map.h"
#include "scanner/tree.h"

namespace vantorel::scanner {
namespace {

constexpr int kLevels = 100'000;
constexpr std::uint64_t kFileBytes = 1 << 20;

// The walk's records of `levels` folders "d" nested in one another below the root, each with
// 4,096 bytes of its own, the deepest holding the file "f".
DirRecord deep_records(int levels) {
    DirRecord below;
    const std::array<FileItem, 1> file{FileItem{"f", kFileBytes, 1'700'000'000}};
    below.set_contents({}, {}, file);
    below.bytes = kFileBytes + 4096;
    below.file_count = 1;
    const std::array<std::string_view, 1> name{"d"};
    for (int level = 0; level < levels; ++level) {
        DirRecord above;
        above.bytes = below.bytes + 4096;
        above.file_count = below.file_count;
        above.set_contents({&below, 1}, name, {});
        below = std::move(above);
    }
    return below;
}

TEST(DeepTree, RecordsOfADeepFolderAreLetGo) {
    // Destroyed here: the release of each level's block must not call the next one's.
    DirRecord records = deep_records(kLevels);
    EXPECT_EQ(records.children().size(), 1u);
}

TEST(DeepTree, ADeepFolderIsLaidOutQueriedAndTakenOut) {
    auto built = flatten_tree("/top", deep_records(kLevels));
    ASSERT_TRUE(built) << built.error().message;
    ScanTree& tree = *built;
    // The root, the folders below it and the file.
    ASSERT_EQ(tree.nodes.size(), std::size_t{kLevels} + 2);
    EXPECT_EQ(tree.nodes[0].bytes, kFileBytes + 4096 * (std::uint64_t{kLevels} + 1));

    const auto largest = largest_files(tree, 10);
    ASSERT_EQ(largest.size(), 1u);
    EXPECT_EQ(largest[0].bytes, kFileBytes);
    std::string deepest = "/top";
    for (int level = 0; level < kLevels; ++level) deepest += "/d";
    EXPECT_EQ(largest[0].path, deepest + "/f");

    // A folder near the top, its child holding the whole chain.
    const auto folder = space_children(tree, 1, 10);
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(folder->trail.size(), 2u);
    ASSERT_EQ(folder->children.size(), 1u);
    EXPECT_EQ(folder->children[0].node.bytes, kFileBytes + 4096 * (std::uint64_t{kLevels} - 1));

    // The deepest folder: its trail keeps the steps near the root and the ones just above it,
    // and says how many it left out between them, so the reply grows with the depth only
    // through the few paths it carries.
    const auto bottom = space_children(tree, static_cast<std::uint32_t>(kLevels), 400);
    ASSERT_TRUE(bottom) << bottom.error().message;
    ASSERT_EQ(bottom->trail.size(), kTrailHead + kTrailTail);
    EXPECT_EQ(bottom->trail_gap, (TrailGap{kTrailHead, kLevels + 1 - kTrailHead - kTrailTail}));
    EXPECT_EQ(bottom->trail.front().id, 0u);
    EXPECT_EQ(bottom->trail.front().path, "/top");
    std::string last_head = "/top";
    for (std::size_t level = 1; level < kTrailHead; ++level) last_head += "/d";
    EXPECT_EQ(bottom->trail[kTrailHead - 1].path, last_head);
    EXPECT_EQ(bottom->trail.back().id, static_cast<std::uint32_t>(kLevels));
    EXPECT_EQ(bottom->trail.back().path, deepest);
    EXPECT_EQ(bottom->trail[kTrailHead].id, static_cast<std::uint32_t>(kLevels) - (kTrailTail - 1));
    std::size_t trail_bytes = 0;
    for (const TrailStep& step : bottom->trail) trail_bytes += step.path.size();
    EXPECT_LE(trail_bytes, (kTrailTail + 1) * deepest.size());
    ASSERT_EQ(bottom->children.size(), 1u);
    EXPECT_EQ(bottom->children[0].node.path, deepest + "/f");

    // A trail at the bound is whole.
    const auto whole = space_children(tree, static_cast<std::uint32_t>(kTrailWhole - 1), 10);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(whole->trail.size(), kTrailWhole);
    EXPECT_EQ(whole->trail_gap, TrailGap{});

    // The file first, then the whole folder holding the rest.
    const std::array<std::string, 2> removed{deepest + "/f", "/top/d"};
    const std::uint64_t total = tree.nodes[0].bytes;
    const SpaceRemovalResult result = apply_removal(tree, removed);
    EXPECT_TRUE(result.missing.empty());
    EXPECT_EQ(result.bytes, total - 4096);
    EXPECT_EQ(result.root.bytes, 4096u);
    EXPECT_TRUE(largest_files(tree, 10).empty());
    EXPECT_FALSE(node_live(tree, static_cast<std::uint32_t>(kLevels)));
}

}  // namespace
}  // namespace vantorel::scanner
