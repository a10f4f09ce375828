#pragma once

// The JSON forms in which errors and removals cross to the page, and the one place where a
// document of the JSON library becomes text.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/removal.h"
#include "lib/json_read.h"
#include "lib/json_writer.h"

namespace vantorel::app {

/// Compact JSON text of a document, the same bytes as `JsonWriter` writes: no spaces or line
/// breaks, strings escaped as JSON requires, each byte of invalid UTF-8 in a string as a lone
/// low surrogate. Writing it cannot fail.
[[nodiscard]] std::string compact_json(const nlohmann::json& value);

/// The error value of a failed command, {"kind", "message"}, at the writer's position. A
/// message is text for the user: invalid UTF-8 in it is written as U+FFFD.
void serialize(JsonWriter& writer, const CommandError& error);
/// The same as compact JSON text.
[[nodiscard]] std::string command_error_json(const CommandError& error);

/// The members "removed" and "failed" with their rows, at the writer's position inside an
/// object. Rows are {"path", "bytes", "method"} and {"path", "kind", "message"}.
void json_write_removed_items(JsonWriter& writer, const std::vector<RemovedItem>& removed);
void json_write_failed_items(JsonWriter& writer, const std::vector<FailedItem>& failed);
/// {"removed", "failed", "freedBytes", "trashedBytes"} at the writer's position.
void serialize(JsonWriter& writer, const RemovalReport& report);
/// The report as compact JSON text.
[[nodiscard]] std::string removal_report_json(const RemovalReport& report);

/// A list of removal items: objects {path, method} or pairs [path, method], each read as a
/// record (a member given twice in an object of `duplicates` is refused).
[[nodiscard]] Read<std::vector<RemovalItem>> deserialize_removal_items(
    const Json& value, const DuplicateKeys& duplicates = {});
/// "automated" or "user-chosen" (or the single-member map form).
[[nodiscard]] Read<RemovalScope> read_removal_scope(const Json& value);

}  // namespace vantorel::app
