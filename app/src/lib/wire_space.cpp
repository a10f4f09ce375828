/*
 * Writes the space map's replies as JSON: single nodes, node lists, a scan result, a folder's
 * children and a removal result. All of them go through node or node_members, so every node
 * carries the same members. A folder child reuses node_members inside its own braces, then adds
 * its preview and the tally of what the preview leaves out. Each reply reserves its buffer as
 * kNodeTextEstimate times the number of nodes it will hold.
 */
#include "lib/wire_space.h"

#include "base/removal.h"
#include "lib/json_writer.h"

namespace vantorel::app {
namespace {

using scanner::SpaceNode;
using scanner::Tally;

// Room for one node's record with a path of ordinary length; the buffer of a map folder's
// reply (up to some 1,600 nodes) is reserved once instead of growing while it is written.
constexpr std::size_t kNodeTextEstimate = 256;

// The node's members, without the braces (a map child adds its own after them).
void node_members(JsonWriter& w, const SpaceNode& node) {
    w.field("id", node.id)
        .field("name", node.name)
        .field("path", node.path)
        .field("kind", scanner::kind_text(node.kind))
        .field("bytes", node.bytes)
        .field("share", node.share)
        .field("files", node.files)
        .field("modified", node.modified)
        .field("hasChildren", node.has_children)
        .key("removal");
    // A node offered for removal goes to the Trash.
    if (node.removable) {
        w.value(method_text(RemovalMethod::Trash));
    } else {
        w.null();
    }
}

void node(JsonWriter& w, const SpaceNode& value) {
    w.begin_object();
    node_members(w, value);
    w.end_object();
}

void nodes(JsonWriter& w, const std::vector<SpaceNode>& values) {
    w.begin_array();
    for (const SpaceNode& value : values) node(w, value);
    w.end_array();
}

void tally(JsonWriter& w, const Tally& value) {
    w.begin_object().field("count", value.count).field("bytes", value.bytes).end_object();
}

void texts(JsonWriter& w, const std::vector<std::string>& values) {
    w.begin_array();
    for (const std::string& value : values) w.value(value);
    w.end_array();
}

}  // namespace

std::string space_node_json(const SpaceNode& value) {
    JsonWriter w(kNodeTextEstimate);
    node(w, value);
    return w.take();
}

std::string space_scan_result_json(const scanner::SpaceScanResult& result) {
    const scanner::ScanStats& stats = result.stats;
    JsonWriter w(2 * kNodeTextEstimate);
    // The scan reply holds only the root node plus stats, so two node estimates (512 bytes) are
    // reserved.
    w.begin_object().field("scanId", result.scan_id).key("root");
    node(w, result.root);
    w.key("stats")
        .begin_object()
        .field("durationMs", stats.duration_ms)
        .field("files", stats.files)
        .field("directories", stats.directories)
        .field("inaccessible", stats.inaccessible)
        .key("inaccessiblePaths");
    // Inaccessible paths and reasons are written as two separate string arrays, each in the order
    // held.
    texts(w, stats.inaccessible_paths);
    w.key("inaccessibleReasons");
    texts(w, stats.inaccessible_reasons);
    // This end_object closes stats, so largestFiles sits at the top level beside it.
    w.field("nodes", stats.nodes).field("cancelled", stats.cancelled).end_object();
    w.key("largestFiles");
    tally(w, result.largest_files);
    w.end_object();
    return w.take();
}

std::string space_children_json(const scanner::SpaceChildren& children) {
    // Counts every node the reply holds: the folder itself, its trail steps, its children and each
    // child's preview. With 3 steps and 20 children of 4 previews each, that is 1 + 3 + 20 + 80 =
    // 104 nodes, so 26,624 bytes are reserved.
    std::size_t node_count = 1 + children.trail.size() + children.children.size();
    for (const scanner::SpaceChild& child : children.children) node_count += child.preview.size();
    JsonWriter w(node_count * kNodeTextEstimate);
    w.begin_object().key("node");
    node(w, children.node);
    w.key("trail").begin_array();
    for (const scanner::TrailStep& step : children.trail) {
        w.begin_object()
            .field("id", step.id)
            .field("name", step.name)
            .field("path", step.path)
            .end_object();
    }
    w.end_array().key("children").begin_array();
    for (const scanner::SpaceChild& child : children.children) {
        w.begin_object();
        // The child's members go in without their own braces, so preview and previewRest join the
        // same object.
        node_members(w, child.node);
        w.key("preview");
        nodes(w, child.preview);
        w.key("previewRest");
        tally(w, child.preview_rest);
        w.end_object();
    }
    w.end_array().key("remainder");
    tally(w, children.remainder);
    // Only a deep folder's trail leaves steps out; an ordinary reply has no such member.
    if (children.trail_gap.count > 0) {
        w.key("trailGap")
            .begin_object()
            .field("after", children.trail_gap.after)
            .field("count", children.trail_gap.count)
            .end_object();
    }
    w.end_object();
    return w.take();
}

std::string space_nodes_json(const std::vector<SpaceNode>& values) {
    // The extra estimate keeps an empty list's reserve above zero: no nodes still reserves 256
    // bytes, and three nodes reserve 1,024.
    JsonWriter w((values.size() + 1) * kNodeTextEstimate);
    nodes(w, values);
    return w.take();
}

std::string space_removal_json(const scanner::SpaceRemovalResult& result) {
    JsonWriter w(2 * kNodeTextEstimate);
    w.begin_object().key("root");
    node(w, result.root);
    w.field("bytes", result.bytes).key("missing");
    texts(w, result.missing);
    w.end_object();
    return w.take();
}

}  // namespace vantorel::app
