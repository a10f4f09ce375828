#pragma once

// Reading JSON values into checked records with the argument decoder's exact texts. Included
// only by wire and command files.

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/removal.h"
#include "lib/record.h"

namespace vantorel::app {

using Json = nlohmann::json;

/// A reader's failure: the text that fills the third slot of the argument error.
using ReadResult = std::expected<void, std::string>;
template <class T>
using Read = std::expected<T, std::string>;

/// The short description of an unexpected value: `string "x"`, "integer `5`", "map", ...
[[nodiscard]] std::string describe(const Json& value);
/// "invalid type: {found}, expected {expected}".
[[nodiscard]] std::string invalid_type(const Json& found, std::string_view expected);
/// "`a` or `b`" for two names, "one of `a`, `b`, `c`" for more, "`a`" for one.
[[nodiscard]] std::string expected_variants(std::span<const std::string_view> names);

[[nodiscard]] Read<std::string> read_text(const Json& value);
[[nodiscard]] Read<std::uint32_t> read_u32(const Json& value);
[[nodiscard]] Read<std::uint64_t> read_u64(const Json& value);
[[nodiscard]] Read<bool> read_bool(const Json& value);
[[nodiscard]] Read<std::vector<std::string>> read_text_list(const Json& value);
/// One name of a fixed list, written as a string (or as a map with one member whose value is
/// null). Returns the index of the name.
[[nodiscard]] Read<std::size_t> read_variant(const Json& value,
                                             std::span<const std::string_view> names);

/// Objects that hold a member name twice, by JSON pointer ("/request"), with the first
/// repeated name. The JSON library keeps only one value per name, so repeats are found by a
/// separate pass over the text.
using DuplicateKeys = std::map<std::string, std::string>;
[[nodiscard]] DuplicateKeys find_duplicate_keys(std::string_view json_text);

/// Reads a record argument: a JSON object by member name (unknown members ignored, a missing
/// required member "missing field `{}`", a repeated member "duplicate field `{}`"), or a JSON
/// array of the values in field order (missing trailing optional values allowed). Anything
/// else: "invalid type: {}, expected struct {name}".
[[nodiscard]] Read<RecordValues> read_record(const Json& value, std::string_view struct_name,
                                             std::span<const FieldSpec> fields,
                                             const std::string* duplicate_key);

}  // namespace vantorel::app
