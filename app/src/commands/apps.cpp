#include "commands/commands.h"
#include "commands/unavailable.h"
#include "jobs/jobs.h"

namespace vantorel::app::commands {

void apps_list(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    unavailable_job(ctx, std::move(job_id));
}

void app_related_files(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto path = ARG(ctx, ctx->args().text("path"));
    (void)path;
    unavailable_job(ctx, std::move(job_id));
}

void app_icon(Ctx ctx) {
    auto path = ARG(ctx, ctx->args().text("path"));
    (void)path;
    unavailable_worker(ctx);
}

void apps_uninstall(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto request = ARG(ctx, ctx->args().record<AppUninstallRequest>("request"));
    (void)request;
    unavailable_job(ctx, std::move(job_id));
}

void leftovers_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    unavailable_job(ctx, std::move(job_id));
}

}  // namespace vantorel::app::commands
