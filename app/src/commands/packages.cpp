#include "commands/commands.h"
#include "commands/unavailable.h"
#include "jobs/jobs.h"

namespace vantorel::app::commands {

void packages_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    unavailable_job(ctx, std::move(job_id));
}

void packages_uninstall(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto request = ARG(ctx, ctx->args().record<PackageUninstallRequest>("request"));
    (void)request;
    unavailable_job(ctx, std::move(job_id));
}

void packages_manager_plan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto manager = ARG(ctx, ctx->args().choice<PackageManagerId>("managerId"));
    (void)manager;
    unavailable_job(ctx, std::move(job_id));
}

void packages_remove_manager(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto request = ARG(ctx, ctx->args().record<ManagerRemovalRequest>("request"));
    (void)request;
    unavailable_job(ctx, std::move(job_id));
}

}  // namespace vantorel::app::commands
