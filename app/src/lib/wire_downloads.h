#pragma once

// The Downloads scan's result as the page receives it: compact JSON text with the members in
// their fixed order.

#include <string>

#include "downloads/downloads.h"

namespace vantorel::app {

/// {"folder","items","systemInstallers","totalBytes"}; each item {"path","name","kind","bytes",
/// "isDirectory","addedAt","modifiedAt","ageDays","removal"}.
[[nodiscard]] std::string downloads_scan_result_json(const downloads::DownloadsScanResult& result);

}  // namespace vantorel::app
