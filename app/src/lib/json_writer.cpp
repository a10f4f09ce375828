/*
 * Out-of-line parts of JsonWriter: string escaping is handed to append_json_string, whole numbers
 * become decimal digits through fmt::format_int, and a double is written so that a whole value
 * still reads as a double.
 */
#include "lib/json_writer.h"

#include <fmt/format.h>

#include "base/text.h"

namespace vantorel::app {

void JsonWriter::quoted(std::string_view text) {
    append_json_string(out_, text);
}

void JsonWriter::unsigned_number(std::uint64_t number) {
    const fmt::format_int digits(number);
    out_.append(digits.data(), digits.size());
}

JsonWriter& JsonWriter::value(double number) {
    separator();
    const std::size_t start = out_.size();
    fmt::format_to(std::back_inserter(out_), "{}", number);
    // Only the text just written is searched, from `start` on. With no point, exponent or "n" (as
    // in "nan" or "inf"), ".0" is added, so 3.0 comes out as "3.0" while 2.5 stays "2.5".
    if (out_.find_first_of(".eEn", start) == std::string::npos) out_.append(".0");
    return *this;
}

std::string json_string(std::string_view text) {
    // Two bytes beyond the text leave room for the quotes; escapes may still make the buffer grow.
    JsonWriter writer(text.size() + 2);
    writer.value(text);
    return writer.take();
}

}  // namespace vantorel::app
