/*
 * Starts the downloads scan as a job keyed by the page's jobId, and answers with the scan's result
 * as JSON text.
 */
#include "downloads/downloads.h"

#include <string>

#include "commands/commands.h"
#include "jobs/jobs.h"
#include "lib/wire_downloads.h"

namespace vantorel::app::commands {

void downloads_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    run_job(ctx, std::move(job_id), [](const ProgressHandle& progress) -> Result<std::string> {
        const downloads::DownloadsScanResult result = TRY(downloads::downloads_scan_job(progress));
        return downloads_scan_result_json(result);
    });
}

}  // namespace vantorel::app::commands
