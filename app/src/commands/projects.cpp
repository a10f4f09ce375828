#include "commands/commands.h"
#include "commands/unavailable.h"
#include "jobs/jobs.h"
#include "lib/wire_stale.h"
#include "stale/stale.h"

namespace vantorel::app::commands {

void stale_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto options = ARG(ctx, ctx->args().record<StaleOptions>("options"));
    const stale::StaleOptions chosen{options.months.value_or(stale::kDefaultMonths),
                                     options.min_bytes.value_or(stale::kDefaultMinBytes)};
    run_job(ctx, std::move(job_id),
            [chosen](const ProgressHandle& progress) -> Result<std::string> {
                const stale::StaleScanResult result = TRY(stale::stale_scan_job(chosen, progress));
                return stale_scan_result_json(result);
            });
}

void projects_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto options = ARG(ctx, ctx->args().record<ProjectsOptions>("options"));
    (void)options;
    unavailable_job(ctx, std::move(job_id));
}

void archive_estimate(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto request = ARG(ctx, ctx->args().record<ArchiveEstimateRequest>("request"));
    (void)request;
    unavailable_job(ctx, std::move(job_id));
}

void archive_create(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto request = ARG(ctx, ctx->args().record<ArchiveCreateRequest>("request"));
    (void)request;
    unavailable_job(ctx, std::move(job_id));
}

}  // namespace vantorel::app::commands
