#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "lib/args.h"
#include "lib/port.h"

namespace vantorel::scanner {
class SpaceStore;
}

namespace vantorel::app {

class JobRegistry;
class Runtime;

/// One call from the page, as the shell delivers it.
struct Call {
    std::uint64_t id = 0;
    /// The command name, compared byte for byte.
    std::string name;
    /// The arguments (a JSON object with camelCase keys), parsed once where the message
    /// arrived: `parse_args`, `parse_call_message` or `bytes_payload_args`. Null: none.
    std::shared_ptr<const ParsedArgs> args;
};

/// The shared state of the run, created empty at start-up and held for the whole run.
struct AppState {
    std::shared_ptr<Port> port;
    /// Where icons are drawn; null when the run has no main loop (hand-overs then fail).
    std::shared_ptr<MainThread> main_thread;
    std::shared_ptr<JobRegistry> jobs;
    std::shared_ptr<scanner::SpaceStore> spaces;
    /// Where command tasks and job work run; the process-wide runtime unless a test brings its own.
    Runtime* runtime = nullptr;
};

/// What one command task holds: the run's state, its call and its arguments. The reply is
/// sent once; later attempts are ignored.
class CommandContext {
public:
    CommandContext(std::shared_ptr<const AppState> state, Call call);

    [[nodiscard]] const AppState& state() const { return *state_; }
    [[nodiscard]] const Args& args() const { return args_; }
    [[nodiscard]] const std::string& name() const { return call_.name; }
    [[nodiscard]] Runtime& runtime() const;

    /// Success with the result as compact JSON text ("null" for an empty result).
    void reply_ok(std::string json_text);
    void reply_null() { reply_ok("null"); }
    /// The command's own failure, as the {kind, message} object.
    void reply_error(const CommandError& error);
    /// A missing or ill-typed argument, as a JSON string.
    void reply_arg_error(const ArgError& error);
    /// A failure worded by the runtime or the shell, as a JSON string.
    void reply_text(std::string_view text);

private:
    void send(Reply reply);

    std::shared_ptr<const AppState> state_;
    Call call_;
    Args args_;
    std::atomic<bool> replied_{false};
};

using Ctx = std::shared_ptr<CommandContext>;

}  // namespace vantorel::app

// Decodes one argument, or replies its error and ends the command task.
#define ARG(ctx, expr)                                   \
    __extension__({                                      \
        auto&& arg_result_ = (expr);                     \
        if (!arg_result_) {                              \
            (ctx)->reply_arg_error(arg_result_.error()); \
            return;                                      \
        }                                                \
        *std::move(arg_result_);                         \
    })
