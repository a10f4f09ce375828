#pragma once

// Reading JSON values into checked records with the argument decoder's exact texts. Included
// only by wire and command files.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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

/// Deepest nesting of arrays and objects accepted in a message from the page; the outermost
/// value is level 1. Deeper messages are refused while they are parsed, before anything
/// walks them recursively.
inline constexpr std::size_t kMaxNesting = 256;

/// The reader's message for a message nested deeper than `kMaxNesting`.
[[nodiscard]] std::string too_deep_message();

/// Objects that hold a member name more than once, by the address of the object's member
/// table (which stays put when the value holding it is moved), with each repeated name in the
/// order of its repeat. The parsed value keeps the last repeat of each name.
using DuplicateKeys = std::unordered_map<const Json::object_t*, std::vector<std::string>>;

/// A message parsed once, with what a plain parse would lose or could not survive.
struct ParsedJson {
    enum class Outcome : std::uint8_t { Ok, Malformed, TooDeep };
    Outcome outcome = Outcome::Ok;
    /// The value; when too deep, what was read before the parse stopped (every member before
    /// the deep one is complete). Null when malformed.
    Json value;
    DuplicateKeys duplicates;
    /// When too deep: the member name of each open level down to the one that went past the
    /// bound ("" for a level that is an array).
    std::vector<std::string> deep_path;
};

/// Parses `text` in one pass that never recurses: stops at `max_nesting` levels and notes
/// repeated member names.
[[nodiscard]] ParsedJson parse_checked(std::string_view text,
                                       std::size_t max_nesting = kMaxNesting);

/// The arguments of one call, parsed once where the message arrived.
struct ParsedArgs {
    /// The arguments object; an empty object when the call had none or not an object.
    Json object = Json::object();
    DuplicateKeys duplicates;
    /// Set when the call carried raw bytes instead of a JSON object.
    bool bytes_payload = false;
    /// Set when the arguments were refused while parsing (nested too deep): the argument
    /// under which that happened ("" when none can be named) and the reader's message.
    struct Refusal {
        std::string key;
        std::string message;
    };
    std::optional<Refusal> refused;
};

/// Reads a record argument into `R`: a JSON object by member name (unknown members ignored,
/// a missing required member "missing field `{}`", a repeated member "duplicate field `{}`"),
/// or a JSON array of the values in member order (missing trailing optional values allowed).
/// Anything else: "invalid type: {}, expected struct {name}". Instantiated for every record
/// of lib/record.h.
template <class R>
[[nodiscard]] Read<R> read_record(const Json& value, const DuplicateKeys& duplicates);

/// One name of the enum's wire names (see `read_variant`).
template <class Enum>
[[nodiscard]] Read<Enum> read_choice(const Json& value) {
    auto index = read_variant(value, wire_names<Enum>());
    if (!index) return std::unexpected(std::move(index).error());
    return static_cast<Enum>(*index);
}

}  // namespace vantorel::app
