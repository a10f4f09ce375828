#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vantorel::app {

/// One reply to a call. `ok` carries the result as compact JSON text; otherwise `json` is the
/// error value as JSON text (a {kind, message} object, or a string worded by the shell).
struct Reply {
    bool ok = true;
    std::string json;
};

/// The page, as the router, the jobs and the commands see it. The GTK shell, the loopback test
/// host and the tests' fake each implement it. Both operations may be called from any thread.
class Port {
public:
    virtual ~Port() = default;
    /// Settles the page's call `call_id`. Called exactly once per handled call.
    virtual void reply(std::uint64_t call_id, Reply reply) = 0;
    /// Sends `event` with its JSON payload to every listener of the page.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
};

/// The thread that runs the window, for work that must happen there (drawing application
/// icons). The GTK shell posts to its main loop; the loopback test host runs posted work in
/// order on a thread of its own standing for the loop; tests use a fake that can hold it.
class MainThread {
public:
    virtual ~MainThread() = default;
    /// Hands `work` over to run once on the main thread, after the work posted before it;
    /// returns at once. An error is the framework's own text, and `work` then never runs.
    /// Work dropped unrun (the loop ends first) is destroyed without being called. Any thread.
    virtual std::expected<void, std::string> post(std::function<void()> work) = 0;
};

}  // namespace vantorel::app
