#include "lib/json_read.h"

#include <fmt/format.h>

#include <limits>
#include <optional>

#include "base/text.h"
#include "lib/wire.h"

namespace vantorel::app {

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_float: {
            std::string text = fmt::format("{}", value.get<double>());
            if (text.find_first_of(".eEin") == std::string::npos) text += ".0";
            return fmt::format("floating point `{}`", text);
        }
        case Json::value_t::string:
            return fmt::format("string {}", json_string(lossy_utf8(value.get<std::string>())));
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "unexpected value";
    }
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string expected_variants(std::span<const std::string_view> names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i)
        out += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
    return out;
}

Read<std::string> read_text(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Read<std::uint64_t> read_u64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer())
        return std::unexpected(fmt::format("invalid value: {}, expected u64", describe(value)));
    return std::unexpected(invalid_type(value, "u64"));
}

Read<std::uint32_t> read_u32(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
        return std::unexpected(fmt::format("invalid value: {}, expected u32", describe(value)));
    }
    if (value.is_number_integer())
        return std::unexpected(fmt::format("invalid value: {}, expected u32", describe(value)));
    return std::unexpected(invalid_type(value, "u32"));
}

Read<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Read<std::vector<std::string>> read_text_list(const Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        auto text = read_text(element);
        if (!text) return std::unexpected(text.error());
        out.push_back(std::move(*text));
    }
    return out;
}

Read<std::size_t> read_variant(const Json& value, std::span<const std::string_view> names) {
    auto index_of = [&](const std::string& text) -> Read<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == text) return i;
        return std::unexpected(
            fmt::format("unknown variant `{}`, expected {}", text, expected_variants(names)));
    };
    if (value.is_string()) return index_of(value.get<std::string>());
    if (value.is_object()) {
        if (value.size() != 1)
            return std::unexpected(
                fmt::format("invalid value: {}, expected map with a single key", describe(value)));
        auto found = index_of(value.begin().key());
        if (!found) return found;
        if (!value.begin().value().is_null())
            return std::unexpected(invalid_type(value.begin().value(), "unit"));
        return found;
    }
    return std::unexpected(invalid_type(value, "string or map"));
}

std::string too_deep_message() {
    return fmt::format("arrays and objects nested deeper than {} levels", kMaxNesting);
}

namespace {

// The strings taken out of a message before it is parsed, by their position among all the
// strings of the message (member names included), with the bytes they stand for.
using LiftedStrings = std::unordered_map<std::size_t, std::string>;

struct Lifted {
    std::string text;  // the message with each lifted string left empty
    LiftedStrings strings;
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the "\uXXXX" escape at `at` (which points at the backslash), or -1.
int escape_unit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
        const int digit = hex_digit(text[k]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

// Decodes the string literal whose opening quote is at `at`. Sets `end` past its closing quote
// and `holds_bytes` when it carries a byte of invalid UTF-8 as a lone low surrogate (see
// `append_json_string`). None when the literal is malformed: the parser then says so.
std::optional<std::string> decode_literal(std::string_view text, std::size_t at, std::size_t& end,
                                          bool& holds_bytes) {
    std::string out;
    std::size_t i = at + 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            end = i + 1;
            return out;
        }
        if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
        if (c != '\\') {
            // A run of plain characters, which must be valid UTF-8 as they stand.
            std::size_t stop = i;
            while (stop < text.size() && text[stop] != '"' && text[stop] != '\\' &&
                   static_cast<unsigned char>(text[stop]) >= 0x20)
                ++stop;
            const std::string_view run = text.substr(i, stop - i);
            if (!is_valid_utf8(run)) return std::nullopt;
            out.append(run);
            i = stop;
            continue;
        }
        if (i + 1 >= text.size()) return std::nullopt;
        if (const std::optional<char> plain = json_letter_escape(text[i + 1])) {
            out.push_back(*plain);
            i += 2;
            continue;
        }
        if (text[i + 1] != 'u') return std::nullopt;
        const int unit = escape_unit(text, i);
        if (unit < 0) return std::nullopt;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = escape_unit(text, i + 6);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                                 (static_cast<std::uint32_t>(low) - 0xDC00));
            i += 12;
            continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            const std::optional<char> byte = escaped_byte(static_cast<unsigned>(unit));
            if (!byte) return std::nullopt;
            out.push_back(*byte);
            holds_bytes = true;
        } else {
            append_utf8(out, static_cast<std::uint32_t>(unit));
        }
        i += 6;
    }
    return std::nullopt;
}

// True when `text` may hold an escape of a low surrogate; the common message has none and is
// parsed as it came.
bool may_hold_byte_escapes(std::string_view text) {
    for (std::size_t at = text.find("\\u"); at != std::string_view::npos;
         at = text.find("\\u", at + 2)) {
        if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D') &&
            (text[at + 3] == 'c' || text[at + 3] == 'C'))
            return true;
    }
    return false;
}

// The JSON parser refuses a lone surrogate, which is how the page carries each byte of a path
// that is not valid UTF-8. Each string that holds one is decoded here and handed to the parser
// as an empty string, to be put back when it is read. None when there is nothing to lift or
// the text is malformed before the end of such a string (the parser reports that).
std::optional<Lifted> lift_byte_strings(std::string_view text) {
    if (!may_hold_byte_escapes(text)) return std::nullopt;
    Lifted lifted;
    std::size_t ordinal = 0;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '"') {
            ++i;
            continue;
        }
        std::size_t end = 0;
        bool holds_bytes = false;
        auto value = decode_literal(text, i, end, holds_bytes);
        if (!value) break;
        if (holds_bytes) {
            lifted.text.append(text.substr(copied, i - copied));
            lifted.text.append("\"\"");
            copied = end;
            lifted.strings.emplace(ordinal, std::move(*value));
        }
        ++ordinal;
        i = end;
    }
    if (lifted.strings.empty()) return std::nullopt;
    lifted.text.append(text.substr(copied));
    return lifted;
}

// Builds the value from the parser's events, without recursion: one entry per open array or
// object. Stops at the nesting bound, and notes repeated member names as it inserts them.
class CheckedBuilder final : public nlohmann::json_sax<Json> {
public:
    CheckedBuilder(std::size_t max_nesting, const LiftedStrings* lifted)
        : max_nesting_(max_nesting), lifted_(lifted) {}

    ParsedJson result;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool value) override { return put(Json(value)); }
    bool number_integer(number_integer_t value) override { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
    bool string(string_t& value) override {
        restore(value);
        return put(Json(std::move(value)));
    }
    bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(Json::value_t::object); }
    bool start_array(std::size_t) override { return open(Json::value_t::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        restore(name);
        auto& members = levels_.back().node->get_ref<Json::object_t&>();
        auto [it, inserted] = members.try_emplace(name);
        if (!inserted) {
            result.duplicates[&members].push_back(name);
            // The last repeat wins; the earlier value goes, with whatever was noted inside it.
            forget_duplicates_in(it->second);
            it->second = nullptr;
        }
        levels_.back().name = &it->first;
        slot_ = &it->second;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        result.outcome = ParsedJson::Outcome::Malformed;
        return false;
    }

private:
    struct Level {
        Json* node;                         // the open array or object
        const std::string* name = nullptr;  // the member being read, for an object
    };

    // Puts a finished value where the parser is: the root, the next element of the open
    // array, or the member whose name was just read.
    Json* place(Json value) {
        if (levels_.empty()) {
            result.value = std::move(value);
            return &result.value;
        }
        Json& top = *levels_.back().node;
        if (top.is_array()) {
            auto& elements = top.get_ref<Json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }
    bool put(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json::value_t type) {
        if (levels_.size() >= max_nesting_) {
            result.outcome = ParsedJson::Outcome::TooDeep;
            for (const auto& level : levels_)
                result.deep_path.push_back(level.name ? *level.name : std::string());
            return false;
        }
        // An element of an array moves when the array grows, but no element is added to an
        // array while one of its elements is open, so the pointers on the stack stay valid.
        levels_.push_back({place(Json(type))});
        return true;
    }
    bool close() {
        levels_.pop_back();
        return true;
    }

    // Drops the notes about objects inside `value`, which is about to be destroyed: a later
    // object could be allocated at the same address. The walk is bounded by the nesting limit.
    void forget_duplicates_in(const Json& value) {
        if (result.duplicates.empty() || !value.is_structured()) return;
        if (value.is_object()) result.duplicates.erase(&value.get_ref<const Json::object_t&>());
        for (const auto& child : value) forget_duplicates_in(child);
    }

    // Puts back the bytes of a string that was lifted out of the text before parsing; strings
    // come in the order of the text, keys included.
    void restore(string_t& value) {
        const std::size_t ordinal = strings_seen_++;
        if (lifted_ == nullptr) return;
        if (const auto it = lifted_->find(ordinal); it != lifted_->end()) value = it->second;
    }

    std::size_t max_nesting_;
    const LiftedStrings* lifted_;
    std::size_t strings_seen_ = 0;
    std::vector<Level> levels_;
    Json* slot_ = nullptr;
};

}  // namespace

ParsedJson parse_checked(std::string_view text, std::size_t max_nesting) {
    const std::optional<Lifted> lifted = lift_byte_strings(text);
    if (lifted) text = lifted->text;
    CheckedBuilder builder(max_nesting, lifted ? &lifted->strings : nullptr);
    (void)Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true);
    if (builder.result.outcome == ParsedJson::Outcome::Malformed) {
        builder.result.value = Json();
        builder.result.duplicates.clear();
    }
    return std::move(builder.result);
}

}  // namespace vantorel::app
