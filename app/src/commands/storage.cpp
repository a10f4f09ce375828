#include "commands/commands.h"
#include "commands/unavailable.h"
#include "jobs/jobs.h"

namespace vantorel::app::commands {

void space_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto root = ARG(ctx, ctx->args().text("root"));
    (void)root;
    unavailable_job(ctx, std::move(job_id));
}

void space_forget(Ctx ctx) {
    auto scan_id = ARG(ctx, ctx->args().text("scanId"));
    (void)scan_id;
    ctx->reply_error(not_available(ctx->name()));
}

void space_children(Ctx ctx) {
    auto scan_id = ARG(ctx, ctx->args().text("scanId"));
    auto node_id = ARG(ctx, ctx->args().number("nodeId"));
    auto limit = ARG(ctx, ctx->args().number("limit"));
    (void)scan_id;
    (void)node_id;
    (void)limit;
    ctx->reply_error(not_available(ctx->name()));
}

void space_largest_files(Ctx ctx) {
    auto scan_id = ARG(ctx, ctx->args().text("scanId"));
    auto limit = ARG(ctx, ctx->args().number("limit"));
    (void)scan_id;
    (void)limit;
    ctx->reply_error(not_available(ctx->name()));
}

void space_apply_removal(Ctx ctx) {
    auto scan_id = ARG(ctx, ctx->args().text("scanId"));
    auto paths = ARG(ctx, ctx->args().text_list("paths"));
    (void)scan_id;
    (void)paths;
    ctx->reply_error(not_available(ctx->name()));
}

}  // namespace vantorel::app::commands
