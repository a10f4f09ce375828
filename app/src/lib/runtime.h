#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantorel::app {

/// The asynchronous runtime that runs command tasks: one worker thread per logical processor
/// taking tasks from one queue, and blocking threads started on demand for job work; every one
/// with a stack of `kJobThreadStack`. The pools' threads get theirs at the program's start
/// (`scanner::set_pool_thread_stacks`), before any work runs.
class Runtime {
public:
    /// Starts the workers (0: one per logical processor). When one cannot be started, those
    /// already started are ended and the error is thrown.
    explicit Runtime(std::size_t workers = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    /// Queues a command task for the workers; returns at once.
    void spawn(std::function<void()> task);
    /// Runs `work` on a blocking thread of its own, started now; returns at once.
    void spawn_blocking(std::function<void()> work);

    /// Blocks until no task is queued or running and no blocking thread is alive. For tests.
    void wait_idle();

    /// A number per task, for the runtime's texts about abnormal ends.
    [[nodiscard]] std::uint64_t next_task_number();

private:
    void worker_loop();
    void task_done();
    // Ends the workers once the queue is empty and waits for them.
    void stop_workers();

    // Guards `queue_`, `stopping_`, `busy_`.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::vector<pthread_t> workers_;
    std::size_t busy_ = 0;  // tasks running on workers plus blocking threads alive
    bool stopping_ = false;
    std::uint64_t task_counter_ = 0;
};

/// The runtime shared by every command, created on first use and kept until the process ends.
[[nodiscard]] Runtime& shared_runtime();

/// Test seam: how many job threads may still start before every further start fails as when
/// the system has no thread left (EAGAIN); negative: no limit.
void set_job_thread_starts_for_testing(long starts);

}  // namespace vantorel::app
