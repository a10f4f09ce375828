#pragma once

// The junk commands' results as the page receives them: compact JSON text with the members in
// their fixed order.

#include <string>

#include "junk/scan.h"

namespace vantorel::app {

class JsonWriter;

/// One rule: {"id","title","description","group","risk","removal","kind","items","totalBytes",
/// "action","note"}; each item {"id","path","name","detail","bytes","modifiedAt"}; the action
/// {"command","label"} or null.
void write_junk_rule(JsonWriter& w, const junk::JunkRuleResult& rule);

/// {"rules","totalBytes","unreadable"}.
[[nodiscard]] std::string junk_scan_result_json(const junk::JunkScanResult& result);

/// {"ruleId","success","output","rule","measured"}; `rule` null when absent.
[[nodiscard]] std::string junk_action_result_json(const junk::JunkActionResult& result);

}  // namespace vantorel::app
