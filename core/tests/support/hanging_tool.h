#pragma once

// A stand-in tool that never answers, for tests that stop a job while its tool runs: it marks
// that it has started (so the test waits on that, not on a clock), leaves a process of its own
// running beside it, and then waits for ten minutes.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantorel::testing {

/// The script: starts `/bin/sleep 600` in the background, adds a line to `marker` with its own
/// process id and its arguments, then runs `/bin/sleep 600` itself. The runner starts each
/// tool as the leader of its own process group, so the id written is also the group's.
[[nodiscard]] std::string hanging_script(const std::filesystem::path& marker);

/// One start of the script, as its line in the marker says.
struct MarkedRun {
    pid_t group = -1;
    /// The arguments, joined by blanks.
    std::string args;
};

/// Every start marked so far, in order.
[[nodiscard]] std::vector<MarkedRun> marked_runs(const std::filesystem::path& marker);

/// Waits for the first start marked in `marker` and gives its id; -1 when the watchdog ran
/// out first.
[[nodiscard]] pid_t wait_for_hanging_tool(const std::filesystem::path& marker);

/// True when no process of the group `group` is running (a zombie waiting to be reaped by its
/// new parent counts as ended).
[[nodiscard]] bool process_group_ended(pid_t group);

/// Kills whatever of the group is left (a test that failed leaves nothing running).
void kill_process_group(pid_t group);

}  // namespace vantorel::testing
