// Benchmark of one map folder as the page asks for it, driven by scripts/bench-scan.sh:
//
//   space_children_bench [runs]   space_children (limit 400) on the root of a 1,000,000-node
//                                 tree under the store's lock, then its JSON text; prints the
//                                 median and worst ms, and the median of the record alone;
//                                 then the same for the deepest folder of a chain 400 deep
//                                 and of one 100,000 deep (a deep trail keeps its first and
//                                 last steps only), and the reply's size

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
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
    std::vector<DirRecord> folders(2000);
    std::vector<std::string> folder_names;
    std::vector<std::string> file_names;
    for (int j = 0; j < 499; ++j) file_names.push_back(fmt::format("file-{:03}.bin", j));
    for (int i = 0; i < 2000; ++i) {
        DirRecord& folder = folders[static_cast<std::size_t>(i)];
        folder_names.push_back(fmt::format("folder-{:04}", i));
        std::vector<FileItem> files;
        for (int j = 0; j < 499; ++j) {
            const std::uint64_t bytes =
                1'000'000 + static_cast<std::uint64_t>(i) * 7919 + j * 104'729ULL;
            files.push_back(
                FileItem{file_names[static_cast<std::size_t>(j)], bytes, 1'700'000'000 + j});
            folder.bytes += bytes;
            folder.file_count += 1;
        }
        folder.set_contents({}, {}, files);
        root.bytes += folder.bytes;
        root.file_count += folder.file_count;
    }
    const std::vector<std::string_view> names(folder_names.begin(), folder_names.end());
    root.set_contents(folders, names, {});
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

// A chain of `depth` folders named `name` (numbered when it holds "{}"), a file in each; the
// reply for the deepest.
int deep_trail(int runs, int depth, std::string_view name) {
    const FileItem file{"file.bin", 2'000'000, 1'700'000'000};
    const std::array<FileItem, 1> files{file};
    DirRecord below;
    below.set_contents({}, {}, files);
    below.bytes = 2'000'000;
    below.file_count = 1;
    for (int i = depth; i >= 1; --i) {
        DirRecord above;
        above.bytes = below.bytes + 2'000'000;
        above.file_count = below.file_count + 1;
        const std::string child_name = fmt::format(fmt::runtime(name), i);
        const std::string_view child_view = child_name;
        above.set_contents({&below, 1}, {&child_view, 1}, files);
        below = std::move(above);
    }
    auto tree = flatten_tree("/Users/bench", std::move(below));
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
        "space_children at depth %d (%zu trail steps kept): median %.3f ms, worst %.3f ms, "
        "%zu bytes of JSON\n",
        depth, steps, times[times.size() / 2], times.back(), length);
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
    if (const int failed = deep_trail(runs, 400, "folder-{:03}")) return failed;
    // The deepest chain a walk must take, with one-letter names; fewer runs, each a larger tree.
    return deep_trail(std::max(1, runs / 20), 100'000, "d");
}
