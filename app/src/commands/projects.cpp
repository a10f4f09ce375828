#include <array>
#include <string_view>

#include "commands/commands.h"
#include "commands/unavailable.h"
#include "jobs/jobs.h"

namespace vantorel::app::commands {
namespace {

constexpr std::array kStaleOptions = {
    FieldSpec{"months", FieldKind::U32, false},
    FieldSpec{"minBytes", FieldKind::U64, false},
};

constexpr std::array kProjectsOptions = {
    FieldSpec{"roots", FieldKind::TextList, false},
};

constexpr std::array<std::string_view, 4> kArchiveLevels = {"store", "fast", "balanced", "small"};

constexpr std::array kEstimateRequest = {
    FieldSpec{"source", FieldKind::Text, true},
    FieldSpec{"excludeRebuildable", FieldKind::Bool, false},
    FieldSpec{"destinationDir", FieldKind::OptionalText, false},
};

constexpr std::array kArchiveRequest = {
    FieldSpec{"source", FieldKind::Text, true},
    FieldSpec{"destinationDir", FieldKind::Text, true},
    FieldSpec{"fileName", FieldKind::Text, true},
    FieldSpec{"excludeRebuildable", FieldKind::Bool, false},
    FieldSpec{"level", FieldKind::Variant, false, kArchiveLevels},
    FieldSpec{"verify", FieldKind::Bool, false},
    FieldSpec{"trashSourceAfter", FieldKind::Bool, false},
};

}  // namespace

void stale_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto options = ARG(ctx, ctx->args().record("options", "StaleOptions", kStaleOptions));
    (void)options;
    unavailable_job(ctx, std::move(job_id));
}

void projects_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto options = ARG(ctx, ctx->args().record("options", "ProjectsOptions", kProjectsOptions));
    (void)options;
    unavailable_job(ctx, std::move(job_id));
}

void archive_estimate(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto request = ARG(ctx, ctx->args().record("request", "EstimateRequest", kEstimateRequest));
    (void)request;
    unavailable_job(ctx, std::move(job_id));
}

void archive_create(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto request = ARG(ctx, ctx->args().record("request", "ArchiveRequest", kArchiveRequest));
    (void)request;
    unavailable_job(ctx, std::move(job_id));
}

}  // namespace vantorel::app::commands
