/*
 * Turns the space map's reply structures into JSON text by hand, with no document model in
 * between. A single Writer appends to one string and keeps one flag telling whether the next value
 * needs a leading comma, so callers only emit keys and values in order and never write separators
 * themselves. Small helpers write a node, an array of nodes and a count/bytes tally, and each
 * public function composes them into one reply: scan result, children, node list or removal. Each
 * public function uses a fresh Writer and hands back its buffer through take().
 */
#include "scanner/space_json.h"

#include <fmt/format.h>

#include "base/text.h"

namespace vantorel::scanner {
namespace {

// A map folder's reply holds up to some 1,600 nodes; it is written straight into one buffer
// (the page's 5 ms budget for a folder leaves no room for a general JSON document).
class Writer {
public:
    void raw(std::string_view text) { out_.append(text); }
    // The separator goes before the name, and fresh_ is set after the colon so the value gets no
    // comma; open_object, key("a"), number(1), key("b") gives {"a":1,"b".
    void key(std::string_view name) {
        separator();
        quoted(name);
        out_.push_back(':');
        fresh_ = true;
    }
    void open_object() { open('{'); }
    void close_object() { close('}'); }
    void open_array() { open('['); }
    void close_array() { close(']'); }

    void string(std::string_view text) {
        separator();
        quoted(text);
    }
    void quoted(std::string_view text) {
        // Text is valid UTF-8 already; guard against a stray invalid byte all the same.
        const std::string checked = is_valid_utf8(text) ? std::string() : lossy_utf8(text);
        const std::string_view value = checked.empty() ? text : std::string_view(checked);
        out_.push_back('"');
        for (const char c : value) {
            switch (c) {
                case '"':
                    out_.append("\\\"");
                    break;
                case '\\':
                    out_.append("\\\\");
                    break;
                case '\b':
                    out_.append("\\b");
                    break;
                case '\f':
                    out_.append("\\f");
                    break;
                case '\n':
                    out_.append("\\n");
                    break;
                case '\r':
                    out_.append("\\r");
                    break;
                case '\t':
                    out_.append("\\t");
                    break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20) {
                        fmt::format_to(std::back_inserter(out_), "\\u{:04x}",
                                       static_cast<unsigned>(c));
                    } else {
                        out_.push_back(c);
                    }
            }
        }
        out_.push_back('"');
    }
    void number(std::uint64_t value) {
        separator();
        fmt::format_to(std::back_inserter(out_), "{}", value);
    }
    // Shortest round-trip form; a whole number keeps ".0" so it reads as a double.
    void real(double value) {
        separator();
        const std::size_t start = out_.size();
        fmt::format_to(std::back_inserter(out_), "{}", value);
        // The search starts at `start` so that earlier output is not counted: 2 becomes "2.0"
        // while 0.5 and 1e+20 stay as they are, and "n" covers the texts fmt gives for non-finite
        // values.
        if (out_.find_first_of(".eEn", start) == std::string::npos) out_.append(".0");
    }
    void boolean(bool value) {
        separator();
        out_.append(value ? "true" : "false");
    }
    void null() {
        separator();
        out_.append("null");
    }

    // Moves the buffer out, which empties the Writer, so each Writer serves exactly one reply.
    [[nodiscard]] std::string take() { return std::move(out_); }

private:
    void separator() {
        // A comma is written only when something already precedes this value in the same object or
        // array.
        if (!fresh_) out_.push_back(',');
        fresh_ = false;
    }
    void open(char bracket) {
        separator();
        out_.push_back(bracket);
        fresh_ = true;
    }
    void close(char bracket) {
        // A closing bracket takes no separator, but it clears fresh_ so that a following sibling
        // gets its comma.
        out_.push_back(bracket);
        fresh_ = false;
    }

    std::string out_;
    // True right after an opening bracket or a key: the next value needs no comma.
    bool fresh_ = true;
};

// The node's members, without the braces (a map child adds its own after them).
void node_members(Writer& w, const SpaceNode& node) {
    w.key("id");
    w.number(node.id);
    w.key("name");
    w.string(node.name);
    w.key("path");
    w.string(node.path);
    w.key("kind");
    w.string(kind_text(node.kind));
    w.key("bytes");
    w.number(node.bytes);
    w.key("share");
    w.real(node.share);
    w.key("files");
    w.number(node.files);
    w.key("modified");
    // A missing time is written as null rather than left out, so every node carries the same keys.
    if (node.modified) {
        w.string(*node.modified);
    } else {
        w.null();
    }
    w.key("hasChildren");
    w.boolean(node.has_children);
    w.key("removal");
    // Removable nodes get the removal method "trash"; all others get null.
    if (node.removable) {
        w.string("trash");
    } else {
        w.null();
    }
}

void node(Writer& w, const SpaceNode& value) {
    w.open_object();
    node_members(w, value);
    w.close_object();
}

void nodes(Writer& w, const std::vector<SpaceNode>& values) {
    // An empty vector gives "[]".
    w.open_array();
    for (const SpaceNode& value : values) node(w, value);
    w.close_array();
}

void tally(Writer& w, const Tally& value) {
    w.open_object();
    w.key("count");
    w.number(value.count);
    w.key("bytes");
    w.number(value.bytes);
    w.close_object();
}

}  // namespace

std::string space_node_json(const SpaceNode& value) {
    Writer w;
    node(w, value);
    return w.take();
}

// The scan stats are written as a nested object between the root node and the largest-files tally.
std::string space_scan_result_json(const SpaceScanResult& result) {
    Writer w;
    w.open_object();
    w.key("scanId");
    w.string(result.scan_id);
    w.key("root");
    node(w, result.root);
    w.key("stats");
    w.open_object();
    w.key("durationMs");
    w.number(result.stats.duration_ms);
    w.key("files");
    w.number(result.stats.files);
    w.key("directories");
    w.number(result.stats.directories);
    w.key("inaccessible");
    w.number(result.stats.inaccessible);
    w.key("inaccessiblePaths");
    w.open_array();
    // Unreadable paths are written as strings in the order the stats hold them.
    for (const std::string& path : result.stats.inaccessible_paths) w.string(path);
    w.close_array();
    w.key("nodes");
    w.number(result.stats.nodes);
    w.key("cancelled");
    w.boolean(result.stats.cancelled);
    w.close_object();
    w.key("largestFiles");
    tally(w, result.largest_files);
    w.close_object();
    return w.take();
}

std::string space_children_json(const SpaceChildren& children) {
    Writer w;
    w.open_object();
    w.key("node");
    node(w, children.node);
    w.key("trail");
    w.open_array();
    // A trail step carries only its id, name and path, not the full node members.
    for (const TrailStep& step : children.trail) {
        w.open_object();
        w.key("id");
        w.number(step.id);
        w.key("name");
        w.string(step.name);
        w.key("path");
        w.string(step.path);
        w.close_object();
    }
    w.close_array();
    w.key("children");
    w.open_array();
    // Each child is a node object that node_members leaves open, so preview and previewRest land
    // inside the same braces.
    for (const SpaceChild& child : children.children) {
        w.open_object();
        node_members(w, child.node);
        w.key("preview");
        nodes(w, child.preview);
        w.key("previewRest");
        tally(w, child.preview_rest);
        w.close_object();
    }
    w.close_array();
    w.key("remainder");
    // The remainder tallies the children left out past the limit.
    tally(w, children.remainder);
    w.close_object();
    return w.take();
}

std::string space_nodes_json(const std::vector<SpaceNode>& values) {
    Writer w;
    nodes(w, values);
    return w.take();
}

std::string space_removal_json(const SpaceRemovalResult& result) {
    Writer w;
    w.open_object();
    w.key("root");
    node(w, result.root);
    w.key("bytes");
    w.number(result.bytes);
    w.key("missing");
    w.open_array();
    // Paths that matched nothing on the map are listed as strings, in the order they were given.
    for (const std::string& path : result.missing) w.string(path);
    w.close_array();
    w.close_object();
    return w.take();
}

}  // namespace vantorel::scanner
