#include "lib/wire.h"

#include <fmt/format.h>

#include <array>

#include "base/text.h"

namespace vantorel::app {
namespace {

constexpr std::array<std::string_view, 2> kMethodNames = {"trash", "delete"};
constexpr std::array<std::string_view, 2> kScopeNames = {"automated", "user-chosen"};

Read<RemovalMethod> read_method(const Json& value) {
    auto index = read_variant(value, kMethodNames);
    if (!index) return std::unexpected(index.error());
    return *index == 0 ? RemovalMethod::Trash : RemovalMethod::Delete;
}

Read<RemovalItem> read_item(const Json& element) {
    if (element.is_object()) {
        const auto path = element.find("path");
        if (path == element.end()) return std::unexpected(std::string("missing field `path`"));
        auto text = read_text(*path);
        if (!text) return std::unexpected(text.error());
        const auto method = element.find("method");
        if (method == element.end()) return std::unexpected(std::string("missing field `method`"));
        auto m = read_method(*method);
        if (!m) return std::unexpected(m.error());
        return RemovalItem{std::move(*text), *m};
    }
    if (element.is_array()) {
        if (element.size() < 2)
            return std::unexpected(fmt::format(
                "invalid length {}, expected struct RemovalItem with 2 elements", element.size()));
        if (element.size() > 2)
            return std::unexpected(
                fmt::format("invalid length {}, expected fewer elements in array", element.size()));
        auto text = read_text(element[0]);
        if (!text) return std::unexpected(text.error());
        auto m = read_method(element[1]);
        if (!m) return std::unexpected(m.error());
        return RemovalItem{std::move(*text), *m};
    }
    return std::unexpected(invalid_type(element, "struct RemovalItem"));
}

}  // namespace

std::string to_text(const OutJson& value) {
    return value.dump(-1, ' ', false, OutJson::error_handler_t::replace);
}

OutJson serialize(const CommandError& error) {
    OutJson out = OutJson::object();
    out["kind"] = kind_text(error.kind);
    out["message"] = lossy_utf8(error.message);
    return out;
}

std::string command_error_json(const CommandError& error) {
    return to_text(serialize(error));
}

void json_write_removed_items(OutJson& object, const std::vector<RemovedItem>& removed) {
    OutJson rows = OutJson::array();
    for (const auto& item : removed) {
        OutJson row = OutJson::object();
        row["path"] = lossy_utf8(item.path);
        row["bytes"] = item.bytes;
        row["method"] = method_text(item.method);
        rows.push_back(std::move(row));
    }
    object["removed"] = std::move(rows);
}

void json_write_failed_items(OutJson& object, const std::vector<FailedItem>& failed) {
    OutJson rows = OutJson::array();
    for (const auto& item : failed) {
        OutJson row = OutJson::object();
        row["path"] = lossy_utf8(item.path);
        row["kind"] = kind_text(item.kind);
        row["message"] = lossy_utf8(item.message);
        rows.push_back(std::move(row));
    }
    object["failed"] = std::move(rows);
}

OutJson serialize(const RemovalReport& report) {
    OutJson out = OutJson::object();
    json_write_removed_items(out, report.removed);
    json_write_failed_items(out, report.failed);
    out["freedBytes"] = report.freed_bytes;
    out["trashedBytes"] = report.trashed_bytes;
    return out;
}

std::string removal_report_json(const RemovalReport& report) {
    return to_text(serialize(report));
}

Read<std::vector<RemovalItem>> deserialize_removal_items(const Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<RemovalItem> items;
    items.reserve(value.size());
    for (const auto& element : value) {
        auto item = read_item(element);
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
    }
    return items;
}

Read<RemovalScope> read_removal_scope(const Json& value) {
    auto index = read_variant(value, kScopeNames);
    if (!index) return std::unexpected(index.error());
    return *index == 0 ? RemovalScope::Automated : RemovalScope::UserChosen;
}

}  // namespace vantorel::app
