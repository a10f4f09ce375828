/*
 * Writes the Photos analysis as JSON: one object per library, each built by library from the
 * parts, cloud and offload helpers, then whether Photos is running. photos_quit_json writes only
 * the running flag.
 */
#include "lib/wire_photos.h"

#include <optional>

#include "lib/json_writer.h"

namespace vantorel::app {
namespace {

void parts(JsonWriter& w, const photos::PhotosParts& value) {
    w.begin_object()
        .field("originals", value.originals)
        .field("derivatives", value.derivatives)
        .field("renders", value.renders)
        .field("database", value.database)
        .field("other", value.other)
        .end_object();
}

void cloud(JsonWriter& w, const photos::PhotosCloudCounts& value) {
    w.begin_object()
        .field("totalAssets", value.total_assets)
        .field("cloudAssets", value.cloud_assets)
        .field("localOnlyAssets", value.local_only_assets)
        .field("offloadableAssets", value.offloadable_assets)
        .field("offloadableBytes", value.offloadable_bytes)
        .field("localOnlyBytes", value.local_only_bytes)
        .field("recentlyDeletedAssets", value.recently_deleted_assets)
        .field("recentlyDeletedBytes", value.recently_deleted_bytes)
        .end_object();
}

void library(JsonWriter& w, const photos::PhotosLibraryInfo& value) {
    // total stays empty unless parts exist, and parts->total() supplies the sum when they do.
    std::optional<std::uint64_t> total;
    if (value.parts) total = value.parts->total();
    w.begin_object()
        .field("path", value.path)
        .field("name", value.name)
        .field("isSystemLibrary", value.is_system_library)
        .field("status", photos::status_text(value.findings.status))
        .field("totalBytes", total)
        .key("parts");
    if (value.parts)
        parts(w, *value.parts);
    else
        w.null();
    w.key("cloud");
    // The cloud counts are always written as an object; unlike parts, there is no null case at
    // this level.
    cloud(w, value.findings.counts);
    // The offload record is written inline as a nested object. The first end_object closes it and
    // the second closes the library itself.
    w.field("icloudEnabled", value.findings.icloud_enabled)
        .key("offload")
        .begin_object()
        .field("rebuildAllowed", value.offload.rebuild_allowed)
        .field("rebuildBlockedReason", value.offload.rebuild_blocked_reason)
        .end_object()
        .end_object();
}

}  // namespace

std::string photos_analysis_json(const photos::PhotosAnalysis& analysis) {
    JsonWriter w;
    w.begin_object().key("libraries").begin_array();
    for (const photos::PhotosLibraryInfo& each : analysis.libraries) library(w, each);
    w.end_array().field("photosRunning", analysis.photos_running).end_object();
    return w.take();
}

// Reports only whether Photos is still running, wrapped in an object.
std::string photos_quit_json(bool running) {
    JsonWriter w;
    w.begin_object().field("running", running).end_object();
    return w.take();
}

}  // namespace vantorel::app
