#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "lib/command.h"

namespace vantorel::app {

/// The one table of running jobs: jobId -> cancel flags.
///
/// Two jobs may run under one id (the page picks ids); each keeps its own flag so both stay
/// cancellable, and finishing one leaves the other's entry in place.
class JobRegistry {
public:
    /// A new, clear flag stored under `job_id`.
    [[nodiscard]] CancelFlag register_job(const std::string& job_id);
    /// Removes the entry of the job that holds `flag`; unknown ids are ignored.
    void finish(const std::string& job_id, const CancelFlag& flag);
    /// Sets every flag stored under `job_id`; unknown ids are ignored.
    void cancel(const std::string& job_id);
    /// How many jobs run under `job_id`.
    [[nodiscard]] std::size_t count(const std::string& job_id) const;

private:
    // Guards `jobs_`; held for one map operation at a time and never across job work.
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::vector<CancelFlag>> jobs_;
};

/// Sends every update it receives as one "job-progress" event of its job.
class ProgressReporter final : public ProgressSink {
public:
    ProgressReporter(std::shared_ptr<Port> port, std::string job_id);
    void report(ProgressUpdate update) override;

private:
    std::shared_ptr<Port> port_;
    std::string job_id_;
};

/// The `JobProgress` payload: {jobId, phase, done, total, bytes, current}, compact.
[[nodiscard]] std::string job_progress_json(const std::string& job_id,
                                            const ProgressUpdate& update);

/// A job's work: runs on a blocking thread with the job's handle and returns its result as
/// compact JSON text, or its error.
using JobWork = std::function<Result<std::string>(const ProgressHandle&)>;

/// The frame of every job command: registers `job_id`, runs `work` on a blocking thread with a
/// handle whose updates become "job-progress" events, unregisters the job whatever happened
/// (an exception becomes an "io" error), then replies. Returns at once.
void run_job(const Ctx& ctx, std::string job_id, JobWork work);

}  // namespace vantorel::app
