/*
 * Polls a condition every 5 milliseconds until it holds or a deadline passes, and uses this to
 * wait for a file to get past zero bytes.
 */
#include "support/wait.h"

#include <system_error>
#include <thread>

namespace vantorel::testing {

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds watchdog) {
    const auto deadline = std::chrono::steady_clock::now() + watchdog;
    for (;;) {
        // ready is checked before the deadline, so with a zero watchdog it is still checked once.
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool wait_for_file(const std::filesystem::path& path) {
    return wait_until([&] {
        std::error_code ec;
        // A missing file sets ec, so absence and emptiness both mean keep waiting.
        const auto size = std::filesystem::file_size(path, ec);
        return !ec && size > 0;
    });
}

}  // namespace vantorel::testing
