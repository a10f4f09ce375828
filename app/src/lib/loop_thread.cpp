/*
 * Runs posted work on a thread of its own: post appends to a locked queue and wakes the thread,
 * and the thread takes one item at a time. The destructor sets the stop flag, and the thread
 * leaves only once the queue is empty.
 */
#include "lib/loop_thread.h"

namespace vantorel::app {

// The thread starts here and runs at once; thread_ is the last member declared, so the mutex,
// condition and queue already exist when run begins.
LoopThread::LoopThread() : thread_([this] { run(); }) {}

LoopThread::~LoopThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Returns only after run has drained the queue.
    thread_.join();
}

std::expected<void, std::string> LoopThread::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (stopping_) return std::unexpected(std::string("the main loop has ended"));
    queue_.push_back(std::move(work));
    wake_.notify_one();
    return {};
}

void LoopThread::run() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Reached with work still queued only when stopping, so pending work runs before the
            // thread ends.
            if (queue_.empty()) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // Run outside the lock, so a piece of work may itself post more.
        work();
    }
}

}  // namespace vantorel::app
