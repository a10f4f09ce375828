/*
 * Writes the stale-folder scan as JSON: the scan's root and limits, then for each group its month
 * figure, its folders and its byte total. Each folder is written by write_folder. The writer
 * reserves only 256 bytes up front.
 */
#include "lib/wire_stale.h"

#include "lib/json_writer.h"

namespace vantorel::app {
namespace {

void write_folder(JsonWriter& w, const stale::StaleFolder& folder) {
    w.begin_object()
        .field("path", folder.path)
        .field("name", folder.name)
        .field("bytes", folder.bytes)
        .field("files", folder.files)
        .field("lastModified", folder.last_modified)
        .field("lastUsed", folder.last_used)
        .field("lastTouched", folder.last_touched)
        .field("idleDays", folder.idle_days)
        .field("isBundle", folder.is_bundle)
        .field("removal", method_text(folder.removal))
        .end_object();
}

}  // namespace

std::string stale_scan_result_json(const stale::StaleScanResult& result) {
    JsonWriter w(256);
    w.begin_object()
        .field("root", result.root)
        .field("months", result.months)
        .field("minBytes", result.min_bytes)
        .key("groups")
        .begin_array();
    for (const stale::StaleGroup& group : result.groups) {
        // Each group's folders are nested inside it, and the group's total follows the folder
        // list.
        w.begin_object().field("months", group.months).key("folders").begin_array();
        for (const stale::StaleFolder& folder : group.folders) write_folder(w, folder);
        w.end_array().field("totalBytes", group.total_bytes).end_object();
    }
    w.end_array().end_object();
    return w.take();
}

}  // namespace vantorel::app
