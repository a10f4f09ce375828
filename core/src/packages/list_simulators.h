#pragma once
// The simulator runtimes that Xcode's command-line tools installed, as they list them.

#include <string_view>
#include <vector>

#include "base/error.h"
#include "packages/records.h"

namespace vantorel::packages {

/// One "runtime" entry per record of the tools' JSON object, in byte order of its keys (a key
/// given twice keeps its later record). Sizes are the reported ones; nothing is measured.
/// Errors: "The simulator runtime list could not be read: {reader's text}" (io).
[[nodiscard]] Result<std::vector<PackageEntry>> parse_simulator_runtimes(std::string_view text);

/// Runs "xcrun simctl runtime list -j" (the fixed program) and reads its answer. Errors: the
/// run's, unchanged, or the reading's.
[[nodiscard]] Result<std::vector<PackageEntry>> list_simulators(const ManagerEntry& manager,
                                                                const ScanContext& context);

}  // namespace vantorel::packages
