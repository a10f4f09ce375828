#include "lib/json_read.h"

#include <fmt/format.h>

#include <limits>
#include <set>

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
            return fmt::format("string {}",
                               Json(value.get<std::string>())
                                   .dump(-1, ' ', false, Json::error_handler_t::replace));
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

namespace {

// Walks the text once and notes every object that repeats a member name.
class DuplicateFinder : public nlohmann::json_sax<Json> {
public:
    DuplicateKeys found;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        auto& frame = stack_.back();
        if (!frame.keys.insert(name).second && !found.contains(frame.pointer))
            found.emplace(frame.pointer, name);
        frame.pending = name;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    struct Frame {
        std::string pointer;
        bool object = false;
        std::set<std::string> keys;
        std::string pending;
        std::size_t index = 0;
    };

    std::string child_pointer() {
        if (stack_.empty()) return "";
        auto& parent = stack_.back();
        std::string step = parent.object ? parent.pending : std::to_string(parent.index++);
        // JSON pointer escaping of "~" and "/".
        std::string escaped;
        for (char c : step) {
            if (c == '~')
                escaped += "~0";
            else if (c == '/')
                escaped += "~1";
            else
                escaped += c;
        }
        return parent.pointer + "/" + escaped;
    }
    bool value() {
        if (!stack_.empty() && !stack_.back().object) ++stack_.back().index;
        return true;
    }
    bool open(bool object) {
        Frame frame;
        frame.pointer = child_pointer();
        frame.object = object;
        stack_.push_back(std::move(frame));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    std::vector<Frame> stack_;
};

Read<FieldValue> read_field(const Json& value, const FieldSpec& spec) {
    switch (spec.kind) {
        case FieldKind::Text: {
            auto v = read_text(value);
            if (!v) return std::unexpected(v.error());
            return FieldValue(std::move(*v));
        }
        case FieldKind::OptionalText: {
            if (value.is_null()) return FieldValue();
            auto v = read_text(value);
            if (!v) return std::unexpected(v.error());
            return FieldValue(std::move(*v));
        }
        case FieldKind::Bool: {
            auto v = read_bool(value);
            if (!v) return std::unexpected(v.error());
            return FieldValue(*v);
        }
        case FieldKind::U32: {
            auto v = read_u32(value);
            if (!v) return std::unexpected(v.error());
            return FieldValue(static_cast<std::uint64_t>(*v));
        }
        case FieldKind::U64: {
            auto v = read_u64(value);
            if (!v) return std::unexpected(v.error());
            return FieldValue(*v);
        }
        case FieldKind::TextList: {
            auto v = read_text_list(value);
            if (!v) return std::unexpected(v.error());
            return FieldValue(std::move(*v));
        }
        case FieldKind::RemovalItems: {
            auto v = deserialize_removal_items(value);
            if (!v) return std::unexpected(v.error());
            return FieldValue(std::move(*v));
        }
        case FieldKind::Variant: {
            auto v = read_variant(value, spec.variants);
            if (!v) return std::unexpected(v.error());
            return FieldValue(VariantIndex{*v});
        }
    }
    return FieldValue();
}

}  // namespace

DuplicateKeys find_duplicate_keys(std::string_view json_text) {
    DuplicateFinder finder;
    (void)Json::sax_parse(json_text, &finder, nlohmann::detail::input_format_t::json, false);
    return std::move(finder.found);
}

Read<RecordValues> read_record(const Json& value, std::string_view struct_name,
                               std::span<const FieldSpec> fields,
                               const std::string* duplicate_key) {
    std::vector<FieldValue> out(fields.size());
    if (value.is_object()) {
        if (duplicate_key) {
            for (const auto& field : fields)
                if (field.name == *duplicate_key)
                    return std::unexpected(fmt::format("duplicate field `{}`", *duplicate_key));
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const auto it = value.find(fields[i].name);
            if (it == value.end()) {
                if (fields[i].required)
                    return std::unexpected(fmt::format("missing field `{}`", fields[i].name));
                continue;
            }
            // An optional member given as null reads as absent.
            if (!fields[i].required && it->is_null() && fields[i].kind != FieldKind::OptionalText)
                continue;
            auto field = read_field(*it, fields[i]);
            if (!field) return std::unexpected(field.error());
            out[i] = std::move(*field);
        }
        return out;
    }
    if (value.is_array()) {
        std::size_t required = 0;
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].required) required = i + 1;
        if (value.size() < required)
            return std::unexpected(
                fmt::format("invalid length {}, expected struct {} with {} elements", value.size(),
                            struct_name, fields.size()));
        if (value.size() > fields.size())
            return std::unexpected(
                fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        for (std::size_t i = 0; i < value.size(); ++i) {
            auto field = read_field(value[i], fields[i]);
            if (!field) return std::unexpected(field.error());
            out[i] = std::move(*field);
        }
        return out;
    }
    return std::unexpected(invalid_type(value, fmt::format("struct {}", struct_name)));
}

}  // namespace vantorel::app
