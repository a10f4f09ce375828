/*
 * Writes project build artifacts as JSON, either one at a time or as a whole scan. Both routes
 * share artifact, so an artifact reads the same either way. Each buffer is sized from a
 * per-artifact estimate before any writing begins.
 */
#include "lib/wire_projects.h"

#include "base/removal.h"
#include "lib/json_writer.h"

namespace vantorel::app {
namespace {

// Room for one artifact's record with paths of ordinary length.
constexpr std::size_t kArtifactTextEstimate = 512;

void artifact(JsonWriter& w, const projects::ProjectArtifact& value) {
    w.begin_object()
        .field("path", value.path)
        .field("name", value.name)
        .field("kind", fsutil::artifact_kind_text(value.kind))
        .field("bytes", value.bytes)
        .field("files", value.files)
        .field("risk", projects::risk_text(value.risk))
        .field("restore", value.restore)
        .field("removal", method_text(value.removal))
        .field("projectPath", value.project_path)
        .field("projectName", value.project_name)
        .field("lastActivity", value.last_activity)
        .field("idleDays", value.idle_days)
        .end_object();
}

}  // namespace

std::string project_artifact_json(const projects::ProjectArtifact& value) {
    // A single artifact reserves just one estimate.
    JsonWriter w(kArtifactTextEstimate);
    artifact(w, value);
    return w.take();
}

std::string projects_scan_result_json(const projects::ProjectsScanResult& result) {
    // One estimate per artifact plus one for the roots and totals. For example, 10 artifacts
    // reserve 512 × 11 = 5,632 bytes, and an empty scan still reserves 512.
    JsonWriter w(kArtifactTextEstimate * (result.artifacts.size() + 1));
    w.begin_object().key("roots").begin_array();
    // Roots are bare path strings, written before the artifacts.
    for (const std::string& root : result.roots) w.value(root);
    w.end_array().key("artifacts").begin_array();
    for (const projects::ProjectArtifact& value : result.artifacts) artifact(w, value);
    w.end_array()
        .field("projectCount", result.project_count)
        .field("totalBytes", result.total_bytes)
        .end_object();
    return w.take();
}

}  // namespace vantorel::app
