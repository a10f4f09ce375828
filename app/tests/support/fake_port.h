#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jobs/jobs.h"
#include "lib/command.h"
#include "lib/port.h"
#include "lib/router.h"
#include "lib/runtime.h"
#include "scanner/space_store.h"
#include "support/wait.h"

namespace vantorel::testing {

/// Records every reply and event, and lets a test wait for a call's reply.
class FakePort final : public app::Port {
public:
    struct Event {
        std::string name;
        std::string payload;
    };

    void reply(std::uint64_t call_id, app::Reply reply) override {
        std::lock_guard lock(mutex_);
        replies_.emplace_back(call_id, std::move(reply));
        changed_.notify_all();
    }
    void emit(std::string_view event, std::string payload_json) override {
        Event sent{std::string(event), std::move(payload_json)};
        if (on_event) on_event(sent);
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(sent));
    }

    /// When set before any call, sees every event first, on the thread that emits it (to
    /// cancel a job at a chosen phase, say).
    std::function<void(const Event&)> on_event;

    /// The one reply to `call_id`, waiting up to the watchdog; fails the test if none came.
    app::Reply wait_reply(std::uint64_t call_id, std::chrono::milliseconds watchdog = kWatchdog) {
        std::unique_lock lock(mutex_);
        const bool got = changed_.wait_for(lock, watchdog, [&] {
            for (const auto& [id, _] : replies_)
                if (id == call_id) return true;
            return false;
        });
        if (!got) return {false, "\"no reply\""};
        for (const auto& [id, r] : replies_)
            if (id == call_id) return r;
        return {};
    }
    /// The calls replied to so far, in the order the replies came.
    std::vector<std::uint64_t> reply_order() {
        std::lock_guard lock(mutex_);
        std::vector<std::uint64_t> ids;
        for (const auto& [id, _] : replies_) ids.push_back(id);
        return ids;
    }
    std::size_t reply_count(std::uint64_t call_id) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& [id, _] : replies_) n += id == call_id;
        return n;
    }
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    // Guards the two lists.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::uint64_t, app::Reply>> replies_;
    std::vector<Event> events_;
};

/// A main thread that runs posted work at once on the posting thread, or, while held, keeps
/// it until `release`. `refuse` makes hand-overs fail with that text.
class FakeMainThread final : public app::MainThread {
public:
    std::expected<void, std::string> post(std::function<void()> work) override {
        std::unique_lock lock(mutex_);
        if (refuse) return std::unexpected(*refuse);
        ++posted_;
        if (held_) {
            kept_.push_back(std::move(work));
            return {};
        }
        lock.unlock();
        work();
        return {};
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    /// Runs the kept work in order (or, with `run` false, drops it unrun) and stops holding.
    void release(bool run = true) {
        std::vector<std::function<void()>> kept;
        {
            std::lock_guard lock(mutex_);
            held_ = false;
            kept.swap(kept_);
        }
        if (run)
            for (auto& work : kept) work();
    }
    std::size_t posted() {
        std::lock_guard lock(mutex_);
        return posted_;
    }

    std::optional<std::string> refuse;

private:
    // Guards the hold flag, the kept work and the count.
    std::mutex mutex_;
    bool held_ = false;
    std::vector<std::function<void()>> kept_;
    std::size_t posted_ = 0;
};

/// An application state of its own (port, job table, scans, runtime) for one test, and a way
/// to send calls through the router as the page would.
class AppHarness {
public:
    AppHarness() : runtime_(std::make_unique<app::Runtime>(4)) {
        auto state = std::make_shared<app::AppState>();
        port = std::make_shared<FakePort>();
        main_thread = std::make_shared<FakeMainThread>();
        state->port = port;
        state->main_thread = main_thread;
        state->jobs = std::make_shared<app::JobRegistry>();
        state->spaces = std::make_shared<scanner::SpaceStore>();
        state->runtime = runtime_.get();
        state_ = state;
    }
    ~AppHarness() { runtime_->wait_idle(); }

    /// Sends a call; returns its id, or 0 when the router did not handle the name.
    std::uint64_t send(std::string name, const nlohmann::json& args) {
        return send_text(std::move(name), args.dump());
    }
    std::uint64_t send_text(std::string name, std::string_view args_json, bool bytes = false) {
        const std::uint64_t id = ++next_id_;
        app::Call call{id, std::move(name),
                       bytes ? app::bytes_payload_args() : app::parse_args(args_json)};
        return app::invoke_handler(state_, std::move(call)) ? id : 0;
    }
    /// Sends and waits for the reply.
    app::Reply call(std::string name, const nlohmann::json& args) {
        const auto id = send(std::move(name), args);
        if (id == 0) return {false, "\"not handled\""};
        return port->wait_reply(id);
    }
    void wait_idle() { runtime_->wait_idle(); }

    [[nodiscard]] const app::AppState& state() const { return *state_; }
    [[nodiscard]] const std::shared_ptr<const app::AppState>& shared_state() const {
        return state_;
    }

    std::shared_ptr<FakePort> port;
    std::shared_ptr<FakeMainThread> main_thread;

private:
    std::unique_ptr<app::Runtime> runtime_;
    std::shared_ptr<const app::AppState> state_;
    std::uint64_t next_id_ = 0;
};

/// The member names of a reply object, in the order written.
inline std::vector<std::string> keys(const nlohmann::ordered_json& object) {
    std::vector<std::string> names;
    for (const auto& [name, _] : object.items()) names.push_back(name);
    return names;
}

/// The phases `job` went through, as its progress events on `app`'s port named them, each
/// once in a row.
inline std::vector<std::string> phases_of(AppHarness& app, const std::string& job) {
    std::vector<std::string> phases;
    for (const auto& event : app.port->events()) {
        const nlohmann::json payload = nlohmann::json::parse(event.payload);
        if (event.name != "job-progress" || payload["jobId"] != job) continue;
        if (phases.empty() || phases.back() != payload["phase"]) phases.push_back(payload["phase"]);
    }
    return phases;
}

}  // namespace vantorel::testing
