#pragma once

// Stopping a job while its stand-in tool hangs (support/hanging_tool.h): the job is started,
// cancelled once the tool has marked its start, and its reply and the tool's fate are given.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/fake_port.h"
#include "support/hanging_tool.h"
#include "support/wait.h"

namespace vantorel::testing {

struct StoppedJob {
    /// False when the tool never started (the reply is then the job's own, uncancelled).
    bool tool_started = false;
    app::Reply reply;
    /// Nothing of the tool's process group runs any more.
    bool tool_ended = false;
};

/// Sends `command` with `args` (its "jobId" included), waits for the stand-in to write
/// `marker`, sends `job_cancel` for the job and waits for the job's reply.
inline StoppedJob stop_when_tool_started(AppHarness& app, std::string command,
                                         const nlohmann::json& args,
                                         const std::filesystem::path& marker) {
    StoppedJob stopped;
    const std::uint64_t id = app.send(std::move(command), args);
    const pid_t group = wait_for_hanging_tool(marker);
    stopped.tool_started = group > 0;
    if (stopped.tool_started) (void)app.call("job_cancel", {{"jobId", args.at("jobId")}});
    stopped.reply = app.port->wait_reply(id);
    if (stopped.tool_started) {
        stopped.tool_ended = wait_until([&] { return process_group_ended(group); });
        kill_process_group(group);
    }
    return stopped;
}

}  // namespace vantorel::testing
