#include "lib/runtime.h"

#include <system_error>

#include "lib/startup.h"
#include "scanner/scan_pool.h"

namespace vantorel::app {
namespace {

// A thread with the jobs' stack; like std::thread, a thread that cannot be started throws.
pthread_t start_job_thread(std::function<void()> body, bool detached) {
    auto started = start_thread(kJobThreadStack, std::move(body), detached);
    if (!started) throw std::system_error(started.error(), std::generic_category());
    return *started;
}

}  // namespace

Runtime::Runtime(std::size_t workers) {
    // The pools the jobs' work spreads over get their threads' stack size before they start.
    scanner::set_pool_thread_stacks();
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i)
        workers_.push_back(start_job_thread([this] { worker_loop(); }, false));
}

Runtime::~Runtime() {
    wait_idle();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (const pthread_t thread : workers_) pthread_join(thread, nullptr);
}

void Runtime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        ++busy_;
    }
    wake_.notify_one();
}

void Runtime::spawn_blocking(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        ++busy_;
    }
    try {
        start_job_thread(
            [this, work = std::move(work)] {
                work();
                task_done();
            },
            true);
    } catch (...) {
        task_done();
        throw;
    }
}

void Runtime::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return busy_ == 0; });
}

std::uint64_t Runtime::next_task_number() {
    std::lock_guard lock(mutex_);
    return ++task_counter_;
}

void Runtime::task_done() {
    std::lock_guard lock(mutex_);
    if (--busy_ == 0) idle_.notify_all();
}

void Runtime::worker_loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
        task_done();
    }
}

Runtime& shared_runtime() {
    // Never destroyed: detached blocking threads may still be running at exit.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

}  // namespace vantorel::app
