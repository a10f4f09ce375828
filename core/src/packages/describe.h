#pragma once
// Reading one storage folder that a manager's scan found into observed entries, by the kind
// of folder its table row names.

#include <string>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "packages/records.h"

namespace vantorel::packages {

/// The entries of `folder` (as matched) for `pattern`'s kinds. Problems that leave an entry
/// named after its folder are appended to `errors`; a failure that ends the whole folder (its
/// listing, a ".bun" or ".pnpm" listing, cancellation) is the result.
[[nodiscard]] Result<std::vector<PackageEntry>> describe_location(const std::string& folder,
                                                                  const LocationPattern& pattern,
                                                                  const ProgressHandle& progress,
                                                                  std::vector<std::string>& errors);

}  // namespace vantorel::packages
