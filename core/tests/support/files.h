#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/progress.h"

namespace vantorel::testing {

/// The allocated size of `path` itself (512-byte blocks, not following a final link); 0 when
/// it cannot be read.
[[nodiscard]] std::uint64_t allocated_bytes(const std::filesystem::path& path);

/// What `du -sxB1` says of `path`: allocated bytes, one device, hard links once; 0 when du
/// cannot read it.
[[nodiscard]] std::uint64_t du_bytes(const std::filesystem::path& path);

/// The whole content of a file; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

/// Descriptors open in the process, leaving out the io_uring rings that threads keep for their
/// whole life once they read with one.
[[nodiscard]] std::size_t open_descriptors();

/// Runs `body` on a thread of its own while named pipes stand at `pipes`. Should it still run
/// after a long while, it waits on one of them (a blocking open or read): each pipe is then
/// opened for writing and closed again, over and over until the body returns, which lets any
/// waiting reader go. Gives true when that had to happen, so a test fails instead of hanging.
[[nodiscard]] bool stuck_on_pipes(const std::vector<std::filesystem::path>& pipes,
                                  const std::function<void()>& body);

/// Keeps every update it receives, from any thread. `on_report`, when set before the sink is
/// shared, sees each update first (to cancel at a chosen item, say).
class RecordingSink final : public ProgressSink {
public:
    void report(ProgressUpdate update) override;

    [[nodiscard]] std::size_t count();
    [[nodiscard]] std::vector<std::string> phases();
    /// The phases in the order they came, each once in a row: a throttled phase may send any
    /// number of updates, and the order is what a test can rely on.
    [[nodiscard]] std::vector<std::string> phase_order();

    std::mutex lock;  // guards `updates`
    std::vector<ProgressUpdate> updates;
    std::function<void(const ProgressUpdate&)> on_report;
};

}  // namespace vantorel::testing
