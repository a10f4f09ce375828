/*
 * Writes the results of a browser scan and of quitting a browser as compact JSON text through
 * JsonWriter. Each browser's id, name, family and bundle id come from the definition its result
 * points to. Its running state, profiles, targets and totals come from the scan itself. Each
 * target's kind text, label and note come from the row that kind_row returns for the target's
 * kind, with paths and sizes from the target.
 */
#include "lib/wire_browsers.h"

#include "lib/json_writer.h"

namespace vantorel::app {
namespace {

void write_target(JsonWriter& w, const browsers::BrowserTarget& target) {
    // The kind's text, label and note all come from this table row, not from the target.
    const browsers::TargetKindRow& kind = browsers::kind_row(target.kind);
    w.begin_object()
        .field("id", target.id)
        .field("kind", kind.text)
        .field("label", kind.label)
        .field("note", kind.note)
        .field("profile", target.profile)
        .key("paths")
        .begin_array();
    for (const browsers::MeasuredPath& path : target.paths)
        w.begin_object().field("path", path.path).field("bytes", path.bytes).end_object();
    w.end_array()
        .field("bytes", target.bytes)
        .field("modifiedAt", target.modified_at)
        .field("removal", method_text(target.removal))
        .end_object();
}

void write_browser(JsonWriter& w, const browsers::BrowserResult& browser) {
    // `def` is dereferenced without a check, so every result must point at a definition.
    const browsers::BrowserDef& def = *browser.def;
    w.begin_object()
        .field("id", def.id)
        .field("name", def.name)
        .field("family", browsers::family_text(def.family))
        .field("bundleId", def.bundle_id)
        .field("isRunning", browser.is_running)
        .key("profiles")
        .begin_array();
    for (const browsers::BrowserProfile& profile : browser.profiles)
        w.begin_object().field("id", profile.id).field("name", profile.name).end_object();
    w.end_array().key("targets").begin_array();
    // Each target becomes one object written by write_target, in the order of the scan's targets.
    for (const browsers::BrowserTarget& target : browser.targets) write_target(w, target);
    w.end_array()
        .field("totalBytes", browser.total_bytes)
        .field("readable", browser.readable)
        .end_object();
}

}  // namespace

std::string browsers_scan_result_json(const browsers::BrowsersScanResult& result) {
    JsonWriter w(4096);
    w.begin_object().key("browsers").begin_array();
    // The browsers appear in the order of result.browsers, and the top-level totalBytes is the
    // result's own total.
    for (const browsers::BrowserResult& browser : result.browsers) write_browser(w, browser);
    w.end_array().field("totalBytes", result.total_bytes).end_object();
    return w.take();
}

std::string browser_quit_result_json(const browsers::BrowserQuitResult& result) {
    JsonWriter w(128);
    // Only the browser's id and whether it is still running are reported.
    w.begin_object()
        .field("browserId", result.browser_id)
        .field("isRunning", result.is_running)
        .end_object();
    return w.take();
}

}  // namespace vantorel::app
