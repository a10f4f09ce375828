#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/removal.h"
#include "lib/record.h"

namespace vantorel::app {

/// An argument that is missing or ill-typed, already worded as the shell words it:
/// "invalid args `{key}` for command `{command}`: {reader's message}". Replied as a JSON string.
struct ArgError {
    std::string text;
};

template <class T>
using ArgResult = std::expected<T, ArgError>;

/// The arguments object of one call, read by exact key into typed values.
class Args {
public:
    /// `json_text` is the call's arguments object; `bytes_payload` marks a call that carried
    /// raw bytes instead, for which every key fails.
    Args(std::string command, std::string_view json_text, bool bytes_payload = false);
    ~Args();
    Args(Args&&) noexcept;
    Args& operator=(Args&&) noexcept;

    /// A JSON string.
    [[nodiscard]] ArgResult<std::string> text(std::string_view key) const;
    /// A JSON integer from 0 to 4294967295.
    [[nodiscard]] ArgResult<std::uint32_t> number(std::string_view key) const;
    /// A JSON array of strings.
    [[nodiscard]] ArgResult<std::vector<std::string>> text_list(std::string_view key) const;
    /// A list of removal items.
    [[nodiscard]] ArgResult<std::vector<RemovalItem>> removal_items(std::string_view key) const;
    /// "automated" or "user-chosen".
    [[nodiscard]] ArgResult<RemovalScope> removal_scope(std::string_view key) const;
    /// One name of a fixed list (a string, or a map with one member whose value is null);
    /// returns its index.
    [[nodiscard]] ArgResult<std::size_t> variant(std::string_view key,
                                                 std::span<const std::string_view> names) const;
    /// A record decoded by its field specs; see `read_record`.
    [[nodiscard]] ArgResult<RecordValues> record(std::string_view key, std::string_view struct_name,
                                                 std::span<const FieldSpec> fields) const;

    /// The raw member, or the missing-key error. For command files that read records of
    /// their own shape.
    [[nodiscard]] ArgResult<const nlohmann::json*> member(std::string_view key) const;
    /// The first repeated member name inside the object at `key`, if any.
    [[nodiscard]] const std::string* duplicate_in(std::string_view key) const;
    /// Words a reader's message as the argument error of `key`.
    [[nodiscard]] ArgError error(std::string_view key, std::string_view message) const;

    [[nodiscard]] const std::string& command() const { return command_; }

private:
    struct Parsed;
    std::string command_;
    bool bytes_payload_ = false;
    std::unique_ptr<Parsed> parsed_;
};

}  // namespace vantorel::app
