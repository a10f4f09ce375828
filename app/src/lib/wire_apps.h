#pragma once

// The applications area's records as the page receives them: compact JSON text with the
// members in their fixed order.

#include <string>

#include "apps/installed.h"
#include "apps/related.h"
#include "apps/uninstall.h"

namespace vantorel::app {

/// {"apps":[{"id","path","name","bundleId","version","category","bytes","lastUsedAt","source",
/// "homebrewToken","isRunning","isAppleApp","canUninstall"}],"totalBytes"}.
[[nodiscard]] std::string apps_list_json(const apps::AppsList& list);
/// {"appPath","items":[{"path","name","kind","bytes","modifiedAt","removal","needsAdmin"}],
/// "totalBytes"}.
[[nodiscard]] std::string related_files_json(const apps::RelatedFiles& files);
/// {"appPath","status","message","removedWith","removed","failed","freedBytes","trashedBytes"}.
[[nodiscard]] std::string uninstall_report_json(const apps::UninstallReport& report);

}  // namespace vantorel::app
