#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/command.h"

namespace vantorel::app {

/// Where a command's work runs.
enum class Runs : std::uint8_t {
    Task,    // inside the command's own task
    Worker,  // on a blocking thread, without a job
    Job,     // through run_job; the command takes `jobId`
};

/// One row of the command table.
struct CommandRow {
    std::string_view name;
    Runs runs;
    void (*task)(Ctx);
};

/// The 42 commands the page may send.
[[nodiscard]] std::span<const CommandRow> command_table();

/// The row named exactly `name` (matched by length, then byte for byte), or null.
[[nodiscard]] const CommandRow* find_command(std::string_view name);

/// Starts the command task for `call` on the runtime and returns true, or returns false when
/// the name is not a command. Never waits and never replies itself.
bool invoke_handler(const std::shared_ptr<const AppState>& state, Call call);

/// The shell's rejection of a name that is not a command: "Command {} not found".
[[nodiscard]] std::string command_not_found_text(std::string_view name);

/// The answers that travel with the page's first document, so that its first view paints with
/// them instead of waiting for the calls: a JSON object of command name -> what that command,
/// called without arguments, answers now ("disk_usage"). A command that fails is left out.
[[nodiscard]] std::string first_answers_json();

}  // namespace vantorel::app
