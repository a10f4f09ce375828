#include "scanner/space_json.h"

#include <nlohmann/json.hpp>

namespace vantorel::scanner {
namespace {

using Json = nlohmann::ordered_json;

Json node_object(const SpaceNode& node) {
    Json out = Json::object();
    out["id"] = node.id;
    out["name"] = node.name;
    out["path"] = node.path;
    out["kind"] = kind_text(node.kind);
    out["bytes"] = node.bytes;
    out["share"] = node.share;
    out["files"] = node.files;
    out["modified"] = node.modified ? Json(*node.modified) : Json(nullptr);
    out["hasChildren"] = node.has_children;
    out["removal"] = node.removable ? Json("trash") : Json(nullptr);
    return out;
}

Json tally_object(const Tally& tally) {
    Json out = Json::object();
    out["count"] = tally.count;
    out["bytes"] = tally.bytes;
    return out;
}

Json nodes_array(const std::vector<SpaceNode>& nodes) {
    Json out = Json::array();
    for (const SpaceNode& node : nodes) out.push_back(node_object(node));
    return out;
}

std::string text(const Json& value) {
    // Every string is already valid UTF-8; replace rather than throw should one slip through.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string space_node_json(const SpaceNode& node) { return text(node_object(node)); }

std::string space_scan_result_json(const SpaceScanResult& result) {
    Json stats = Json::object();
    stats["durationMs"] = result.stats.duration_ms;
    stats["files"] = result.stats.files;
    stats["directories"] = result.stats.directories;
    stats["inaccessible"] = result.stats.inaccessible;
    stats["inaccessiblePaths"] = result.stats.inaccessible_paths;
    stats["nodes"] = result.stats.nodes;
    stats["cancelled"] = result.stats.cancelled;
    Json out = Json::object();
    out["scanId"] = result.scan_id;
    out["root"] = node_object(result.root);
    out["stats"] = std::move(stats);
    out["largestFiles"] = tally_object(result.largest_files);
    return text(out);
}

std::string space_children_json(const SpaceChildren& children) {
    Json trail = Json::array();
    for (const TrailStep& step : children.trail) {
        Json item = Json::object();
        item["id"] = step.id;
        item["name"] = step.name;
        item["path"] = step.path;
        trail.push_back(std::move(item));
    }
    Json listed = Json::array();
    for (const SpaceChild& child : children.children) {
        Json item = node_object(child.node);
        item["preview"] = nodes_array(child.preview);
        item["previewRest"] = tally_object(child.preview_rest);
        listed.push_back(std::move(item));
    }
    Json out = Json::object();
    out["node"] = node_object(children.node);
    out["trail"] = std::move(trail);
    out["children"] = std::move(listed);
    out["remainder"] = tally_object(children.remainder);
    return text(out);
}

std::string space_nodes_json(const std::vector<SpaceNode>& nodes) { return text(nodes_array(nodes)); }

std::string space_removal_json(const SpaceRemovalResult& result) {
    Json out = Json::object();
    out["root"] = node_object(result.root);
    out["bytes"] = result.bytes;
    out["missing"] = result.missing;
    return text(out);
}

}  // namespace vantorel::scanner
