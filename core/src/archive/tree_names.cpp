#include "archive/tree_names.h"

#include <cstdint>
#include <string>
#include <vector>

#include "archive/entries.h"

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

}  // namespace vantorel::archive
