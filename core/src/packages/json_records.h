#pragma once
// Reading the records that package managers print or keep as JSON: each record is an object
// (other members skipped) or an array of its values in field order; a map is an object read
// in ascending byte order of its names. Included only by the listers' own files.

#include <fmt/format.h>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/read.h"

namespace vantorel::packages::records {

/// A text that may be absent or null.
inline json::Read<void> optional_text(const json::Value& value, std::optional<std::string>& out) {
    if (value.kind == json::Value::Kind::Null) return {};
    auto text = json::read_string(value);
    if (!text) return std::unexpected(std::move(text).error());
    out = std::move(*text);
    return {};
}

/// The record `record` from an object, or from an array holding exactly one value per field
/// (an optional field's null left at its default).
inline json::Read<void> read_record(const json::Value& value, std::string_view record,
                                    std::span<const json::Field> fields) {
    if (value.kind != json::Value::Kind::Array) return json::read_object(value, record, fields);
    if (value.elements.size() != fields.size())
        return std::unexpected(
            json::at(fmt::format("invalid length {}, expected struct {} with {} elements",
                                 value.elements.size(), record, fields.size()),
                     value.end));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const json::Value& element = value.elements[i];
        if (fields[i].presence == json::Field::Presence::Optional &&
            element.kind == json::Value::Kind::Null)
            continue;
        auto read = fields[i].read(element);
        if (!read) return read;
    }
    return {};
}

/// An object of names to values each read by `element`; a name given twice keeps its last
/// value.
template <class T, class Reader>
json::Read<void> read_map(const json::Value& value, std::map<std::string, T>& out,
                          const Reader& element) {
    if (value.kind != json::Value::Kind::Object)
        return std::unexpected(json::invalid_type(value, "a map"));
    for (const auto& [name, member] : value.members) {
        json::Read<T> read = element(member);
        if (!read) return std::unexpected(std::move(read).error());
        out.insert_or_assign(name, std::move(*read));
    }
    return {};
}

}  // namespace vantorel::packages::records
