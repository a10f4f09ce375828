#pragma once

// The space map's records as the page receives them: compact JSON text with the members in
// their fixed order.

#include <string>
#include <vector>

#include "scanner/space_map.h"
#include "scanner/tree.h"

namespace vantorel::app {

/// {"id","name","path","kind","bytes","share","files","modified","hasChildren","removal"}.
[[nodiscard]] std::string space_node_json(const scanner::SpaceNode& node);
/// {"scanId","root","stats","largestFiles"}.
[[nodiscard]] std::string space_scan_result_json(const scanner::SpaceScanResult& result);
/// {"node","trail","children","remainder"}, then "trailGap" {"after","count"} when the trail
/// leaves steps out.
[[nodiscard]] std::string space_children_json(const scanner::SpaceChildren& children);
/// A list of SpaceNode objects.
[[nodiscard]] std::string space_nodes_json(const std::vector<scanner::SpaceNode>& nodes);
/// {"root","bytes","missing"}.
[[nodiscard]] std::string space_removal_json(const scanner::SpaceRemovalResult& result);

}  // namespace vantorel::app
