#pragma once

// Deleting one image, container or volume after checking again, right before the deletion,
// that the context still exists, the same engine answers behind it, the item is still there,
// nothing blocks it now and, for a volume, it is the same volume; then confirming that the
// engine no longer lists it. The engine deletes its own data: no Trash, no path guard.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/progress.h"
#include "docker/usage.h"

namespace vantorel::docker {

/// One item of one engine, as the scan saw it.
struct RemoveRequest {
    std::string context;
    DockerItemKind kind = DockerItemKind::Image;
    std::string engine_id;
    std::string item_id;
    std::optional<std::string> created_at;
};

struct DockerRemoveResult {
    /// True only when the engine no longer lists the item after the deletion.
    bool removed = false;
    std::string message;

    bool operator==(const DockerRemoveResult&) const = default;
};

/// True when `id` may be written into an API path as it is: not empty, not "." or "..", and
/// only ASCII letters, digits, "-", ".", "_" and ":".
[[nodiscard]] bool is_safe_item_id(std::string_view id);

/// The API path that deletes the item, never forced: an image keeps its untagged parents, a
/// container its volumes. The id is checked here, so no unchecked id reaches a URL:
/// "Invalid Docker resource identifier"; build cache: "Individual build cache deletion is not
/// supported" (both kind "invalid").
[[nodiscard]] Result<std::string> delete_path(DockerItemKind kind, std::string_view item_id);

/// The checked removal. Every refusal before the DELETE leaves the engine untouched; after the
/// engine accepted the DELETE the result is never an error: `removed` false says it could not
/// be confirmed.
[[nodiscard]] Result<DockerRemoveResult> docker_remove_job(const RemoveRequest& request,
                                                           const ProgressHandle& progress);

}  // namespace vantorel::docker
