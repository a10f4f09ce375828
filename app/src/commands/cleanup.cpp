/*
 * Both browser commands read their arguments in the declared order, then hand only the job id to
 * unavailable_job and do no work.
 */
#include "commands/commands.h"
#include "commands/unavailable.h"
#include "jobs/jobs.h"

namespace vantorel::app::commands {

void browsers_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    unavailable_job(ctx, std::move(job_id));
}

void browsers_quit(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto browser_id = ARG(ctx, ctx->args().text("browserId"));
    (void)browser_id;
    unavailable_job(ctx, std::move(job_id));
}

}  // namespace vantorel::app::commands
