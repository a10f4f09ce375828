/*
 * Runs the browser scan and the quit of one browser by id as jobs keyed by the page's jobId,
 * turning each result into JSON text.
 */
#include <string>

#include "browsers/scan.h"
#include "commands/commands.h"
#include "jobs/jobs.h"
#include "lib/wire_browsers.h"

namespace vantorel::app::commands {

void browsers_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    run_job(ctx, std::move(job_id), [](const ProgressHandle& progress) -> Result<std::string> {
        const browsers::BrowsersScanResult result = TRY(browsers::browsers_scan_job(progress));
        return browsers_scan_result_json(result);
    });
}

void browsers_quit(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto browser_id = ARG(ctx, ctx->args().text("browserId"));
    // The quit has no progress of its own and runs to its end whatever a cancel asks.
    run_job(ctx, std::move(job_id),
            [browser_id = std::move(browser_id)](const ProgressHandle&) -> Result<std::string> {
                const browsers::BrowserQuitResult result =
                    TRY(browsers::browsers_quit_job(browser_id));
                return browser_quit_result_json(result);
            });
}

}  // namespace vantorel::app::commands
