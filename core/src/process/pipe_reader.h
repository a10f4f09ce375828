#pragma once

// The reading side of a child's output pipe, drained on a thread of its own while the runner
// waits for the child.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "base/fd.h"

namespace vantorel::process {

/// Drains one pipe into a buffer that keeps at most kOutputCapBytes; what comes after is read
/// and dropped, so the child never blocks on a full pipe. With a tail size it keeps the last
/// that many bytes instead. It stops at end of file, at a read error, or once the stop deadline
/// (`monotonic_now_ns`) has passed; the deadline is how the caller bounds the wait for output
/// that a background grandchild keeps open. Past the deadline it no longer waits, but what the
/// pipe already holds is still read (at most kLateReadBytes), so output written before the
/// child exited is never lost to a reader thread that started late on a busy machine.
class PipeReader {
public:
    /// The most read past the deadline: more than a pipe holds, so only a writer still at
    /// work can reach it.
    static constexpr std::size_t kLateReadBytes = std::size_t{4} << 20;

    PipeReader(UniqueFd fd, const std::atomic<std::uint64_t>& stop_at,
               std::optional<std::size_t> tail = std::nullopt)
        : fd_(std::move(fd)), stop_at_(stop_at), tail_(tail) {}

    /// Starts the reading thread; throws std::system_error when none can be made.
    void start() {
        thread_ = std::thread([this] { drain(); });
    }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    /// What was kept; read it only after `join`.
    [[nodiscard]] std::string& bytes() {
        if (tail_) cut_to_tail();
        return bytes_;
    }
    [[nodiscard]] bool truncated() const { return truncated_; }

    /// Reads on the calling thread until one of the stops above (what `start` runs).
    void drain();

private:
    void keep(std::string_view chunk);
    // Keeps the last `tail_` bytes, starting on a whole UTF-8 character.
    void cut_to_tail();

    UniqueFd fd_;
    const std::atomic<std::uint64_t>& stop_at_;
    std::optional<std::size_t> tail_;
    std::string bytes_;
    bool truncated_ = false;
    std::thread thread_;
};

}  // namespace vantorel::process
