#pragma once

// Stopping a job while its stand-in tools hang (support/hanging_tool.h): the job is started,
// cancelled once every tool has marked its start, and its reply and the tools' fate are given.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_port.h"
#include "support/hanging_tool.h"
#include "support/wait.h"

namespace vantorel::testing {

struct StoppedJob {
    /// False when a tool never started (the reply is then the job's own, uncancelled).
    bool tools_started = false;
    app::Reply reply;
    /// Nothing of any marked tool's process group runs any more.
    bool tools_ended = false;
};

/// Sends `command` with `args` (its "jobId" included), waits for a start in every one of
/// `markers`, sends `job_cancel` for the job and waits for the job's reply, at most
/// `watchdog` (for tools whose own limit is above the usual watchdog, one below that limit:
/// a stop that waited for the limit then fails instead of passing late).
inline StoppedJob stop_when_tools_started(AppHarness& app, std::string command,
                                          const nlohmann::json& args,
                                          const std::vector<std::filesystem::path>& markers,
                                          std::chrono::milliseconds watchdog = kWatchdog) {
    StoppedJob stopped;
    const std::uint64_t id = app.send(std::move(command), args);
    stopped.tools_started = true;
    for (const auto& marker : markers)
        stopped.tools_started = stopped.tools_started && wait_for_hanging_tool(marker) > 0;
    if (stopped.tools_started) (void)app.call("job_cancel", {{"jobId", args.at("jobId")}});
    stopped.reply = app.port->wait_reply(id, watchdog);
    std::vector<pid_t> groups;
    for (const auto& marker : markers)
        for (const MarkedRun& run : marked_runs(marker)) groups.push_back(run.group);
    stopped.tools_ended = wait_until([&] {
        for (const pid_t group : groups)
            if (!process_group_ended(group)) return false;
        return true;
    });
    for (const pid_t group : groups) kill_process_group(group);
    return stopped;
}

}  // namespace vantorel::testing
