#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "lib/port.h"

namespace vantorel::app {

/// A main thread for programs with no window and no main loop: a thread of its own runs the
/// posted work in order, one piece at a time, as a main loop would. Work posted before the
/// end still runs; the end waits for it.
class LoopThread final : public MainThread {
public:
    LoopThread();
    ~LoopThread() override;
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    std::expected<void, std::string> post(std::function<void()> work) override;

private:
    void run();

    // Guards the queue and the stop flag.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vantorel::app
