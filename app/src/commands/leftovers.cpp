/*
 * Starts the scan for leftover application files as a job keyed by jobId. The finished scan is
 * answered as JSON text.
 */
#include "apps/leftovers.h"

#include <string>

#include "commands/commands.h"
#include "jobs/jobs.h"
#include "lib/wire_leftovers.h"

namespace vantorel::app::commands {

// The Library files of applications that are gone.

void leftovers_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    run_job(ctx, std::move(job_id), [](const ProgressHandle& progress) -> Result<std::string> {
        const apps::LeftoversScan scan = TRY(apps::leftovers_scan_job(progress));
        return leftovers_scan_json(scan);
    });
}

}  // namespace vantorel::app::commands
