/*
 * Writes the Downloads scan as JSON: the folder, an optional unread note, then the ordinary items
 * and the system installers, then the total. Both lists go through write_items, so the two arrays
 * share one item shape.
 */
#include "lib/wire_downloads.h"

#include <vector>

#include "base/removal.h"
#include "lib/json_writer.h"

namespace vantorel::app {
namespace {

void write_items(JsonWriter& w, const std::vector<downloads::DownloadItem>& items) {
    w.begin_array();
    for (const downloads::DownloadItem& item : items)
        w.begin_object()
            .field("path", item.path)
            .field("name", item.name)
            .field("kind", downloads::kind_text(item.kind))
            .field("bytes", item.bytes)
            .field("isDirectory", item.is_directory)
            .field("addedAt", item.added_at)
            .field("modifiedAt", item.modified_at)
            .field("ageDays", std::uint64_t{item.age_days})
            .field("removal", method_text(RemovalMethod::Trash))
            .end_object();
    w.end_array();
}

}  // namespace

std::string downloads_scan_result_json(const downloads::DownloadsScanResult& result) {
    JsonWriter w(4096);
    w.begin_object().field("folder", result.folder);
    // Only a Downloads folder that could not be listed says so ("" for a refusal).
    if (result.folder_unread) w.field("folderUnread", *result.folder_unread);
    w.key("items");
    write_items(w, result.items);
    w.key("systemInstallers");
    write_items(w, result.system_installers);
    w.field("totalBytes", result.total_bytes).end_object();
    return w.take();
}

}  // namespace vantorel::app
