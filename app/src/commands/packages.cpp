/*
 * Package-manager commands, each run as a job keyed by jobId and answering with JSON text. The
 * scan builds one inventory across every manager. Uninstall hands a manager and package id to the
 * engine. The plan command reports what removing a whole manager would touch. The removal command
 * takes a manager id together with a fingerprint and passes both to remove_manager.
 */
#include "commands/commands.h"
#include "jobs/jobs.h"
#include "lib/wire_packages.h"
#include "packages/inventory.h"
#include "packages/manager_plan.h"
#include "packages/package_uninstall.h"

namespace vantorel::app::commands {

// Package managers: the inventory over all of them, uninstalling one package, and removing a
// whole manager by a plan that is built again and compared before anything moves.

void packages_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    run_job(ctx, std::move(job_id), [](const ProgressHandle& progress) -> Result<std::string> {
        const packages::PackageInventory inventory = TRY(packages::scan_all_managers(progress));
        return inventory_json(inventory);
    });
}

void packages_uninstall(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto request = ARG(ctx, ctx->args().record<PackageUninstallRequest>("request"));
    run_job(
        ctx, std::move(job_id),
        [request = packages::UninstallRequest{request.manager_id, std::move(request.package_id)}](
            const ProgressHandle& progress) -> Result<std::string> {
            const packages::UninstallResult result =
                TRY(packages::uninstall_package(request, progress));
            return uninstall_result_json(result);
        });
}

void packages_manager_plan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    // The manager is read as one of the PackageManagerId choices. A plain value is enough for the
    // closure to copy it.
    auto manager = ARG(ctx, ctx->args().choice<PackageManagerId>("managerId"));
    run_job(ctx, std::move(job_id),
            [manager](const ProgressHandle& progress) -> Result<std::string> {
                const packages::ManagerRemovalPlan plan =
                    TRY(packages::plan_manager_removal(manager, progress));
                return manager_plan_json(plan);
            });
}

void packages_remove_manager(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto request = ARG(ctx, ctx->args().record<ManagerRemovalRequest>("request"));
    run_job(ctx, std::move(job_id),
            [request = std::move(request)](const ProgressHandle& progress) -> Result<std::string> {
                // The fingerprint in the request is handed on unchanged. Whether it still matches
                // is decided inside remove_manager, not here.
                const packages::ManagerRemovalResult result = TRY(
                    packages::remove_manager(request.manager_id, request.fingerprint, progress));
                return manager_removal_json(result);
            });
}

}  // namespace vantorel::app::commands
