#include <array>
#include <string_view>

#include "commands/commands.h"
#include "commands/unavailable.h"
#include "jobs/jobs.h"

namespace vantorel::app::commands {
namespace {

constexpr std::array<std::string_view, 4> kItemKinds = {"image", "container", "volume",
                                                        "build-cache"};

constexpr std::array kRemoveRequest = {
    FieldSpec{"context", FieldKind::Text, true},
    FieldSpec{"kind", FieldKind::Variant, true, kItemKinds},
    FieldSpec{"engineId", FieldKind::Text, true},
    FieldSpec{"itemId", FieldKind::Text, true},
    FieldSpec{"createdAt", FieldKind::OptionalText, false},
};

}  // namespace

void docker_scan(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    unavailable_job(ctx, std::move(job_id));
}

void docker_remove(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto request = ARG(ctx, ctx->args().record("request", "RemoveRequest", kRemoveRequest));
    (void)request;
    unavailable_job(ctx, std::move(job_id));
}

}  // namespace vantorel::app::commands
