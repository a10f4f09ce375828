#include "docker/remove.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "docker/api.h"
#include "docker/discovery.h"
#include "docker/scan.h"
#include "platform/resolve.h"

namespace vantorel::docker {
namespace {

// `cancel` is the job's flag before the deletion; after it the report is awaited whatever the
// flag says, since it tells what became of the deletion.
Result<DockerUsage> fresh_usage(const std::string& socket, const CancelFlag& cancel) {
    const std::string body = TRY(docker_api_request(socket, "GET", "/system/df", cancel));
    return docker_disk_usage(body);
}

}  // namespace

bool is_safe_item_id(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    return std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_' || c == ':';
    });
}

Result<std::string> delete_path(DockerItemKind kind, std::string_view item_id) {
    // The id goes into the URL unescaped: only characters that cannot leave the path segment
    // (no "/", "?", "#", "%" or blank) and no dot segment.
    if (!is_safe_item_id(item_id))
        return std::unexpected(CommandError::invalid("Invalid Docker resource identifier"));
    switch (kind) {
        case DockerItemKind::Image:
            return fmt::format("/images/{}?force=false&noprune=true", item_id);
        case DockerItemKind::Container:
            return fmt::format("/containers/{}?force=false&v=false", item_id);
        case DockerItemKind::Volume:
            return fmt::format("/volumes/{}?force=false", item_id);
        case DockerItemKind::BuildCache:
            break;
    }
    return std::unexpected(
        CommandError::invalid("Individual build cache deletion is not supported"));
}

Result<DockerRemoveResult> docker_remove_job(const RemoveRequest& request,
                                             const ProgressHandle& progress) {
    TRY(progress.check_cancelled());
    // Until the deletion is sent, every tool run only reads and a cancel ends it.
    const CancelFlag& cancel = progress.cancel_flag();
    const EngineDiscovery discovery = TRY(discover_docker_engines(cancel));
    const auto context = std::ranges::find_if(
        discovery.contexts, [&](const DiscoveredContext& c) { return c.name == request.context; });
    if (context == discovery.contexts.end())
        return std::unexpected(
            CommandError::invalid("This local Docker context is no longer available. Scan again."));
    const auto resolved = platform::resolve_links(context->socket);
    if (!resolved) return std::unexpected(CommandError::from_io(context->socket, errno));
    const std::string& socket = *resolved;
    TRY(progress.check_cancelled());

    const std::string path = TRY(delete_path(request.kind, request.item_id));

    // The same engine must answer behind the context: a reinstalled one has another ID.
    const std::string info = TRY(docker_api_request(socket, "GET", "/info", cancel));
    const std::string id = TRY(read_engine_id(info));
    if (id.empty() || id != request.engine_id)
        return std::unexpected(CommandError::invalid(
            "The Docker engine changed since this scan. Scan again before deleting."));

    // The item as the engine reports it now, with its reason recomputed from this report.
    const DockerUsage before = TRY(fresh_usage(socket, cancel));
    const DockerItem* item = find_docker_item(before, request.kind, request.item_id);
    if (item == nullptr)
        return std::unexpected(
            CommandError::invalid("This resource is no longer in the engine. Scan again."));
    if (item->removal_blocked)
        return std::unexpected(CommandError::invalid(*item->removal_blocked));
    // A volume re-created under the same name since the scan has another creation time.
    if (request.kind == DockerItemKind::Volume &&
        (!request.created_at || !item->created_at || *request.created_at != *item->created_at))
        return std::unexpected(CommandError::invalid(
            "This volume was replaced since the scan. Scan again before deleting."));
    TRY(progress.check_cancelled());

    TRY(docker_delete(socket, path));

    // From here the engine has accepted the deletion: an unconfirmed outcome is an answer,
    // never an error, so the page can tell it from a refusal.
    auto after = fresh_usage(socket, {});
    if (!after)
        return DockerRemoveResult{
            false, fmt::format("Docker accepted deletion, but the result could not be verified. "
                               "Scan again. {}",
                               after.error().message)};
    if (find_docker_item(*after, request.kind, request.item_id) != nullptr)
        return DockerRemoveResult{
            false, "The resource is still listed by the engine. Scan again before retrying."};
    return DockerRemoveResult{true, "Deleted permanently."};
}

}  // namespace vantorel::docker
