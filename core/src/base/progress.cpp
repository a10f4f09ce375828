/*
 * Implements the progress handle. A shared throttle timestamp, in milliseconds since the handle
 * was made, decides whether update passes a report on, while phase and emit always report and
 * restart the window. Copies share that timestamp and the cancel flag through shared pointers, so
 * one throttle covers every thread that holds a copy.
 */
#include "base/progress.h"

#include <time.h>

namespace vantorel {

std::uint64_t monotonic_now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

CancelFlag new_cancel_flag() {
    return std::make_shared<std::atomic<bool>>(false);
}

ProgressHandle::ProgressHandle(CancelFlag cancel, std::shared_ptr<ProgressSink> sink,
                               MonotonicClock clock)
    : sink_(std::move(sink)),
      cancel_(std::move(cancel)),
      last_update_ms_(std::make_shared<std::atomic<std::uint64_t>>(kNever)),
      start_ns_(clock()),
      clock_(clock) {}

ProgressHandle ProgressHandle::silent() {
    return ProgressHandle(new_cancel_flag(), std::make_shared<SilentSink>());
}

std::uint64_t ProgressHandle::now_ms() const {
    const std::uint64_t now = clock_();
    // Guards against an injected clock that reads earlier than the start; such readings count as 0
    // ms instead of wrapping around.
    return now < start_ns_ ? 0 : (now - start_ns_) / 1'000'000ULL;
}

void ProgressHandle::update(ProgressUpdate update) const {
    const std::uint64_t now = now_ms();
    std::uint64_t last = last_update_ms_->load(std::memory_order_relaxed);
    if (last != kNever) {
        const std::uint64_t elapsed = now > last ? now - last : 0;
        // With kThrottleMs at 80, after a report sent at 60 ms, a call at 130 ms (70 ms later) is
        // dropped and one at 140 ms goes out.
        if (elapsed < kThrottleMs) return;
    }
    // Only the thread that wins the swap reports; the others drop their update.
    if (!last_update_ms_->compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
    sink_->report(std::move(update));
}

void ProgressHandle::phase(std::string name) const {
    ProgressUpdate update;
    update.phase = std::move(name);
    emit(std::move(update));
}

void ProgressHandle::emit(ProgressUpdate update) const {
    last_update_ms_->store(now_ms(), std::memory_order_relaxed);
    sink_->report(std::move(update));
}

Result<void> ProgressHandle::check_cancelled() const {
    if (is_cancelled()) return std::unexpected(CommandError::cancelled());
    return {};
}

}  // namespace vantorel
