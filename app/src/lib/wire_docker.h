#pragma once

// The Docker area's records as the page receives them: compact JSON text with the members in
// their fixed order.

#include <string>

#include "docker/remove.h"
#include "docker/scan.h"

namespace vantorel::app {

/// {"engines":[{"id","context","name","socket","usage","error"}],"warning"}, each usage
/// {"imageBytes","containerBytes","volumeBytes","buildCacheBytes","items"} and each item
/// {"id","name","kind","bytes","sharedBytes","detail","removalBlocked","createdAt"}.
[[nodiscard]] std::string docker_scan_json(const docker::DockerScan& scan);
/// {"removed","message"}.
[[nodiscard]] std::string docker_remove_json(const docker::DockerRemoveResult& result);

}  // namespace vantorel::app
