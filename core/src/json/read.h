#pragma once

// The strict reader of JSON that other programs print (package managers, the Docker CLI and
// Engine API). Text is parsed once into a `Value` that remembers where each value ended, then
// read into fixed records with `read_object`: members a record does not name are skipped, a
// required member that is absent fails with "missing field `{}`", a named member given twice
// with "duplicate field `{}`", a value of the wrong kind with "invalid type: {}, expected {}".
// Every failure text ends with " at line {} column {}", counted within the text read.
//
// Strings: a lone escaped low surrogate from \udc80 to \udcff is the byte 0x80 to 0xFF it
// stands for, as Python's writer and the page's writer carry the bytes of names that are not
// UTF-8; any other lone surrogate fails.
//
// Numbers: integers are signed 64-bit; a number with a fraction or an exponent, or an integer
// beyond the signed range, is kept as read but refused wherever an integer is expected.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::json {

/// A failure of the reader: the whole text, position included.
template <class T>
using Read = std::expected<T, std::string>;

/// Where a value ended: 1-based line, and the column of its last character on that line.
struct Position {
    std::uint32_t line = 1;
    std::uint32_t column = 0;
};

/// One parsed value.
struct Value {
    enum class Kind : std::uint8_t { Null, Bool, Integer, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool flag = false;
    std::int64_t integer = 0;
    /// The number's own text when it is no signed 64-bit integer; the string's content.
    std::string text;
    std::vector<Value> elements;
    /// Members in the order written; a name may repeat.
    std::vector<std::pair<std::string, Value>> members;
    Position end;
};

/// Deepest nesting of arrays and objects read; deeper text fails instead of being walked.
inline constexpr std::size_t kMaxDepth = 128;

/// Parses `text`: one value with nothing but white space around it.
[[nodiscard]] Read<Value> parse(std::string_view text);

/// `message` followed by " at line {} column {}" of `at`.
[[nodiscard]] std::string at(std::string_view message, Position position);

/// "invalid type: {what value is}, expected {expected}", placed at the value.
[[nodiscard]] std::string invalid_type(const Value& value, std::string_view expected);

[[nodiscard]] Read<std::int64_t> read_i64(const Value& value);
/// A whole number from 0 to 2^64 - 1; a negative one, one with a fraction or an exponent, or
/// a larger one fails.
[[nodiscard]] Read<std::uint64_t> read_u64(const Value& value);
[[nodiscard]] Read<std::string> read_string(const Value& value);
[[nodiscard]] Read<bool> read_bool(const Value& value);

/// A list whose elements are each read by `element`.
template <class T>
[[nodiscard]] Read<std::vector<T>> read_list(const Value& value,
                                             const std::function<Read<T>(const Value&)>& element) {
    if (value.kind != Value::Kind::Array) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.elements.size());
    for (const Value& item : value.elements) {
        auto read = element(item);
        if (!read) return std::unexpected(std::move(read).error());
        out.push_back(std::move(*read));
    }
    return out;
}

/// One member a record names: `read` stores the value into the record being filled.
struct Field {
    std::string_view name;
    enum class Presence : std::uint8_t {
        /// Absent fails with "missing field `{}`"; null is read like any other value.
        Required,
        /// Absent or null: `read` is not called and the member keeps its default.
        Optional,
        /// Absent: `read` is not called and the member keeps its default; null is read like
        /// any other value (a list or flag that may be left out but never be null).
        Defaulted,
    };
    Presence presence = Presence::Required;
    std::function<Read<void>(const Value&)> read;
};

/// Reads the object `value` into a record named `record` (as in "expected struct {record}"),
/// member by member in the order written, so the first fault in the text is the one reported.
[[nodiscard]] Read<void> read_object(const Value& value, std::string_view record,
                                     std::span<const Field> fields);

/// Parses `text` and reads it with `reader`; the first failure of either.
template <class T>
[[nodiscard]] Read<T> read_text(std::string_view text,
                                const std::function<Read<T>(const Value&)>& reader) {
    auto value = parse(text);
    if (!value) return std::unexpected(std::move(value).error());
    return reader(*value);
}

}  // namespace vantorel::json
