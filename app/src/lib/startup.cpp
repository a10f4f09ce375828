/*
 * Starts pthread threads with a chosen stack size and detach state, and words and performs the
 * stops of start-up. start_thread moves the body to the heap and hands it to the new thread. There
 * thread_entry takes ownership and frees it when the body returns. spawn_detached_thread and
 * run_on_large_stack call start_thread with fixed stack sizes and turn its error numbers into
 * texts. stop_startup writes its message to standard error and ends the process.
 */
#include "lib/startup.h"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/error.h"
#include "lib/config.h"

namespace vantorel::app {
namespace {

void* thread_entry(void* raw) {
    // The unique_ptr takes over the heap copy made by start_thread, and frees it once the body
    // returns.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
    (*body)();
    return nullptr;
}

}  // namespace

std::expected<pthread_t, int> start_thread(std::size_t stack, std::function<void()> body,
                                           bool detached) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(rc);
    int rc = pthread_attr_setstacksize(&attr, stack);
    if (rc == 0 && detached) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The body is copied to the heap because the new thread can outlive this call. Ownership
    // passes only when pthread_create succeeds; otherwise the copy is deleted just below.
    auto* owned = new std::function<void()>(std::move(body));
    pthread_t thread{};
    // When setting the stack size or the detach state fails, no thread is created, but the
    // attributes are still destroyed.
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_entry, owned);
    if (rc != 0) delete owned;
    // Destroying the attributes here does not affect a created thread, because they are read only
    // at creation.
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::unexpected(rc);
    return thread;
}

std::expected<void, std::string> spawn_detached_thread(std::function<void()> body) {
    if (auto started = start_thread(kPathThreadStack, std::move(body), true); !started)
        return std::unexpected(
            fmt::format("failed to spawn thread: {}", os_error_text(started.error())));
    return {};
}

std::expected<void, std::string> run_on_large_stack(std::function<void()> body) {
    const auto started = start_thread(kContextThreadStack, std::move(body), false);
    if (!started)
        return std::unexpected(fmt::format("unable to create thread with 8MiB stack: {}",
                                           os_error_text(started.error())));
    // The joined thread has ended, so the body has returned before success is reported.
    if (int rc = pthread_join(*started, nullptr); rc != 0)
        return std::unexpected(fmt::format("failed to join thread: {}", os_error_text(rc)));
    return {};
}

std::string build_app_failure_text(std::string_view description) {
    return fmt::format("error while running {}: {}", kProductName, description);
}

std::string setup_failure_text(std::string_view error) {
    return fmt::format("Failed to setup app: error encountered during setup hook: {}", error);
}

std::string context_failure_text(std::string_view error) {
    return fmt::format("failed to build the application context: {}", error);
}

void stop_startup(std::string_view message) {
    // The message is written and flushed before exiting, because _Exit skips exit handlers and
    // does not flush stdio buffers.
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::_Exit(kStartupFailureStatus);
}

}  // namespace vantorel::app
