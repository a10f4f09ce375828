#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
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

/// The arguments of one call, parsed once where the message arrived (lib/json_read.h).
struct ParsedArgs;

/// Parses the arguments object of a call in one pass (nesting bounded, repeated member names
/// noted). Text that is not a JSON object reads as no arguments.
[[nodiscard]] std::shared_ptr<const ParsedArgs> parse_args(std::string_view json_text);
/// The arguments of a call that carried raw bytes instead of a JSON object: every key fails.
[[nodiscard]] std::shared_ptr<const ParsedArgs> bytes_payload_args();

/// One command message of the page, {"key", "id", "cmd", "args"}, parsed in one pass. Each
/// channel checks the members it needs; a member of the wrong type reads as absent.
struct CallMessage {
    std::optional<std::string> key;
    std::optional<std::uint64_t> id;
    std::optional<std::string> cmd;
    /// Never null. Refused (see `Args::refusal`) when the arguments are nested too deep.
    std::shared_ptr<const ParsedArgs> args;
};

/// Null when the text is not a JSON object, or when it is nested too deep anywhere but
/// inside `args`.
[[nodiscard]] std::optional<CallMessage> parse_call_message(std::string_view text);

/// The arguments object of one call, read by exact key into typed values.
class Args {
public:
    /// Null `parsed` means no arguments.
    Args(std::string command, std::shared_ptr<const ParsedArgs> parsed);

    /// Set when the arguments were refused as a whole while they were parsed: the command
    /// must not run.
    [[nodiscard]] std::optional<ArgError> refusal() const;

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
    /// One value of an enum of lib/record.h, by its wire name.
    template <class Enum>
    [[nodiscard]] ArgResult<Enum> choice(std::string_view key) const {
        const std::size_t index = TRY(variant(key, wire_names<Enum>()));
        return static_cast<Enum>(index);
    }
    /// A record of lib/record.h, as `read_record` reads it.
    template <class R>
    [[nodiscard]] ArgResult<R> record(std::string_view key) const;

    /// The raw member, or the missing-key error. For command files that read records of
    /// their own shape.
    [[nodiscard]] ArgResult<const nlohmann::json*> member(std::string_view key) const;
    /// Words a reader's message as the argument error of `key` ("" when no key can be named).
    [[nodiscard]] ArgError error(std::string_view key, std::string_view message) const;

    [[nodiscard]] const std::string& command() const { return command_; }

private:
    std::string command_;
    std::shared_ptr<const ParsedArgs> parsed_;
};

}  // namespace vantorel::app
