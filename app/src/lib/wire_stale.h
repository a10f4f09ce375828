#pragma once

// The unused-folder scan's result as the page receives it: compact JSON text with the members
// in their fixed order.

#include <string>

#include "stale/stale.h"

namespace vantorel::app {

/// {"root","months","minBytes","groups"}; each group {"months","folders","totalBytes"}; each
/// folder {"path","name","bytes","files","lastModified","lastUsed","lastTouched","idleDays",
/// "isBundle","removal"}.
[[nodiscard]] std::string stale_scan_result_json(const stale::StaleScanResult& result);

}  // namespace vantorel::app
