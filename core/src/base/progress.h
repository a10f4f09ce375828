#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace vantorel {

/// One progress report. Moved into the sink, which owns it from then on.
struct ProgressUpdate {
    /// Short lower-case name of the current step ("measuring", "scanning", "removing", ...).
    std::string phase;
    /// Items finished so far, in the unit the operation chooses.
    std::uint64_t done = 0;
    /// How many items there are, when known.
    std::optional<std::uint64_t> total;
    /// Bytes counted so far.
    std::uint64_t bytes = 0;
    /// The path or item being worked on.
    std::optional<std::string> current;
};

/// Where progress goes. Implementations accept calls from several threads at once and never
/// block the caller for long.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void report(ProgressUpdate update) = 0;
};

/// Drops every update.
class SilentSink final : public ProgressSink {
public:
    void report(ProgressUpdate) override {}
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

/// Monotonic clock reading in nanoseconds. Production reads CLOCK_MONOTONIC; tests inject
/// their own so the throttle is checked without sleeping.
using MonotonicClock = std::uint64_t (*)();
[[nodiscard]] std::uint64_t monotonic_now_ns();

/// What every long engine operation receives: where progress goes, the job's cancel flag,
/// and the 80 ms throttle. Copies share the throttle state and the flag.
class ProgressHandle {
public:
    static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
    static constexpr std::uint64_t kThrottleMs = 80;

    ProgressHandle(CancelFlag cancel, std::shared_ptr<ProgressSink> sink,
                   MonotonicClock clock = &monotonic_now_ns);

    /// A handle whose updates reach nobody and whose flag nothing else holds.
    [[nodiscard]] static ProgressHandle silent();

    /// Sends the update unless the previous one went out less than 80 ms ago. Lock-free; a
    /// dropped update is only released.
    void update(ProgressUpdate update) const;
    /// Sends {phase, 0, -, 0, -} at once and restarts the throttle window.
    void phase(std::string name) const;
    /// Sends the update at once and restarts the throttle window.
    void emit(ProgressUpdate update) const;

    /// Nothing while the flag is clear; {cancelled, "Cancelled"} once it is set.
    [[nodiscard]] Result<void> check_cancelled() const;
    [[nodiscard]] bool is_cancelled() const { return cancel_->load(std::memory_order_relaxed); }

    [[nodiscard]] const CancelFlag& cancel_flag() const { return cancel_; }
    [[nodiscard]] const std::shared_ptr<ProgressSink>& sink() const { return sink_; }

private:
    [[nodiscard]] std::uint64_t now_ms() const;

    std::shared_ptr<ProgressSink> sink_;
    CancelFlag cancel_;
    /// Milliseconds since `start_ns_` of the last update sent; kNever before the first.
    std::shared_ptr<std::atomic<std::uint64_t>> last_update_ms_;
    std::uint64_t start_ns_;
    MonotonicClock clock_;
};

/// A fresh, clear cancel flag.
[[nodiscard]] CancelFlag new_cancel_flag();

}  // namespace vantorel
