#pragma once

// The Photos area's records as the page receives them: compact JSON text with the members in
// their fixed order.

#include <string>

#include "photos/photos.h"

namespace vantorel::app {

/// {"libraries":[{"path","name","isSystemLibrary","status","totalBytes","parts","cloud",
/// "icloudEnabled","offload"}],"photosRunning"}; parts {"originals","derivatives","renders",
/// "database","other"} or null (then totalBytes is null too); cloud {"totalAssets",
/// "cloudAssets","localOnlyAssets","offloadableAssets","offloadableBytes","localOnlyBytes",
/// "recentlyDeletedAssets","recentlyDeletedBytes"}, each a number or null; offload
/// {"rebuildAllowed","rebuildBlockedReason"}.
[[nodiscard]] std::string photos_analysis_json(const photos::PhotosAnalysis& analysis);

/// {"running"}.
[[nodiscard]] std::string photos_quit_json(bool running);

}  // namespace vantorel::app
