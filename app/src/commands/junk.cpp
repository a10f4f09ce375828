/*
 * Junk commands that run as jobs keyed by jobId. One scans for junk. The other runs the action of
 * the single rule named by ruleId, and each answers with its result as JSON text.
 */
#include <string>

#include "commands/commands.h"
#include "jobs/jobs.h"
#include "junk/scan.h"
#include "lib/wire_junk.h"

namespace vantorel::app::commands {

void junk_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    run_job(ctx, std::move(job_id), [](const ProgressHandle& progress) -> Result<std::string> {
        const junk::JunkScanResult result = TRY(junk::junk_scan_job(progress));
        return junk_scan_result_json(result);
    });
}

void junk_run_action(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto rule_id = ARG(ctx, ctx->args().text("ruleId"));
    run_job(ctx, std::move(job_id),
            [rule_id = std::move(rule_id)](const ProgressHandle& progress) -> Result<std::string> {
                const junk::JunkActionResult result =
                    TRY(junk::junk_run_action_job(rule_id, progress));
                return junk_action_result_json(result);
            });
}

}  // namespace vantorel::app::commands
