/*
 * Turns a caches scan into the JSON text the page reads. caches_scan_result_json writes the item
 * list through write_item, then one summary per group, then the totals. Everything goes into one
 * JsonWriter whose buffer starts at 4096 bytes, and its text is taken at the end; the writer's
 * calls chain, so member order follows call order.
 */
#include "lib/wire_caches.h"

#include "base/removal.h"
#include "lib/json_writer.h"

namespace vantorel::app {
namespace {

void write_item(JsonWriter& w, const caches::CacheItem& item) {
    w.begin_object()
        .field("path", item.path)
        .field("name", item.name)
        .field("owner", item.owner)
        .field("group", caches::group_text(item.group))
        .field("bytes", item.bytes)
        .field("modifiedAt", item.modified_at)
        .field("removal", method_text(RemovalMethod::Delete))
        .key("removalPaths")
        .begin_array();
    // An item with no removal paths still gets an empty array under "removalPaths".
    for (const caches::PathBytes& part : item.removal_paths)
        w.begin_object().field("path", part.path).field("bytes", part.bytes).end_object();
    w.end_array()
        .field("appName", item.app_name)
        .field("isOwnerRunning", item.is_owner_running)
        .field("needsAdmin", item.needs_admin)
        .field("suggested", item.suggested)
        .end_object();
}

}  // namespace

std::string caches_scan_result_json(const caches::CachesScanResult& result) {
    JsonWriter w(4096);
    w.begin_object().key("items").begin_array();
    for (const caches::CacheItem& item : result.items) write_item(w, item);
    w.end_array().key("groups").begin_array();
    for (const caches::CacheGroupSummary& group : result.groups)
        w.begin_object()
            .field("group", caches::group_text(group.group))
            .field("count", group.count)
            .field("bytes", group.bytes)
            .field("unreadable", group.unreadable)
            .end_object();
    w.end_array()
        .field("totalBytes", result.total_bytes)
        .field("suggestedBytes", result.suggested_bytes)
        .field("unreadable", result.unreadable)
        .end_object();
    return w.take();
}

}  // namespace vantorel::app
