// Benchmark of one map folder as the page asks for it, driven by scripts/bench-scan.sh:
//
//   space_children_bench [runs]   space_children (limit 400) on the root of a 1,000,000-node
//                                 tree under the store's lock, then its JSON text; prints the
//                                 median and worst ms, and the median of the record alone;
//                                 then the same for the deepest folder of a chain 400 deep,
//                                 whose trail carries every ancestor's path, and its size

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/wire_space.h"
#include "scanner/space_map.h"
#include "scanner/space_store.h"
#include "scanner/tree.h"

namespace {

using namespace vantorel;
using namespace vantorel::scanner;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// 1,000,000 nodes: the root, 2,000 folders of 499 files each.
int children(int runs) {
    DirRecord root;
    for (int i = 0; i < 2000; ++i) {
        DirRecord folder;
        folder.name = fmt::format("folder-{:04}", i);
        for (int j = 0; j < 499; ++j) {
            const std::uint64_t bytes =
                1'000'000 + static_cast<std::uint64_t>(i) * 7919 + j * 104'729ULL;
            folder.files.push_back(
                FileItem{fmt::format("file-{:03}.bin", j), bytes, 1'700'000'000 + j});
            folder.bytes += bytes;
            folder.file_count += 1;
        }
        root.bytes += folder.bytes;
        root.file_count += folder.file_count;
        root.children.push_back(std::move(folder));
    }
    auto tree = flatten_tree("/Users/bench", std::move(root));
    if (!tree) return 1;
    tree->root_name = "Home";
    std::printf("tree of %zu nodes\n", tree->nodes.size());
    SpaceStore store;
    store.insert("bench", std::move(*tree));
    std::vector<double> times;
    std::vector<double> record_times;
    std::size_t length = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        auto reply =
            store.with_scan("bench", [](ScanTree& t) { return space_children(t, 0, 400); });
        record_times.push_back(ms_since(start));
        const std::string text = app::space_children_json(*reply);
        times.push_back(ms_since(start));
        length = text.size();
    }
    std::sort(times.begin(), times.end());
    std::sort(record_times.begin(), record_times.end());
    std::printf(
        "space_children root limit 400: median %.3f ms (record %.3f ms, JSON the rest), "
        "worst %.3f ms, %zu bytes of JSON\n",
        times[times.size() / 2], record_times[record_times.size() / 2], times.back(), length);
    return 0;
}

// A chain of 400 folders named "folder-NNN", a file in each; the reply for the deepest.
int deep_trail(int runs) {
    constexpr int kDepth = 400;
    std::vector<DirRecord> levels(kDepth + 1);
    for (int i = kDepth; i >= 0; --i) {
        DirRecord& level = levels[static_cast<std::size_t>(i)];
        if (i > 0) level.name = fmt::format("folder-{:03}", i);
        level.files.push_back(FileItem{"file.bin", 2'000'000, 1'700'000'000});
        level.bytes = 2'000'000;
        level.file_count = 1;
        if (i < kDepth) {
            DirRecord child = std::move(levels[static_cast<std::size_t>(i) + 1]);
            level.bytes += child.bytes;
            level.file_count += child.file_count;
            level.children.push_back(std::move(child));
        }
    }
    auto tree = flatten_tree("/Users/bench", std::move(levels[0]));
    if (!tree) return 1;
    tree->root_name = "Home";
    std::uint32_t deepest = 0;
    for (std::uint32_t i = 0; i < tree->nodes.size(); ++i)
        if (tree->nodes[i].kind == NodeKind::Directory) deepest = i;
    std::vector<double> times;
    std::size_t length = 0;
    std::size_t steps = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        auto reply = space_children(*tree, deepest, 400);
        if (!reply) return 1;
        const std::string text = app::space_children_json(*reply);
        times.push_back(ms_since(start));
        length = text.size();
        steps = reply->trail.size();
    }
    std::sort(times.begin(), times.end());
    std::printf(
        "space_children at depth %d (%zu trail steps): median %.3f ms, worst %.3f ms, "
        "%zu bytes of JSON\n",
        kDepth, steps, times[times.size() / 2], times.back(), length);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    if (runs < 1) {
        std::fprintf(stderr, "usage: space_children_bench [runs]\n");
        return 2;
    }
    if (const int failed = children(runs)) return failed;
    return deep_trail(runs);
}
