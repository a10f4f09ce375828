#include "photos/photos.h"

#include <exception>
#include <functional>
#include <string>

#include "commands/commands.h"
#include "jobs/jobs.h"
#include "lib/runtime.h"
#include "lib/wire.h"
#include "lib/wire_photos.h"

namespace vantorel::app::commands {
namespace {

// Runs `work` on a blocking thread and replies with its answer; a failure of the thread's work
// itself (an exception) is an "io" error carrying its text.
void on_worker(const Ctx& ctx, std::function<Result<std::string>()> work) {
    ctx->runtime().spawn_blocking([ctx, work = std::move(work)] {
        Result<std::string> answer = std::unexpected(CommandError{});
        try {
            answer = work();
        } catch (const std::exception& failure) {
            answer = std::unexpected(CommandError{CommandErrorKind::Io, failure.what()});
        }
        if (answer)
            ctx->reply_ok(std::move(*answer));
        else
            ctx->reply_error(answer.error());
    });
}

}  // namespace

// The Photos libraries of the home folder and the steps of a slim rebuild.

void photos_analyze(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    run_job(ctx, std::move(job_id), [](const ProgressHandle& progress) -> Result<std::string> {
        const photos::PhotosAnalysis analysis = TRY(photos::photos_analyze_job(progress));
        return photos_analysis_json(analysis);
    });
}

void photos_trash_library(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto path = ARG(ctx, ctx->args().text("path"));
    run_job(ctx, std::move(job_id),
            [path = std::move(path)](const ProgressHandle& progress) -> Result<std::string> {
                const RemovalReport report = TRY(photos::photos_trash_library_job(path, progress));
                return removal_report_json(report);
            });
}

void photos_quit_app(Ctx ctx) {
    on_worker(ctx, []() -> Result<std::string> {
        const bool running = TRY(photos::photos_quit_job());
        return photos_quit_json(running);
    });
}

void photos_open_app(Ctx ctx) {
    on_worker(ctx, []() -> Result<std::string> {
        TRY(photos::photos_open_job());
        return std::string("null");
    });
}

}  // namespace vantorel::app::commands
