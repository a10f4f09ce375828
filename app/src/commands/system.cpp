#include "commands/commands.h"
#include "commands/unavailable.h"
#include "jobs/jobs.h"

namespace vantorel::app::commands {

void system_overview(Ctx ctx) { ctx->reply_error(not_available(ctx->name())); }

void disk_usage(Ctx ctx) { ctx->reply_error(not_available(ctx->name())); }

void full_disk_access_status(Ctx ctx) { ctx->reply_error(not_available(ctx->name())); }

void open_privacy_settings(Ctx ctx) { ctx->reply_error(not_available(ctx->name())); }

void open_path(Ctx ctx) {
    auto path = ARG(ctx, ctx->args().text("path"));
    (void)path;
    ctx->reply_error(not_available(ctx->name()));
}

void reveal_in_finder(Ctx ctx) {
    auto path = ARG(ctx, ctx->args().text("path"));
    (void)path;
    ctx->reply_error(not_available(ctx->name()));
}

void open_external(Ctx ctx) {
    auto url = ARG(ctx, ctx->args().text("url"));
    (void)url;
    ctx->reply_error(not_available(ctx->name()));
}

void job_cancel(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    ctx->state().jobs->cancel(job_id);
    ctx->reply_null();
}

}  // namespace vantorel::app::commands
