#include "commands/commands.h"
#include "commands/unavailable.h"
#include "jobs/jobs.h"

namespace vantorel::app::commands {

void stale_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto options = ARG(ctx, ctx->args().record<StaleOptions>("options"));
    (void)options;
    unavailable_job(ctx, std::move(job_id));
}

void projects_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto options = ARG(ctx, ctx->args().record<ProjectsOptions>("options"));
    (void)options;
    unavailable_job(ctx, std::move(job_id));
}

}  // namespace vantorel::app::commands
