/*
 * Writes the leftovers scan as JSON: one object per leftover group with its items nested inside,
 * then the totals, the folders that were checked and the installed-app count. Confidence is
 * written at both levels, so a group and each of its items carry their own value.
 */
#include "lib/wire_leftovers.h"

#include "lib/json_writer.h"
#include "lib/wire.h"

namespace vantorel::app {

std::string leftovers_scan_json(const apps::LeftoversScan& scan) {
    JsonWriter w;
    w.begin_object().key("groups").begin_array();
    for (const apps::LeftoverGroup& group : scan.groups) {
        w.begin_object()
            .field("id", group.id)
            .field("appName", group.app_name)
            .field("identifier", group.identifier)
            .field("confidence", apps::leftover_confidence_text(group.confidence))
            .field("bytes", group.bytes)
            .key("items")
            .begin_array();
        for (const apps::LeftoverItem& item : group.items) {
            w.begin_object()
                .field("path", item.path)
                .field("name", item.name)
                .field("kind", apps::leftover_kind_text(item.kind))
                .field("bytes", item.bytes)
                .field("modifiedAt", item.modified_at)
                .field("confidence", apps::leftover_confidence_text(item.confidence))
                .field("reason", item.reason)
                .field("removal", method_text(item.removal))
                .field("needsAdmin", item.needs_admin)
                .end_object();
        }
        w.end_array().end_object();
    }
    w.end_array()
        .field("totalBytes", scan.total_bytes)
        .field("itemCount", scan.item_count)
        .key("checkedFolders")
        .begin_array();
    // Checked folders go out as bare strings in the order held, with no object per folder.
    for (const std::string& folder : scan.checked_folders) w.value(folder);
    w.end_array().field("installedApps", scan.installed_apps).end_object();
    return w.take();
}

}  // namespace vantorel::app
