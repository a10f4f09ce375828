#pragma once

// The leftovers scan as the page receives it: compact JSON text with the members in their
// fixed order.

#include <string>

#include "apps/leftovers.h"

namespace vantorel::app {

/// {"groups":[{"id","appName","identifier","confidence","bytes","items":[{"path","name","kind",
/// "bytes","modifiedAt","confidence","reason","removal","needsAdmin"}]}],"totalBytes",
/// "itemCount","checkedFolders","installedApps"}.
[[nodiscard]] std::string leftovers_scan_json(const apps::LeftoversScan& scan);

}  // namespace vantorel::app
