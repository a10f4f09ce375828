#pragma once

// The projects scan's result as the page receives it: compact JSON text with the members in
// their fixed order.

#include <string>

#include "projects/scan.h"

namespace vantorel::app {

/// {"path","name","kind","bytes","files","risk","restore","removal","projectPath",
/// "projectName","lastActivity","idleDays"}.
[[nodiscard]] std::string project_artifact_json(const projects::ProjectArtifact& artifact);
/// {"roots","artifacts","projectCount","totalBytes"}.
[[nodiscard]] std::string projects_scan_result_json(const projects::ProjectsScanResult& result);

}  // namespace vantorel::app
