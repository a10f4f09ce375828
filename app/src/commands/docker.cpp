/*
 * Commands that run the local Docker engines' work as jobs. The scan measures every engine. The
 * removal acts on one item. Before the job starts, the page's removal request is turned into the
 * engine's request, so each job's closure owns its own data. Each job's work returns the engine's
 * result written as JSON text.
 */
#include <string>

#include "commands/commands.h"
#include "docker/remove.h"
#include "docker/scan.h"
#include "jobs/jobs.h"
#include "lib/wire_docker.h"

namespace vantorel::app::commands {
namespace {

// The page's request as the engine's: the two kind enums list the same values in one order.
docker::RemoveRequest engine_request(DockerRemoveRequest request) {
    // Image is only the starting value: each of the four listed kinds replaces it, so it stays
    // only for a kind outside the switch.
    docker::DockerItemKind kind = docker::DockerItemKind::Image;
    switch (request.kind) {
        case DockerItemKind::Image:
            kind = docker::DockerItemKind::Image;
            break;
        case DockerItemKind::Container:
            kind = docker::DockerItemKind::Container;
            break;
        case DockerItemKind::Volume:
            kind = docker::DockerItemKind::Volume;
            break;
        case DockerItemKind::BuildCache:
            kind = docker::DockerItemKind::BuildCache;
            break;
    }
    // The fields follow the order of the engine's RemoveRequest. The request was taken by value,
    // so moving its strings leaves nothing shared with the caller.
    return {std::move(request.context), kind, std::move(request.engine_id),
            std::move(request.item_id), std::move(request.created_at)};
}

}  // namespace

// The local Docker engines: measuring them all, and deleting one item after checking it again.

void docker_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    run_job(ctx, std::move(job_id), [](const ProgressHandle& progress) -> Result<std::string> {
        const docker::DockerScan scan = TRY(docker::docker_scan_job(progress));
        return docker_scan_json(scan);
    });
}

void docker_remove(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto request = ARG(ctx, ctx->args().record<DockerRemoveRequest>("request"));
    // The request is converted once, before run_job takes the job id, and the closure keeps the
    // engine's copy for as long as the job runs.
    run_job(ctx, std::move(job_id),
            [request = engine_request(std::move(request))](
                const ProgressHandle& progress) -> Result<std::string> {
                const docker::DockerRemoveResult result =
                    TRY(docker::docker_remove_job(request, progress));
                return docker_remove_json(result);
            });
}

}  // namespace vantorel::app::commands
