// The space map's replies as the page receives them: every record byte for byte, members in
// their order, and names that need escaping or are not UTF-8.

#include "lib/wire_space.h"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/json_read.h"

namespace vantorel {
namespace {

using nlohmann::json;
using scanner::NodeKind;
using scanner::SpaceNode;

// Builds a directory record in which every member is set, so kFolderText checks each member's wire
// form; removable being true is what appears as "removal":"trash".
SpaceNode folder_node() {
    SpaceNode node;
    node.id = 1;
    node.name = "a";
    node.path = "/r/a";
    node.kind = NodeKind::Directory;
    node.bytes = 2'000'000;
    node.share = 1.0;
    node.files = 1;
    node.modified = "1970-01-02T00:00:00+00:00";
    node.has_children = true;
    node.removable = true;
    return node;
}

// File record under /r/a with the given id, name, size and share. modified and has_children keep
// their defaults, so file_node(2, "f", 500, 0.25) must write "modified":null and
// "hasChildren":false, as kFileText expects.
SpaceNode file_node(std::uint32_t id, std::string name, std::uint64_t bytes, double share) {
    SpaceNode node;
    node.id = id;
    node.name = name;
    node.path = "/r/a/" + name;
    node.kind = NodeKind::File;
    node.bytes = bytes;
    node.share = share;
    node.files = 1;
    node.removable = true;
    return node;
}

// Root record that sets no id, kind, share, modified time or removable flag. kRootText expects id
// 0, "directory", 1.0, null and "removal":null, so the test depends on those SpaceNode defaults.
SpaceNode root_node() {
    SpaceNode node;
    node.name = "Root";
    node.path = "/r";
    node.bytes = 2'000'000;
    node.files = 1;
    node.has_children = true;
    return node;
}

// Expected texts are compared byte for byte, so member order and number forms such as 1.0 for
// share are part of what is checked.
constexpr const char* kFolderText =
    R"({"id":1,"name":"a","path":"/r/a","kind":"directory","bytes":2000000,"share":1.0,)"
    R"("files":1,"modified":"1970-01-02T00:00:00+00:00","hasChildren":true,"removal":"trash"})";
constexpr const char* kRootText =
    R"({"id":0,"name":"Root","path":"/r","kind":"directory","bytes":2000000,"share":1.0,)"
    R"("files":1,"modified":null,"hasChildren":true,"removal":null})";
constexpr const char* kFileText =
    R"({"id":2,"name":"f","path":"/r/a/f","kind":"file","bytes":500,"share":0.25,)"
    R"("files":1,"modified":null,"hasChildren":false,"removal":"trash"})";

TEST(SpaceWire, WritesEveryRecordWithItsMembersInOrder) {
    EXPECT_EQ(app::space_node_json(folder_node()), kFolderText);
    EXPECT_EQ(app::space_node_json(root_node()), kRootText);
    // An empty list is written as "[]", and a list joins each record's own text with commas and no
    // spaces.
    EXPECT_EQ(app::space_nodes_json({}), "[]");
    EXPECT_EQ(app::space_nodes_json({file_node(2, "f", 500, 0.25), root_node()}),
              std::string("[") + kFileText + "," + kRootText + "]");

    scanner::SpaceChildren children;
    children.node = root_node();
    children.trail = {{0, "Root", "/r"}, {1, "a", "/r/a"}};
    // Each child carries its node, a list of preview records and the count and bytes of the
    // preview left over. The bare child has neither, yet still writes "preview":[] and a zero
    // "previewRest".
    scanner::SpaceChild listed{folder_node(), {file_node(2, "f", 500, 0.25)}, {6, 600}};
    scanner::SpaceChild bare{file_node(3, "g", 7, 0.5), {}, {}};
    children.children = {listed, bare};
    children.remainder = {100, 12345};
    // A child is written as its node's members with the closing brace dropped, followed by preview
    // and previewRest in the same object. Cutting the last character off kFolderText rebuilds that
    // prefix.
    const std::string folder_members = std::string(kFolderText).substr(0, strlen(kFolderText) - 1);
    const std::string bare_file = app::space_node_json(bare.node);
    EXPECT_EQ(
        app::space_children_json(children),
        std::string(R"({"node":)") + kRootText +
            R"(,"trail":[{"id":0,"name":"Root","path":"/r"},{"id":1,"name":"a","path":"/r/a"}],)"
            R"("children":[)" +
            folder_members + R"(,"preview":[)" + kFileText +
            R"(],"previewRest":{"count":6,"bytes":600}},)" +
            bare_file.substr(0, bare_file.size() - 1) +
            R"(,"preview":[],"previewRest":{"count":0,"bytes":0}}],)"
            R"("remainder":{"count":100,"bytes":12345}})");

    // With trail, children and remainder unset, all three are still written as empty arrays and
    // zeros. trailGap is left out entirely until it is set.
    scanner::SpaceChildren empty;
    empty.node = root_node();
    EXPECT_EQ(app::space_children_json(empty), std::string(R"({"node":)") + kRootText +
                                                   R"(,"trail":[],"children":[],)"
                                                   R"("remainder":{"count":0,"bytes":0}})");
    // A deep folder's trail says where and how many steps it left out.
    empty.trail_gap = {8, 99'985};
    EXPECT_EQ(app::space_children_json(empty), std::string(R"({"node":)") + kRootText +
                                                   R"(,"trail":[],"children":[],)"
                                                   R"("remainder":{"count":0,"bytes":0},)"
                                                   R"("trailGap":{"after":8,"count":99985}})");

    scanner::SpaceScanResult scan;
    scan.scan_id = "job-1";
    scan.root = root_node();
    // Fields map in order to durationMs, files, directories, inaccessible, the two parallel path
    // and reason lists, nodes and cancelled; an empty reason is kept as "".
    scan.stats = {12, 60,  3, 2, {"/r/x", "/r/y"}, {"", "/r/y: Too many open files (os error 24)"},
                  64, true};
    // The uint64 maximum as a byte total checks that it is written as an exact integer, with no
    // loss from a double.
    scan.largest_files = {50, 18446744073709551615ULL};
    EXPECT_EQ(app::space_scan_result_json(scan),
              std::string(R"({"scanId":"job-1","root":)") + kRootText +
                  R"(,"stats":{"durationMs":12,"files":60,"directories":3,"inaccessible":2,)"
                  R"("inaccessiblePaths":["/r/x","/r/y"],)"
                  R"j("inaccessibleReasons":["","/r/y: Too many open files (os error 24)"],)j"
                  R"("nodes":64,"cancelled":true},)"
                  R"("largestFiles":{"count":50,"bytes":18446744073709551615}})");
    // Cleared stats still write every member, with empty lists and cancelled false.
    scan.stats = {};
    scan.largest_files = {};
    EXPECT_EQ(app::space_scan_result_json(scan),
              std::string(R"({"scanId":"job-1","root":)") + kRootText +
                  R"(,"stats":{"durationMs":0,"files":0,"directories":0,"inaccessible":0,)"
                  R"("inaccessiblePaths":[],"inaccessibleReasons":[],"nodes":0,)"
                  R"("cancelled":false},)"
                  R"("largestFiles":{"count":0,"bytes":0}})");

    // Missing paths keep the given order, and one equal to the root's own path is not filtered
    // out.
    EXPECT_EQ(app::space_removal_json({root_node(), 5000, {"/x", "/r"}}),
              std::string(R"({"root":)") + kRootText + R"(,"bytes":5000,"missing":["/x","/r"]})");
    EXPECT_EQ(app::space_removal_json({root_node(), 0, {}}),
              std::string(R"({"root":)") + kRootText + R"(,"bytes":0,"missing":[]})");
}

// The name holds quotes, a backslash, a tab, a newline, a 0x01 control byte and a valid two-byte
// UTF-8 sequence. Parsing the output with nlohmann must return exactly these bytes.
TEST(SpaceWire, EscapesNamesAndKeepsBytesThatAreNotUtf8) {
    const std::string odd = "a \"quoted\" back\\slash\ttab\nline\x01 \xC3\xA9";
    SpaceNode node = folder_node();
    node.name = odd;
    node.path = "/r/" + odd;
    const json read = json::parse(app::space_node_json(node));
    EXPECT_EQ(read["name"], odd);
    EXPECT_EQ(read["path"], "/r/" + odd);

    // A path is bytes: each byte that is not UTF-8 reaches the page as a stand-in that reads
    // back as that byte; a real U+FFFD stays one.
    node.name = "caf\xE9";
    node.path = "/r/caf\xE9\xEF\xBF\xBD";
    const std::string text = app::space_node_json(node);
    EXPECT_NE(text.find(R"("name":"caf\udce9","path":"/r/caf\udce9)"
                        "\xEF\xBF\xBD"
                        "\""),
              std::string::npos)
        << text;
    EXPECT_EQ(app::parse_checked(text).value["path"], "/r/caf\xE9\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vantorel
