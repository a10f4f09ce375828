#pragma once

// The JSON forms in which errors and removals cross to the page.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/removal.h"
#include "lib/json_read.h"

namespace vantorel::app {

/// Written JSON keeps members in insertion order: every record of the wire has a fixed order.
using OutJson = nlohmann::ordered_json;

/// The error value of a failed command: {"kind", "message"}.
[[nodiscard]] OutJson serialize(const CommandError& error);
/// The same as compact JSON text.
[[nodiscard]] std::string command_error_json(const CommandError& error);

/// Writes "removed" and "failed" into `object`, in that order.
void json_write_removed_items(OutJson& object, const std::vector<RemovedItem>& removed);
void json_write_failed_items(OutJson& object, const std::vector<FailedItem>& failed);
/// {"removed", "failed", "freedBytes", "trashedBytes"}.
[[nodiscard]] OutJson serialize(const RemovalReport& report);
/// The report as compact JSON text.
[[nodiscard]] std::string removal_report_json(const RemovalReport& report);

/// Compact JSON text of any written value; invalid UTF-8 in strings is replaced.
[[nodiscard]] std::string to_text(const OutJson& value);

/// A list of removal items: objects {path, method} or pairs [path, method].
[[nodiscard]] Read<std::vector<RemovalItem>> deserialize_removal_items(const Json& value);
/// "automated" or "user-chosen" (or the single-member map form).
[[nodiscard]] Read<RemovalScope> read_removal_scope(const Json& value);

}  // namespace vantorel::app
