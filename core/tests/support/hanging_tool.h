#pragma once

// A stand-in tool that never answers, for tests that stop a job while its tool runs: it marks
// that it has started (so the test waits on that, not on a clock), leaves a process of its own
// running beside it, and then waits for ten minutes.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vantorel::testing {

/// The script: starts `/bin/sleep 600` in the background, writes its own process id into
/// `marker`, then runs `/bin/sleep 600` itself. The runner starts each tool as the leader of
/// its own process group, so the id written is also the group's.
[[nodiscard]] std::string hanging_script(const std::filesystem::path& marker);

/// Waits for `marker` (written by `hanging_script`) and gives the id in it; -1 when the
/// watchdog ran out first.
[[nodiscard]] pid_t wait_for_hanging_tool(const std::filesystem::path& marker);

/// True when no process of the group `group` is running (a zombie waiting to be reaped by its
/// new parent counts as ended).
[[nodiscard]] bool process_group_ended(pid_t group);

/// Kills whatever of the group is left (a test that failed leaves nothing running).
void kill_process_group(pid_t group);

}  // namespace vantorel::testing
