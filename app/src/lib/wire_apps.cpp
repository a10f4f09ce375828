/*
 * Writes the applications list, an app's related files and an uninstall report as compact JSON
 * text through JsonWriter, with the members always in the same order. Values are taken as they
 * stand in the records. Totals come from the records and are not summed here. Kinds, sources,
 * statuses and removal methods are written as their text forms. The uninstall report places the
 * rows and byte totals of its removal report directly in its own object, using the writers from
 * wire.cpp.
 */
#include "lib/wire_apps.h"

#include "lib/json_writer.h"
#include "lib/wire.h"

namespace vantorel::app {

std::string apps_list_json(const apps::AppsList& list) {
    JsonWriter w;
    w.begin_object().key("apps").begin_array();
    for (const apps::InstalledApp& app : list.apps) {
        // Both "id" and "path" come from app.path, so the page identifies an app by its path.
        w.begin_object()
            .field("id", app.path)
            .field("path", app.path)
            .field("name", app.name)
            .field("bundleId", app.bundle_id)
            .field("version", app.version)
            .field("category", app.category)
            .field("bytes", app.bytes)
            .field("lastUsedAt", app.last_used_at)
            .field("source", apps::app_source_text(app.source))
            .field("homebrewToken", app.homebrew_token)
            .field("isRunning", app.is_running)
            .field("isAppleApp", app.is_apple_app)
            .field("canUninstall", app.can_uninstall)
            .end_object();
    }
    // totalBytes is the list's own total, written after the array.
    w.end_array().field("totalBytes", list.total_bytes).end_object();
    return w.take();
}

std::string related_files_json(const apps::RelatedFiles& files) {
    JsonWriter w;
    w.begin_object().field("appPath", files.app_path).key("items").begin_array();
    for (const apps::RelatedFile& item : files.items) {
        w.begin_object()
            .field("path", item.path)
            .field("name", item.name)
            .field("kind", apps::leftover_kind_text(item.kind))
            .field("bytes", item.bytes)
            .field("modifiedAt", item.modified_at)
            .field("removal", method_text(item.removal))
            .field("needsAdmin", item.needs_admin)
            .end_object();
    }
    w.end_array().field("totalBytes", files.total_bytes).end_object();
    return w.take();
}

std::string uninstall_report_json(const apps::UninstallReport& report) {
    JsonWriter w;
    w.begin_object()
        .field("appPath", report.app_path)
        .field("status", apps::uninstall_status_text(report.status))
        .field("message", report.message)
        .key("removedWith");
    // The "removedWith" key is always present, with null when the report has no removal route.
    if (report.removed_with) {
        w.value(apps::removed_with_text(*report.removed_with));
    } else {
        w.null();
    }
    // The rows and totals sit directly in this object, not in a nested removal report object.
    json_write_removed_items(w, report.report.removed);
    json_write_failed_items(w, report.report.failed);
    w.field("freedBytes", report.report.freed_bytes)
        .field("trashedBytes", report.report.trashed_bytes)
        .end_object();
    return w.take();
}

}  // namespace vantorel::app
