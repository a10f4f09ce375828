/*
 * Builds the "not available in this build" error and delivers it the way a real command would. It
 * arrives either as a job whose work fails at once, or as a reply from a blocking thread.
 */
#include "commands/unavailable.h"

#include <fmt/format.h>

#include "jobs/jobs.h"
#include "lib/runtime.h"

namespace vantorel::app::commands {

CommandError not_available(std::string_view command) {
    return {CommandErrorKind::Io,
            fmt::format("The command {} is not available in this build.", command)};
}

void unavailable_job(const Ctx& ctx, std::string job_id) {
    run_job(ctx, std::move(job_id),
            [name = ctx->name()](const ProgressHandle&) -> Result<std::string> {
                return std::unexpected(not_available(name));
            });
}

void unavailable_worker(const Ctx& ctx) {
    ctx->runtime().spawn_blocking([ctx] { ctx->reply_error(not_available(ctx->name())); });
}

}  // namespace vantorel::app::commands
