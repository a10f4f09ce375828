#include "commands/commands.h"
#include "commands/unavailable.h"
#include "jobs/jobs.h"

namespace vantorel::app::commands {

void photos_analyze(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    unavailable_job(ctx, std::move(job_id));
}

void photos_trash_library(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto path = ARG(ctx, ctx->args().text("path"));
    (void)path;
    unavailable_job(ctx, std::move(job_id));
}

void photos_quit_app(Ctx ctx) {
    unavailable_worker(ctx);
}

void photos_open_app(Ctx ctx) {
    unavailable_worker(ctx);
}

}  // namespace vantorel::app::commands
