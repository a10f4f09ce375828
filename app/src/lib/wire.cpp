/*
 * Turns command errors, removal reports and documents of the JSON library into compact JSON text
 * through JsonWriter, and reads removal items and the removal scope from the page's JSON.
 * compact_json walks a document with an explicit stack of open containers instead of recursion.
 * The writers for removed and failed rows each emit one member, so other report writers, such as
 * the uninstall report, can place them inside their own objects.
 */
#include "lib/wire.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/text.h"

namespace vantorel::app {
namespace {

// The position matters: read_removal_scope maps index 0 to Automated and any other index to
// UserChosen.
constexpr std::array<std::string_view, 2> kScopeNames = {"automated", "user-chosen"};

}  // namespace

namespace {

// Only scalars reach this function. Every type not listed, such as null or binary, is written as
// null.
void write_scalar(JsonWriter& writer, const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::string:
            writer.value(value.get_ref<const std::string&>());
            break;
        case nlohmann::json::value_t::boolean:
            writer.value(value.get<bool>());
            break;
        case nlohmann::json::value_t::number_unsigned:
            writer.value(value.get<std::uint64_t>());
            break;
        case nlohmann::json::value_t::number_integer:
            writer.value(value.get<std::int64_t>());
            break;
        case nlohmann::json::value_t::number_float:
            writer.value(value.get<double>());
            break;
        default:
            writer.null();
    }
}

}  // namespace

// Written by `JsonWriter`, so strings come out byte for byte as in every other reply. One
// entry per open array or object, never a recursion.
std::string compact_json(const nlohmann::json& value) {
    // Holds one container being written and an iterator to its next child. The pointer stays valid
    // because the document outlives the call.
    struct Open {
        const nlohmann::json* node;
        nlohmann::json::const_iterator next;
    };
    JsonWriter writer;
    std::vector<Open> open;
    // A container is opened and pushed, so its children are written by the loop. A scalar is
    // written at once and pushes nothing.
    auto start = [&](const nlohmann::json& node) {
        if (node.is_object()) {
            writer.begin_object();
        } else if (node.is_array()) {
            writer.begin_array();
        } else {
            write_scalar(writer, node);
            return;
        }
        open.push_back({&node, node.cbegin()});
    };
    start(value);
    while (!open.empty()) {
        Open& top = open.back();
        // Example [1,{"a":2}]: the array is opened, 1 is written, and the object is opened and
        // pushed. Then "a" and 2 are written, the object is closed and popped, and finally the
        // array is closed.
        if (top.next == top.node->cend()) {
            if (top.node->is_object())
                writer.end_object();
            else
                writer.end_array();
            open.pop_back();
            continue;
        }
        // The member is taken and the iterator advanced before start runs. start may push onto
        // `open` and move the vector's storage, after which `top` no longer refers to a valid
        // entry.
        const auto member = top.next++;
        // Only object members get a key; array elements are written without one.
        if (top.node->is_object()) writer.key(member.key());
        start(*member);
    }
    return writer.take();
}

void serialize(JsonWriter& writer, const CommandError& error) {
    writer.begin_object()
        .field("kind", kind_text(error.kind))
        .field("message", lossy_utf8(error.message))
        .end_object();
}

std::string command_error_json(const CommandError& error) {
    JsonWriter writer;
    serialize(writer, error);
    return writer.take();
}

// The key is written first, so the writer must be positioned inside an object. An empty vector
// still yields an empty array.
void json_write_removed_items(JsonWriter& writer, const std::vector<RemovedItem>& removed) {
    writer.key("removed").begin_array();
    for (const RemovedItem& item : removed) {
        writer.begin_object()
            .field("path", item.path)
            .field("bytes", item.bytes)
            .field("method", method_text(item.method))
            .end_object();
    }
    writer.end_array();
}

void json_write_failed_items(JsonWriter& writer, const std::vector<FailedItem>& failed) {
    writer.key("failed").begin_array();
    for (const FailedItem& item : failed) {
        writer.begin_object()
            .field("path", item.path)
            .field("kind", kind_text(item.kind))
            .field("message", lossy_utf8(item.message))
            .end_object();
    }
    writer.end_array();
}

void serialize(JsonWriter& writer, const RemovalReport& report) {
    writer.begin_object();
    json_write_removed_items(writer, report.removed);
    json_write_failed_items(writer, report.failed);
    writer.field("freedBytes", report.freed_bytes)
        .field("trashedBytes", report.trashed_bytes)
        .end_object();
}

std::string removal_report_json(const RemovalReport& report) {
    JsonWriter writer;
    serialize(writer, report);
    return writer.take();
}

// A value that is not an array is refused. TRY returns the first element's failure, dropping the
// items already read.
Read<std::vector<RemovalItem>> deserialize_removal_items(const Json& value,
                                                         const DuplicateKeys& duplicates) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<RemovalItem> items;
    items.reserve(value.size());
    for (const auto& element : value)
        items.push_back(TRY(read_record<RemovalItem>(element, duplicates)));
    return items;
}

Read<RemovalScope> read_removal_scope(const Json& value) {
    // Any failure from read_variant is passed on as it is.
    const std::size_t index = TRY(read_variant(value, kScopeNames));
    return index == 0 ? RemovalScope::Automated : RemovalScope::UserChosen;
}

}  // namespace vantorel::app
