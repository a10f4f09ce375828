#include <array>
#include <string_view>

#include "commands/commands.h"
#include "commands/unavailable.h"
#include "jobs/jobs.h"

namespace vantorel::app::commands {
namespace {

// Wire names of the package managers, in their fixed order.
constexpr std::array<std::string_view, 31> kManagerIds = {
    "homebrew", "npm",   "pnpm",   "yarn",  "bun",    "nvm",       "fnm",        "volta",
    "n",        "pipx",  "uv",     "pip",   "pyenv",  "rustup",    "cargo",      "gem",
    "rbenv",    "asdf",  "mise",   "go",    "deno",   "java",      "simulators", "vite-plus",
    "composer", "conda", "poetry", "maven", "gradle", "cocoapods", "dotnet",
};

constexpr std::array kUninstallRequest = {
    FieldSpec{"managerId", FieldKind::Variant, true, kManagerIds},
    FieldSpec{"packageId", FieldKind::Text, true},
};

constexpr std::array kManagerRemovalRequest = {
    FieldSpec{"managerId", FieldKind::Variant, true, kManagerIds},
    FieldSpec{"fingerprint", FieldKind::Text, true},
};

}  // namespace

void packages_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    unavailable_job(ctx, std::move(job_id));
}

void packages_uninstall(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto request = ARG(ctx, ctx->args().record("request", "UninstallRequest", kUninstallRequest));
    (void)request;
    unavailable_job(ctx, std::move(job_id));
}

void packages_manager_plan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto manager = ARG(ctx, ctx->args().variant("managerId", kManagerIds));
    (void)manager;
    unavailable_job(ctx, std::move(job_id));
}

void packages_remove_manager(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto request =
        ARG(ctx, ctx->args().record("request", "ManagerRemovalRequest", kManagerRemovalRequest));
    (void)request;
    unavailable_job(ctx, std::move(job_id));
}

}  // namespace vantorel::app::commands
