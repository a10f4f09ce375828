#include "lib/wire.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

namespace vantorel::app {
namespace {

constexpr std::array<std::string_view, 2> kMethodNames = {"trash", "delete"};
constexpr std::array<std::string_view, 2> kScopeNames = {"automated", "user-chosen"};

Read<RemovalMethod> read_method(const Json& value) {
    const std::size_t index = TRY(read_variant(value, kMethodNames));
    return index == 0 ? RemovalMethod::Trash : RemovalMethod::Delete;
}

Read<RemovalItem> read_item(const Json& element) {
    if (element.is_object()) {
        const auto path = element.find("path");
        if (path == element.end()) return std::unexpected(std::string("missing field `path`"));
        std::string text = TRY(read_text(*path));
        const auto method = element.find("method");
        if (method == element.end()) return std::unexpected(std::string("missing field `method`"));
        const RemovalMethod m = TRY(read_method(*method));
        return RemovalItem{std::move(text), m};
    }
    if (element.is_array()) {
        if (element.size() < 2)
            return std::unexpected(fmt::format(
                "invalid length {}, expected struct RemovalItem with 2 elements", element.size()));
        if (element.size() > 2)
            return std::unexpected(
                fmt::format("invalid length {}, expected fewer elements in array", element.size()));
        std::string text = TRY(read_text(element[0]));
        const RemovalMethod m = TRY(read_method(element[1]));
        return RemovalItem{std::move(text), m};
    }
    return std::unexpected(invalid_type(element, "struct RemovalItem"));
}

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

Read<std::vector<RemovalItem>> deserialize_removal_items(const Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<RemovalItem> items;
    items.reserve(value.size());
    for (const auto& element : value) items.push_back(TRY(read_item(element)));
    return items;
}

Read<RemovalScope> read_removal_scope(const Json& value) {
    const std::size_t index = TRY(read_variant(value, kScopeNames));
    return index == 0 ? RemovalScope::Automated : RemovalScope::UserChosen;
}

}  // namespace vantorel::app
