#include "lib/runtime.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "lib/startup.h"

namespace vantorel::app {
namespace {

// Job threads that may still start before the next fails as when the system has none left;
// negative: no such limit.
std::atomic<long> starts_left{-1};

// A thread with the jobs' stack; like std::thread, a thread that cannot be started throws.
pthread_t start_job_thread(std::function<void()> body, bool detached) {
    for (long left = starts_left.load(std::memory_order_relaxed); left >= 0;) {
        if (left == 0) throw std::system_error(EAGAIN, std::generic_category());
        if (starts_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) break;
    }
    auto started = start_thread(kJobThreadStack, std::move(body), detached);
    if (!started) throw std::system_error(started.error(), std::generic_category());
    return *started;
}

}  // namespace

void set_job_thread_starts_for_testing(long starts) {
    starts_left.store(starts, std::memory_order_relaxed);
}

Runtime::Runtime(std::size_t workers) {
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    workers_.reserve(workers);
    try {
        for (std::size_t i = 0; i < workers; ++i)
            workers_.push_back(start_job_thread([this] { worker_loop(); }, false));
    } catch (...) {
        // The workers already started run on this object: they end before it goes.
        stop_workers();
        throw;
    }
}

Runtime::~Runtime() {
    wait_idle();
    stop_workers();
}

void Runtime::stop_workers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (const pthread_t thread : workers_) pthread_join(thread, nullptr);
    workers_.clear();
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
