/*
 * Holds one call's state and lets only one reply through. Every reply method formats its payload
 * and goes through `send`, whose atomic flag passes only the first attempt to the port, from
 * whichever thread. `runtime()` falls back to the process-wide runtime when the state carries
 * none.
 */
#include "lib/command.h"

#include "lib/runtime.h"
#include "lib/wire.h"

namespace vantorel::app {

CommandContext::CommandContext(std::shared_ptr<const AppState> state, Call call)
    : state_(std::move(state)), call_(std::move(call)), args_(call_.name, call_.args) {}

Runtime& CommandContext::runtime() const {
    return state_->runtime ? *state_->runtime : shared_runtime();
}

void CommandContext::send(Reply reply) {
    // `exchange` returns the old value, so among concurrent callers exactly one sees false and
    // replies.
    if (replied_.exchange(true)) return;
    state_->port->reply(call_.id, std::move(reply));
}

void CommandContext::reply_ok(std::string json_text) {
    send({true, std::move(json_text)});
}

void CommandContext::reply_error(const CommandError& error) {
    send({false, command_error_json(error)});
}

void CommandContext::reply_arg_error(const ArgError& error) {
    reply_text(error.text);
}

void CommandContext::reply_text(std::string_view text) {
    send({false, json_string(text)});
}

}  // namespace vantorel::app
