#include "commands/commands.h"
#include "commands/unavailable.h"
#include "jobs/jobs.h"

namespace vantorel::app::commands {

void files_remove(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto items = ARG(ctx, ctx->args().removal_items("items"));
    auto scope = ARG(ctx, ctx->args().removal_scope("scope"));
    (void)items;
    (void)scope;
    unavailable_job(ctx, std::move(job_id));
}

void files_remove_as_admin(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto items = ARG(ctx, ctx->args().removal_items("items"));
    auto scope = ARG(ctx, ctx->args().removal_scope("scope"));
    (void)items;
    (void)scope;
    unavailable_job(ctx, std::move(job_id));
}

void trash_summary(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    unavailable_job(ctx, std::move(job_id));
}

void trash_empty(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    unavailable_job(ctx, std::move(job_id));
}

}  // namespace vantorel::app::commands
