/*
 * Writes the junk scan, and the result of running a junk rule's action, as JSON. Both go through
 * write_junk_rule, so a rule sent back after an action has the same shape as one in the scan list.
 * Its fixed fields come from the JunkRule it points to, and its findings from the JunkRuleResult
 * itself.
 */
#include "lib/wire_junk.h"

#include "lib/json_writer.h"
#include "platform/words.h"

namespace vantorel::app {
namespace {

void write_item(JsonWriter& w, const junk::JunkItem& item) {
    w.begin_object()
        .field("id", item.id)
        .field("path", item.path)
        .field("name", item.name)
        .field("detail", item.detail)
        .field("bytes", item.bytes)
        .field("modifiedAt", item.modified_at)
        .end_object();
}

}  // namespace

void write_junk_rule(JsonWriter& w, const junk::JunkRuleResult& rule) {
    // rule.rule is dereferenced without a check, so every JunkRuleResult passed here must point at
    // its rule.
    const junk::JunkRule& row = *rule.rule;
    w.begin_object()
        .field("id", row.id)
        .field("title", row.title)
        .field("description", junk::rule_description(row, platform::words()))
        .field("group", junk::group_text(row.group))
        .field("risk", junk::risk_text(row.risk))
        .field("removal", method_text(row.removal))
        .field("kind", junk::kind_text(rule.kind))
        .key("items")
        .begin_array();
    for (const junk::JunkItem& item : rule.items) write_item(w, item);
    w.end_array().field("totalBytes", rule.total_bytes).key("action");
    if (rule.action)
        w.begin_object()
            .field("command", rule.action->command)
            .field("label", rule.action->label)
            .end_object();
    else
        w.null();
    w.field("note", rule.note).end_object();
}

std::string junk_scan_result_json(const junk::JunkScanResult& result) {
    JsonWriter w(4096);
    w.begin_object().key("rules").begin_array();
    for (const junk::JunkRuleResult& rule : result.rules) write_junk_rule(w, rule);
    w.end_array()
        .field("totalBytes", result.total_bytes)
        .field("unreadable", result.unreadable)
        .end_object();
    return w.take();
}

std::string junk_action_result_json(const junk::JunkActionResult& result) {
    JsonWriter w(1024);
    w.begin_object()
        .field("ruleId", result.rule_id)
        .field("success", result.success)
        .field("output", result.output)
        .key("rule");
    // Without a rule the key still appears, holding null, and "measured" follows in either case.
    if (result.rule)
        write_junk_rule(w, *result.rule);
    else
        w.null();
    w.field("measured", result.measured).end_object();
    return w.take();
}

}  // namespace vantorel::app
