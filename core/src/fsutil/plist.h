#pragma once

// Property lists (XML and binary) read into a small value tree of our own, so that callers
// never see the parser's types.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace vantorel::fsutil {

struct PlistValue;

using PlistArray = std::vector<PlistValue>;
/// Keys in file order; `PlistValue::find` looks one up.
using PlistDict = std::vector<std::pair<std::string, PlistValue>>;

/// A date, as whole seconds since the Unix epoch.
struct PlistDate {
    std::int64_t unix_seconds = 0;
    bool operator==(const PlistDate&) const = default;
};

/// Raw bytes of a data element.
struct PlistData {
    std::string bytes;
    bool operator==(const PlistData&) const = default;
};

/// One node of a property list. Integers (and UIDs) are signed 64-bit.
struct PlistValue {
    std::variant<bool, std::int64_t, double, std::string, PlistDate, PlistData, PlistArray,
                 PlistDict>
        value;

    /// The entry `key` of a dictionary; nullptr when this is not a dictionary or lacks it.
    [[nodiscard]] const PlistValue* find(std::string_view key) const;
    /// The text of a string node, else nullptr.
    [[nodiscard]] const std::string* as_string() const;
    [[nodiscard]] const PlistArray* as_array() const;
    [[nodiscard]] const PlistDict* as_dict() const;
    [[nodiscard]] std::optional<std::int64_t> as_integer() const;
    [[nodiscard]] std::optional<bool> as_bool() const;
    /// The text at `key` of a dictionary, when it is a string.
    [[nodiscard]] const std::string* string_at(std::string_view key) const;
};

/// Reads a whole property-list file: binary when it begins with "bplist00", else XML.
/// Errors: the file cannot be opened or read -> `CommandError::from_io(path, errno)`; it is
/// not a property list -> kind "io", "{path}: not a property list". Callers treat any error
/// as a missing value.
[[nodiscard]] Result<PlistValue> plist_string(std::string_view path);

/// Another name of `plist_string`.
[[nodiscard]] Result<PlistValue> read_plist_file(std::string_view path);

/// Parses property-list bytes already in memory, by the same rule.
[[nodiscard]] std::optional<PlistValue> parse_plist(std::string_view bytes);

/// Parses the old-style text form ({ key = value; }, ( a, b ), "strings", bare words, <hex>
/// data, // and /* */ comments). Every scalar is a string; nothing when the text is not one
/// whole value of that form.
[[nodiscard]] std::optional<PlistValue> parse_text_plist(std::string_view bytes);

/// Reads a whole property-list file in any of the three forms: binary, XML, or else the
/// old-style text form. Errors as `plist_string`.
[[nodiscard]] Result<PlistValue> read_plist_any_form(std::string_view path);

}  // namespace vantorel::fsutil
