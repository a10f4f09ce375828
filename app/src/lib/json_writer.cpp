#include "lib/json_writer.h"

#include <fmt/format.h>

#include "base/text.h"

namespace vantorel::app {
namespace {

// True for the bytes a JSON string cannot hold as they are.
constexpr bool needs_escape(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
}

void append_escape(std::string& out, char c) {
    switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
    }
}

}  // namespace

void JsonWriter::quoted(std::string_view text) {
    // Paths are bytes and may hold anything; names and messages are UTF-8 almost always, so the
    // check is one pass and the copy is made only when something must be replaced.
    const std::string replaced = is_valid_utf8(text) ? std::string() : lossy_utf8(text);
    if (!replaced.empty()) text = replaced;
    out_.push_back('"');
    // Runs of bytes that need no escape are copied whole.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!needs_escape(text[i])) continue;
        out_.append(text.data() + run, i - run);
        append_escape(out_, text[i]);
        run = i + 1;
    }
    out_.append(text.data() + run, text.size() - run);
    out_.push_back('"');
}

void JsonWriter::unsigned_number(std::uint64_t number) {
    const fmt::format_int digits(number);
    out_.append(digits.data(), digits.size());
}

JsonWriter& JsonWriter::value(double number) {
    separator();
    const std::size_t start = out_.size();
    fmt::format_to(std::back_inserter(out_), "{}", number);
    if (out_.find_first_of(".eEn", start) == std::string::npos) out_.append(".0");
    return *this;
}

std::string json_string(std::string_view text) {
    JsonWriter writer(text.size() + 2);
    writer.value(text);
    return writer.take();
}

}  // namespace vantorel::app
