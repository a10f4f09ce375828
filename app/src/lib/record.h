#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/removal.h"

namespace vantorel::app {

enum class FieldKind : std::uint8_t {
    Text,          // a JSON string
    OptionalText,  // a JSON string or null
    Bool,
    U32,
    U64,
    TextList,
    RemovalItems,  // a list of removal items, read as the removal commands read `items`
    Variant,       // one of `variants`
};

/// One member of a record argument.
struct FieldSpec {
    std::string_view name;
    FieldKind kind = FieldKind::Text;
    bool required = true;
    std::span<const std::string_view> variants = {};
};

/// The position of a variant's name in its field's list.
struct VariantIndex {
    std::size_t index = 0;
    bool operator==(const VariantIndex&) const = default;
};

/// A field's value: absent (monostate), text, boolean, number, text list, removal items, or
/// the variant chosen.
using FieldValue = std::variant<std::monostate, std::string, bool, std::uint64_t,
                                std::vector<std::string>, std::vector<RemovalItem>, VariantIndex>;

/// The decoded members of a record, in the order of its field specs.
using RecordValues = std::vector<FieldValue>;

}  // namespace vantorel::app
