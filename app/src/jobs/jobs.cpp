/*
 * Keeps the table of running jobs and runs each job's work on a blocking thread. `run_job`
 * registers a fresh cancel flag under the job id and pairs it with a `ProgressReporter` in the
 * handle given to the work. On the blocking thread it turns any exception into an "io" error,
 * removes its own flag from the registry, then sends the call's one reply. The registry's mutex
 * guards only the map, and progress payloads go out as "job-progress" events that are dropped when
 * emitting throws.
 */
#include "jobs/jobs.h"

#include <fmt/format.h>

#include <exception>

#include "lib/json_writer.h"
#include "lib/runtime.h"

namespace vantorel::app {

// Each call appends a new flag even when the id already holds one, so two jobs under one id each
// get their own flag.
CancelFlag JobRegistry::register_job(const std::string& job_id) {
    auto flag = new_cancel_flag();
    std::lock_guard lock(mutex_);
    jobs_[job_id].push_back(flag);
    return flag;
}

void JobRegistry::finish(const std::string& job_id, const CancelFlag& flag) {
    std::lock_guard lock(mutex_);
    const auto it = jobs_.find(job_id);
    if (it == jobs_.end()) return;
    // Compares the shared pointers, so only the finishing job's own flag goes: flags [A, B]
    // finished with A leave [B]. The entry is removed only when its list empties, after which
    // `count` gives 0.
    std::erase(it->second, flag);
    if (it->second.empty()) jobs_.erase(it);
}

void JobRegistry::cancel(const std::string& job_id) {
    std::lock_guard lock(mutex_);
    const auto it = jobs_.find(job_id);
    if (it == jobs_.end()) return;
    // Sets the flags of every job under this id, including a second job that reused the id.
    for (const auto& flag : it->second) flag->store(true, std::memory_order_relaxed);
}

std::size_t JobRegistry::count(const std::string& job_id) const {
    std::lock_guard lock(mutex_);
    const auto it = jobs_.find(job_id);
    return it == jobs_.end() ? 0 : it->second.size();
}

ProgressReporter::ProgressReporter(std::shared_ptr<Port> port, std::string job_id)
    : port_(std::move(port)), job_id_(std::move(job_id)) {}

std::string job_progress_json(const std::string& job_id, const ProgressUpdate& update) {
    JsonWriter writer;
    writer.begin_object()
        .field("jobId", job_id)
        .field("phase", update.phase)
        .field("done", update.done)
        .field("total", update.total)
        .field("bytes", update.bytes)
        .field("current", update.current)
        .end_object();
    return writer.take();
}

void ProgressReporter::report(ProgressUpdate update) {
    // Progress is best effort: a payload that cannot be written or delivered is dropped.
    try {
        port_->emit("job-progress", job_progress_json(job_id_, update));
    } catch (...) {
    }
}

void run_job(const Ctx& ctx, std::string job_id, JobWork work) {
    auto registry = ctx->state().jobs;
    CancelFlag flag = registry->register_job(job_id);
    auto reporter = std::make_shared<ProgressReporter>(ctx->state().port, job_id);
    ProgressHandle handle(flag, std::move(reporter));
    // Taken before spawning so that an exception message can name the task.
    const std::uint64_t task_number = ctx->runtime().next_task_number();

    ctx->runtime().spawn_blocking([ctx, registry, job_id = std::move(job_id), flag,
                                   handle = std::move(handle), work = std::move(work),
                                   task_number]() mutable {
        // Starts as an error value; every path of the try below replaces it.
        Result<std::string> outcome = std::unexpected(CommandError{});
        try {
            outcome = work(handle);
        } catch (const std::exception& e) {
            // The exception's text is quoted with `json_string` before it goes into the message.
            outcome = std::unexpected(CommandError{
                CommandErrorKind::Io, fmt::format("task {} panicked with message {}", task_number,
                                                  json_string(e.what()))});
        } catch (...) {
            outcome = std::unexpected(
                CommandError{CommandErrorKind::Io, fmt::format("task {} panicked", task_number)});
        }
        // Unregistered before replying, so a cancel that arrives after the reply finds no flag of
        // this job.
        registry->finish(job_id, flag);
        if (outcome)
            ctx->reply_ok(std::move(*outcome));
        else
            ctx->reply_error(outcome.error());
    });
}

}  // namespace vantorel::app
