/*
 * Two scans started as jobs. The stale-files scan takes an age in months and a minimum size in
 * bytes. The projects scan takes a list of root folders. Absent options are filled in on the
 * command's side before run_job, so each closure captures finished values, and each job answers
 * with its result as JSON text.
 */
#include <string>
#include <vector>

#include "commands/commands.h"
#include "jobs/jobs.h"
#include "lib/wire_projects.h"
#include "lib/wire_stale.h"
#include "platform/env.h"
#include "projects/scan.h"
#include "stale/stale.h"

namespace vantorel::app::commands {
namespace {

// The projects scan job's work: the scan of the given roots (the home folder when none) and
// the reply as text.
Result<std::string> scan_projects_text(const std::vector<std::string>& roots,
                                       const ProgressHandle& progress) {
    const projects::ProjectsScanResult result =
        TRY(projects::scan_projects(roots, platform::home_or_no_home(), progress));
    return projects_scan_result_json(result);
}

}  // namespace

void stale_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto options = ARG(ctx, ctx->args().record<StaleOptions>("options"));
    // A missing months or min_bytes falls back to the stale engine's default. For example, options
    // carrying only months=6 scan with 6 months and kDefaultMinBytes.
    const stale::StaleOptions chosen{options.months.value_or(stale::kDefaultMonths),
                                     options.min_bytes.value_or(stale::kDefaultMinBytes)};
    run_job(ctx, std::move(job_id),
            [chosen](const ProgressHandle& progress) -> Result<std::string> {
                const stale::StaleScanResult result = TRY(stale::stale_scan_job(chosen, progress));
                return stale_scan_result_json(result);
            });
}

void projects_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto options = ARG(ctx, ctx->args().record<ProjectsOptions>("options"));
    // An absent roots list becomes an empty vector, which the scan treats by the rule
    // scan_projects_text states.
    std::vector<std::string> roots = std::move(options.roots).value_or(std::vector<std::string>{});
    run_job(ctx, std::move(job_id),
            [roots = std::move(roots)](const ProgressHandle& progress) -> Result<std::string> {
                return scan_projects_text(roots, progress);
            });
}

}  // namespace vantorel::app::commands
