#include "lib/json_read.h"

#include <fmt/format.h>

#include <limits>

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
            return fmt::format("string {}", json_string(value.get<std::string>()));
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

// Builds the value from the parser's events, without recursion: one entry per open array or
// object. Stops at the nesting bound, and notes repeated member names as it inserts them.
class CheckedBuilder final : public nlohmann::json_sax<Json> {
public:
    explicit CheckedBuilder(std::size_t max_nesting) : max_nesting_(max_nesting) {}

    ParsedJson result;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool value) override { return put(Json(value)); }
    bool number_integer(number_integer_t value) override { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
    bool string(string_t& value) override { return put(Json(std::move(value))); }
    bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(Json::value_t::object); }
    bool start_array(std::size_t) override { return open(Json::value_t::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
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

    std::size_t max_nesting_;
    std::vector<Level> levels_;
    Json* slot_ = nullptr;
};

}  // namespace

ParsedJson parse_checked(std::string_view text, std::size_t max_nesting) {
    CheckedBuilder builder(max_nesting);
    (void)Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true);
    if (builder.result.outcome == ParsedJson::Outcome::Malformed) {
        builder.result.value = Json();
        builder.result.duplicates.clear();
    }
    return std::move(builder.result);
}

}  // namespace vantorel::app
