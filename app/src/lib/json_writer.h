#pragma once

// The one writer of the page's JSON replies and events: compact text written straight into one
// buffer, members in the order they are written. No JSON library is involved, so this header
// can be included by every command file.

#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::app {

/// Writes one JSON value as compact text: no spaces or line breaks; strings escaped as JSON
/// requires (`"`, `\`, \b \f \n \r \t, other bytes below 0x20 as \u00xx), every other character
/// written as it is in UTF-8, and each byte of invalid UTF-8 as a lone low surrogate (\udc80 to
/// \udcff), which the page keeps and sends back, so a path comes back as the bytes it left
/// as. Whole numbers are unsigned 64-bit decimals.
///
///     JsonWriter w;
///     w.begin_object().field("kind", "io").field("bytes", n).end_object();
///     std::string text = w.take();
///
/// The caller keeps the shape right (a `key` or `field` only inside an object, every opened
/// bracket closed); a broken shape is a programming error, not a runtime failure.
class JsonWriter {
public:
    JsonWriter() = default;
    /// Starts with room for `capacity` bytes of text.
    explicit JsonWriter(std::size_t capacity) { out_.reserve(capacity); }

    JsonWriter& begin_object() { return open('{'); }
    JsonWriter& end_object() { return close('}'); }
    JsonWriter& begin_array() { return open('['); }
    JsonWriter& end_array() { return close(']'); }

    /// A member name; the next value written is the member's value.
    JsonWriter& key(std::string_view name) {
        separator();
        quoted(name);
        out_.push_back(':');
        fresh_ = true;
        return *this;
    }
    /// One member: its name, then `value` written as `value(...)` writes it.
    template <class T>
    JsonWriter& field(std::string_view name, const T& member_value) {
        key(name);
        return value(member_value);
    }

    JsonWriter& value(std::string_view text) {
        separator();
        quoted(text);
        return *this;
    }
    // Without this overload a string literal would pick the bool one.
    JsonWriter& value(const char* text) {
        assert(text != nullptr);
        return value(std::string_view(text));
    }
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    JsonWriter& value(bool flag) {
        separator();
        out_.append(flag ? "true" : "false");
        return *this;
    }
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) JsonWriter& value(T number) {
        separator();
        unsigned_number(number);
        return *this;
    }
    template <std::signed_integral T>
    JsonWriter& value(T number) {
        separator();
        if (number < 0) out_.push_back('-');
        // The magnitude in unsigned arithmetic, so the most negative value has one too.
        const auto wide = static_cast<std::uint64_t>(static_cast<std::int64_t>(number));
        unsigned_number(number < 0 ? std::uint64_t{0} - wide : wide);
        return *this;
    }
    /// The shortest text that reads back as the same double; a whole number keeps ".0".
    JsonWriter& value(double number);
    JsonWriter& value(std::nullptr_t) { return null(); }
    /// The value, or null when there is none.
    template <class T>
    JsonWriter& value(const std::optional<T>& maybe) {
        return maybe ? value(*maybe) : null();
    }
    JsonWriter& null() {
        separator();
        out_.append("null");
        return *this;
    }

    /// The text written so far; the writer is empty afterwards.
    [[nodiscard]] std::string take() {
        fresh_ = true;
        return std::move(out_);
    }

private:
    void separator() {
        if (!fresh_) out_.push_back(',');
        fresh_ = false;
    }
    JsonWriter& open(char bracket) {
        separator();
        out_.push_back(bracket);
        fresh_ = true;
        return *this;
    }
    JsonWriter& close(char bracket) {
        out_.push_back(bracket);
        fresh_ = false;
        return *this;
    }
    void quoted(std::string_view text);
    void unsigned_number(std::uint64_t number);

    std::string out_;
    // True at the start, right after an opening bracket and right after a key: the next value
    // needs no comma before it.
    bool fresh_ = true;
};

/// `text` as one JSON string value: quoted and escaped as `JsonWriter` writes strings.
[[nodiscard]] std::string json_string(std::string_view text);

}  // namespace vantorel::app
