/*
 * Parses JSON text by recursive descent into a Value tree, recording each value's end position
 * (line and column of its last character) so that later errors can point at it. Errors are plain
 * message strings built by at. The read_* functions turn single Values into C++ types. read_object
 * matches an object's members against a Field table, calls each field's read callback, rejects
 * duplicates and reports missing required fields. Integers that fit int64 are stored as numbers,
 * while other numbers keep their text, so read_u64 can still accept values above the signed range.
 */
#include "json/read.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <optional>

#include "base/text.h"

namespace vantorel::json {
namespace {

// A recursive-descent parser over the text; recursion is bounded by kMaxDepth.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Leading and trailing whitespace is allowed, but nothing else may follow the value. The first
    // extra character is consumed before failing, so the reported position is that character's.
    Read<Value> document() {
        skip_space();
        auto value = parse_value(0);
        if (!value) return value;
        skip_space();
        if (pos_ < text_.size()) {
            advance();
            return fail("trailing characters");
        }
        return value;
    }

private:
    // Position of the last character consumed.
    [[nodiscard]] Position here() const { return {line_, column_}; }

    // Positions name the last consumed character, so callers advance past an offending character
    // before calling this.
    std::unexpected<std::string> fail(std::string_view message) const {
        return std::unexpected(at(message, here()));
    }

    [[nodiscard]] bool done() const { return pos_ >= text_.size(); }
    [[nodiscard]] char peek() const { return text_[pos_]; }

    // Every character goes through here so the position stays right: a newline bumps the line and
    // resets the column to 0, which makes the first character of each line column 1.
    char advance() {
        const char c = text_[pos_++];
        if (c == '\n') {
            ++line_;
            column_ = 0;
        } else {
            ++column_;
        }
        return c;
    }

    void skip_space() {
        while (!done()) {
            const char c = peek();
            // Only the four JSON whitespace characters are skipped; comments are not accepted.
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            advance();
        }
    }

    Read<Value> parse_value(std::size_t depth) {
        if (done()) return fail("EOF while parsing a value");
        const char c = peek();
        switch (c) {
            case 'n':
                return literal("null", Value{});
            case 't': {
                Value v;
                v.kind = Value::Kind::Bool;
                v.flag = true;
                return literal("true", std::move(v));
            }
            case 'f': {
                Value v;
                v.kind = Value::Kind::Bool;
                return literal("false", std::move(v));
            }
            case '"': {
                auto text = parse_string();
                if (!text) return std::unexpected(std::move(text).error());
                Value v;
                v.kind = Value::Kind::String;
                v.text = std::move(*text);
                v.end = here();
                return v;
            }
            case '[':
                return parse_array(depth + 1);
            case '{':
                return parse_object(depth + 1);
            default:
                // A number may start only with '-' or a digit, so "+1" and ".5" reach the error
                // below.
                if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
                advance();
                return fail("expected value");
        }
    }

    // Compares character by character: "nul" at the end of the text fails with EOF, while "nulL"
    // fails with "expected ident" at the 'L'.
    Read<Value> literal(std::string_view word, Value value) {
        for (const char expected : word) {
            if (done()) return fail("EOF while parsing a value");
            if (advance() != expected) return fail("expected ident");
        }
        value.end = here();
        return value;
    }

    // Checks the JSON number grammar first: optional minus, no leading zero ("01" fails), at least
    // one digit after '.', and digits after an exponent sign. Only then is the value typed.
    Read<Value> parse_number() {
        const std::size_t start = pos_;
        bool integral = true;
        if (peek() == '-') advance();
        if (done() || peek() < '0' || peek() > '9') return fail("invalid number");
        if (advance() == '0' && !done() && peek() >= '0' && peek() <= '9')
            return fail("invalid number");
        while (!done() && peek() >= '0' && peek() <= '9') advance();
        if (!done() && peek() == '.') {
            integral = false;
            advance();
            if (done() || peek() < '0' || peek() > '9') return fail("invalid number");
            while (!done() && peek() >= '0' && peek() <= '9') advance();
        }
        if (!done() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            advance();
            if (!done() && (peek() == '+' || peek() == '-')) advance();
            if (done() || peek() < '0' || peek() > '9') return fail("invalid number");
            while (!done() && peek() >= '0' && peek() <= '9') advance();
        }
        const std::string_view digits = text_.substr(start, pos_ - start);
        Value v;
        v.end = here();
        // Integral text that fits becomes Integer. "9223372036854775808" overflows from_chars and
        // stays a Number with its text, like "1.5" or "1e3".
        if (integral) {
            std::int64_t n = 0;
            const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            if (ec == std::errc() && ptr == digits.data() + digits.size()) {
                v.kind = Value::Kind::Integer;
                v.integer = n;
                return v;
            }
        }
        v.kind = Value::Kind::Number;
        v.text = std::string(digits);
        return v;
    }

    // Standard UTF-8 encoding by range. For example, U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 =
    // 0xA9.
    static void append_utf8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    // Reads exactly four hex digits, most significant first: "00e9" gives 0xE9. A short or non-hex
    // run fails.
    Read<std::uint32_t> hex4() {
        std::uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            if (done()) return fail("EOF while parsing a string");
            const char c = advance();
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return fail("invalid escape");
        }
        return code;
    }

    // The opening quote is next; leaves the closing quote consumed.
    Read<std::string> parse_string() {
        advance();
        std::string out;
        while (true) {
            if (done()) return fail("EOF while parsing a string");
            const char c = advance();
            if (c == '"') return out;
            // Raw control bytes are refused; bytes of 0x80 and above are copied unchanged.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (done()) return fail("EOF while parsing a string");
            const char letter = advance();
            // Single-letter escapes are resolved by json_letter_escape. Any other letter except
            // 'u' fails.
            if (const std::optional<char> plain = json_letter_escape(letter)) {
                out.push_back(*plain);
                continue;
            }
            if (letter != 'u') return fail("invalid escape");
            auto code = hex4();
            if (!code) return std::unexpected(std::move(code).error());
            std::uint32_t value = *code;
            if (value >= 0xD800 && value < 0xDC00) {
                // A high surrogate must be followed by an escaped low one.
                if (text_.substr(pos_, 2) != "\\u")
                    return fail("lone leading surrogate in hex escape");
                advance();
                advance();
                auto low = hex4();
                if (!low) return std::unexpected(std::move(low).error());
                if (*low < 0xDC00 || *low >= 0xE000)
                    return fail("lone leading surrogate in hex escape");
                value = 0x10000 + ((value - 0xD800) << 10) + (*low - 0xDC00);
            } else if (value >= 0xDC00 && value < 0xE000) {
                // A lone U+DC80 to U+DCFF is how Python's writer, among others, carries a byte
                // of a name that is not UTF-8: it is read back as that byte, so a path printed
                // that way names its own entry.
                const std::optional<char> byte = escaped_byte(value);
                // A trailing surrogate outside the range escaped_byte accepts is an error, not
                // U+FFFD.
                if (!byte) return fail("lone trailing surrogate in hex escape");
                out.push_back(*byte);
                continue;
            }
            append_utf8(out, value);
        }
    }

    Read<Value> parse_array(std::size_t depth) {
        advance();
        // The depth is checked after the bracket is consumed, so the error points at the bracket
        // that went too deep.
        if (depth > kMaxDepth) return fail("recursion limit exceeded");
        Value v;
        v.kind = Value::Kind::Array;
        skip_space();
        if (!done() && peek() == ']') {
            advance();
            v.end = here();
            return v;
        }
        // Trailing commas fail: after ',' the ']' reaches parse_value and gives "expected value".
        while (true) {
            skip_space();
            auto element = parse_value(depth);
            if (!element) return element;
            v.elements.push_back(std::move(*element));
            skip_space();
            if (done()) return fail("EOF while parsing a list");
            const char c = advance();
            if (c == ']') break;
            if (c != ',') return fail("expected `,` or `]`");
        }
        v.end = here();
        return v;
    }

    Read<Value> parse_object(std::size_t depth) {
        advance();
        if (depth > kMaxDepth) return fail("recursion limit exceeded");
        Value v;
        v.kind = Value::Kind::Object;
        skip_space();
        if (!done() && peek() == '}') {
            advance();
            v.end = here();
            return v;
        }
        while (true) {
            skip_space();
            if (done()) return fail("EOF while parsing an object");
            if (peek() != '"') {
                advance();
                return fail("key must be a string");
            }
            auto name = parse_string();
            if (!name) return std::unexpected(std::move(name).error());
            skip_space();
            if (done()) return fail("EOF while parsing an object");
            if (advance() != ':') return fail("expected `:`");
            skip_space();
            auto member = parse_value(depth);
            if (!member) return member;
            // Members are kept in text order with duplicates intact; read_object is what rejects a
            // declared field seen twice.
            v.members.emplace_back(std::move(*name), std::move(*member));
            skip_space();
            if (done()) return fail("EOF while parsing an object");
            const char c = advance();
            if (c == '}') break;
            if (c != ',') return fail("expected `,` or `}`");
        }
        v.end = here();
        return v;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    // Lines count from 1; the column is 0 until a character is consumed.
    std::uint32_t line_ = 1;
    std::uint32_t column_ = 0;
};

// How a value is named in a type error, in the words the argument decoder uses.
std::string describe(const Value& value) {
    switch (value.kind) {
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Bool:
            return fmt::format("boolean `{}`", value.flag);
        case Value::Kind::Integer:
            return fmt::format("integer `{}`", value.integer);
        case Value::Kind::Number:
            // A Number without fraction or exponent is an integer too large for int64, so it is
            // still described as an integer.
            if (value.text.find_first_of(".eE") == std::string::npos)
                return fmt::format("integer `{}`", value.text);
            return fmt::format("floating point `{}`", value.text);
        case Value::Kind::String:
            return fmt::format("string \"{}\"", value.text);
        case Value::Kind::Array:
            return "sequence";
        case Value::Kind::Object:
            return "map";
    }
    return "value";
}

}  // namespace

Read<Value> parse(std::string_view text) {
    return Parser(text).document();
}

std::string at(std::string_view message, Position position) {
    return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

// The error is placed at the offending value's end position.
std::string invalid_type(const Value& value, std::string_view expected) {
    return at(fmt::format("invalid type: {}, expected {}", describe(value), expected), value.end);
}

Read<std::int64_t> read_i64(const Value& value) {
    if (value.kind == Value::Kind::Integer) return value.integer;
    // An integer written without fraction or exponent that does not fit.
    if (value.kind == Value::Kind::Number && value.text.find_first_of(".eE") == std::string::npos)
        return std::unexpected(
            at(fmt::format("invalid value: {}, expected i64", describe(value)), value.end));
    return std::unexpected(invalid_type(value, "i64"));
}

// Negative Integers fail with "invalid value". Number text without fraction or exponent is parsed
// as uint64, so values up to 18446744073709551615 pass, and larger ones fail the same way.
Read<std::uint64_t> read_u64(const Value& value) {
    if (value.kind == Value::Kind::Integer) {
        if (value.integer >= 0) return static_cast<std::uint64_t>(value.integer);
        return std::unexpected(
            at(fmt::format("invalid value: {}, expected u64", describe(value)), value.end));
    }
    // Integers beyond the signed range are kept as their text.
    if (value.kind == Value::Kind::Number && value.text.find_first_of(".eE") == std::string::npos) {
        std::uint64_t number = 0;
        const char* first = value.text.data();
        const char* last = first + value.text.size();
        auto [end, error] = std::from_chars(first, last, number);
        if (error == std::errc{} && end == last) return number;
        return std::unexpected(
            at(fmt::format("invalid value: {}, expected u64", describe(value)), value.end));
    }
    return std::unexpected(invalid_type(value, "u64"));
}

Read<std::string> read_string(const Value& value) {
    if (value.kind != Value::Kind::String) return std::unexpected(invalid_type(value, "a string"));
    return value.text;
}

Read<bool> read_bool(const Value& value) {
    if (value.kind != Value::Kind::Bool) return std::unexpected(invalid_type(value, "a boolean"));
    return value.flag;
}

// Each member is matched to the first field of the same name; members with no field are ignored. A
// second member for the same field fails at that member. A null for an Optional field counts as
// seen but skips its read callback. The first failing read is returned unchanged. Missing Required
// fields are reported at the object's end, and only after all members have been read.
Read<void> read_object(const Value& value, std::string_view record, std::span<const Field> fields) {
    if (value.kind != Value::Kind::Object)
        return std::unexpected(invalid_type(value, fmt::format("struct {}", record)));
    // One flag per declared field, set on its first match, both to catch duplicates and to find
    // missing fields afterwards.
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [name, member] : value.members) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name != name) continue;
            if (seen[i])
                return std::unexpected(at(fmt::format("duplicate field `{}`", name), member.end));
            seen[i] = true;
            if (fields[i].presence == Field::Presence::Optional && member.kind == Value::Kind::Null)
                break;
            auto read = fields[i].read(member);
            if (!read) return read;
            break;
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!seen[i] && fields[i].presence == Field::Presence::Required)
            return std::unexpected(
                at(fmt::format("missing field `{}`", fields[i].name), value.end));
    return {};
}

}  // namespace vantorel::json
