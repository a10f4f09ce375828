#pragma once

// The parts of start-up that need no window system: the threads that start-up creates, the
// texts with which start-up stops, and the stop itself (exit status 101).

#include <pthread.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vantorel::app {

/// Exit status of every start-up failure.
inline constexpr int kStartupFailureStatus = 101;
/// Stack of the PATH thread: the default size of a spawned thread.
inline constexpr std::size_t kPathThreadStack = 2u * 1024 * 1024;
/// Stack of the thread that builds the application context.
inline constexpr std::size_t kContextThreadStack = 8u * 1024 * 1024;

/// Stack of the threads that run commands and jobs: 8 MiB, set explicitly so that no platform
/// default decides (macOS gives secondary threads 512 KiB). The walks a job runs keep their
/// descent on stacks of their own, so what such a thread needs is bounded; this is room for the
/// rest, instrumented builds' larger frames included.
inline constexpr std::size_t kJobThreadStack = 8u * 1024 * 1024;

/// Starts `body` on a new thread with `stack` bytes of stack, detached or to be joined. Error:
/// the system's error number.
[[nodiscard]] std::expected<pthread_t, int> start_thread(std::size_t stack,
                                                         std::function<void()> body, bool detached);

/// Starts `body` on a new, unnamed, detached thread with a 2 MiB stack and does not wait for
/// it. Error: "failed to spawn thread: {system error}".
[[nodiscard]] std::expected<void, std::string> spawn_detached_thread(std::function<void()> body);

/// Runs `body` on a new thread with an 8 MiB stack and waits for it. Errors: "unable to create
/// thread with 8MiB stack: {system error}", "failed to join thread: {system error}".
[[nodiscard]] std::expected<void, std::string> run_on_large_stack(std::function<void()> body);

/// "error while running Vantorel: {description}".
[[nodiscard]] std::string build_app_failure_text(std::string_view description);

/// "Failed to setup app: error encountered during setup hook: {error}".
[[nodiscard]] std::string setup_failure_text(std::string_view error);

/// "failed to build the application context: {error}".
[[nodiscard]] std::string context_failure_text(std::string_view error);

/// Writes `message` and a newline to standard error and ends the process with status 101,
/// without running exit handlers (threads started so far may still be running).
[[noreturn]] void stop_startup(std::string_view message);

}  // namespace vantorel::app
