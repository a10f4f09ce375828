#include "lib/wire.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

namespace vantorel::app {
namespace {

constexpr std::array<std::string_view, 2> kScopeNames = {"automated", "user-chosen"};

}  // namespace

// Agrees byte for byte with `JsonWriter`: strings of invalid UTF-8 are replaced, never refused.
std::string compact_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void serialize(JsonWriter& writer, const CommandError& error) {
    writer.begin_object()
        .field("kind", kind_text(error.kind))
        .field("message", error.message)
        .end_object();
}

std::string command_error_json(const CommandError& error) {
    JsonWriter writer;
    serialize(writer, error);
    return writer.take();
}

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
            .field("message", item.message)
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
    const std::size_t index = TRY(read_variant(value, kScopeNames));
    return index == 0 ? RemovalScope::Automated : RemovalScope::UserChosen;
}

}  // namespace vantorel::app
