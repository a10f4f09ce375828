#include "base/removal.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "base/paths.h"
#include "commands/commands.h"
#include "fsutil/guard.h"
#include "fsutil/measure.h"
#include "jobs/jobs.h"
#include "lib/wire.h"
#include "platform/env.h"
#include "platform/trash.h"
#include "removal/admin.h"
#include "removal/remove.h"

namespace vantorel::app::commands {
namespace {

/// {path, bytes, items, readable}, members in this order, then "reason" when an unreadable
/// Trash has one to give (a link in place of one of its folders), so the Trash card can say it,
/// and "unreadable" when folders inside it could not be read, so the card says its size leaves
/// them out.
std::string trash_summary_json(const fsutil::TrashSummary& summary) {
    JsonWriter writer;
    writer.begin_object()
        .field("path", summary.path)
        .field("bytes", summary.bytes)
        .field("items", summary.items)
        .field("readable", summary.readable);
    if (!summary.reason.empty()) writer.field("reason", summary.reason);
    if (summary.unreadable > 0) writer.field("unreadable", summary.unreadable);
    writer.end_object();
    return writer.take();
}

/// Held by the Empty Trash under way: one at a time, so a second press (or a second view's card)
/// waits for it and then empties what is left, rather than race it entry by entry.
std::timed_mutex& emptying_the_trash() {
    static std::timed_mutex running;
    return running;
}

}  // namespace

void files_remove(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto items = ARG(ctx, ctx->args().removal_items("items"));
    auto scope = ARG(ctx, ctx->args().removal_scope("scope"));
    run_job(
        ctx, std::move(job_id),
        [items = std::move(items), scope](const ProgressHandle& progress) -> Result<std::string> {
            const auto context = fsutil::SafetyContext::current();
            return removal_report_json(removal::remove_items(items, context, scope, progress));
        });
}

void files_remove_as_admin(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    auto items = ARG(ctx, ctx->args().removal_items("items"));
    auto scope = ARG(ctx, ctx->args().removal_scope("scope"));
    // No progress and no cancel: the password prompt stays open as long as the user leaves it.
    run_job(ctx, std::move(job_id),
            [items = std::move(items), scope](const ProgressHandle&) -> Result<std::string> {
                const auto context = fsutil::SafetyContext::current();
                return removal_report_json(removal::remove_as_admin(items, context, scope));
            });
}

void trash_summary(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    run_job(ctx, std::move(job_id), [](const ProgressHandle& progress) -> Result<std::string> {
        return trash_summary_json(fsutil::measure_trash(platform::home_or_no_home(), progress));
    });
}

void trash_empty(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    run_job(ctx, std::move(job_id), [](const ProgressHandle& progress) -> Result<std::string> {
        // A cancel ends the wait for the run under way as it ends a run between entries.
        std::unique_lock one_at_a_time(emptying_the_trash(), std::defer_lock);
        while (!one_at_a_time.try_lock_for(std::chrono::milliseconds(50)))
            if (progress.is_cancelled()) return std::unexpected(CommandError::cancelled());
        const auto context = fsutil::SafetyContext::current();
        const std::string trash = platform::home_trash_dir(platform::home_or_no_home());
        const auto files = platform::open_trash_files(trash);
        if (!files || !files->folder.valid()) {
            // Nothing to delete; a Trash whose files/ or info/ is a link says why.
            auto report = removal::remove_items({}, context, RemovalScope::Automated, progress);
            if (!files && !files.error().reason.empty())
                report.add_failed(
                    FailedItem{files.error().path, CommandErrorKind::Io, files.error().reason});
            return removal_report_json(report);
        }
        struct stat st {};
        if (::fstat(files->folder.get(), &st) != 0)
            return std::unexpected(CommandError::from_io(files->path, errno));
        // Entries keep their names as bytes, so names that are not UTF-8 are removed too.
        std::vector<RemovalItem> items;
        for (const auto& name : files->names)
            items.push_back(RemovalItem{join_path(files->path, name), RemovalMethod::Delete});
        // Each entry must still lie in the files/ folder listed: one swapped for a link since
        // leads elsewhere. Each deleted entry takes its info file with it; what else info/
        // holds without its entry goes afterwards.
        const fsutil::FileId folder = fsutil::FileId::of(st);
        auto report =
            removal::remove_items_in(folder, items, context, RemovalScope::Automated, progress);
        platform::tidy_trash(trash, progress.cancel_flag().get());
        return removal_report_json(report);
    });
}

}  // namespace vantorel::app::commands
