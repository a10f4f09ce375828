/*
 * Router tasks for installed applications: listing them, finding one application's related files
 * and uninstalling run as jobs keyed by the page's jobId, each job result turned into JSON text,
 * while app_icon runs no job and hands its path to the icons module.
 */
#include <string>

#include "apps/installed.h"
#include "apps/related.h"
#include "apps/uninstall.h"
#include "commands/commands.h"
#include "icons/icons.h"
#include "jobs/jobs.h"
#include "lib/wire_apps.h"
#include "platform/env.h"

namespace vantorel::app::commands {
namespace {

// Moves the page's fields into the engine's request; an absent related list becomes an empty
// vector.
apps::UninstallRequest engine_request(AppUninstallRequest request) {
    return {std::move(request.app_path), std::move(request.bundle_id),
            std::move(request.homebrew_token),
            std::move(request.related).value_or(std::vector<RemovalItem>{})};
}

}  // namespace

// Installed applications: the list, one application's files in the Libraries, uninstalling.

void apps_list(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    run_job(ctx, std::move(job_id), [](const ProgressHandle& progress) -> Result<std::string> {
        const apps::AppsList list = TRY(apps::list_apps(platform::home_or_no_home(), progress));
        return apps_list_json(list);
    });
}

void app_related_files(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto path = ARG(ctx, ctx->args().text("path"));
    run_job(ctx, std::move(job_id),
            [path = std::move(path)](const ProgressHandle& progress) -> Result<std::string> {
                const apps::RelatedFiles files = TRY(apps::related_files_job(path, progress));
                return related_files_json(files);
            });
}

void app_icon(Ctx ctx) {
    auto path = ARG(ctx, ctx->args().text("path"));
    // kDrawWait is passed through to the icons module unchanged.
    icons::answer_app_icon(ctx, std::move(path), icons::kDrawWait);
}

void apps_uninstall(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto request = ARG(ctx, ctx->args().record<AppUninstallRequest>("request"));
    run_job(ctx, std::move(job_id),
            [request = engine_request(std::move(request))](
                const ProgressHandle& progress) -> Result<std::string> {
                const apps::UninstallReport report = TRY(apps::uninstall_job(request, progress));
                return uninstall_report_json(report);
            });
}

}  // namespace vantorel::app::commands
