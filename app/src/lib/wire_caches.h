#pragma once

// The caches scan's result as the page receives it: compact JSON text with the members in
// their fixed order.

#include <string>

#include "caches/caches.h"

namespace vantorel::app {

/// {"items","groups","totalBytes","suggestedBytes","unreadable"}; each item {"path","name",
/// "owner","group","bytes","modifiedAt","removal","removalPaths","appName","isOwnerRunning",
/// "needsAdmin","suggested"}, each removal path {"path","bytes"}, each group summary
/// {"group","count","bytes","unreadable"}.
[[nodiscard]] std::string caches_scan_result_json(const caches::CachesScanResult& result);

}  // namespace vantorel::app
