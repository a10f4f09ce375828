#pragma once

// The browser commands' results as the page receives them: compact JSON text with the members
// in their fixed order.

#include <string>

#include "browsers/scan.h"

namespace vantorel::app {

/// {"browsers","totalBytes"}; each browser {"id","name","family","bundleId","isRunning",
/// "profiles","targets","totalBytes","readable"}; each profile {"id","name"}; each target
/// {"id","kind","label","note","profile","paths","bytes","modifiedAt","removal"} with paths
/// {"path","bytes"}.
[[nodiscard]] std::string browsers_scan_result_json(const browsers::BrowsersScanResult& result);

/// {"browserId","isRunning"}.
[[nodiscard]] std::string browser_quit_result_json(const browsers::BrowserQuitResult& result);

}  // namespace vantorel::app
