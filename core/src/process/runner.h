#pragma once

// The tool runner: starts an external program with fixed arguments (never through a shell),
// the tool path as PATH and a quiet environment, drains both output pipes on two threads while
// the caller polls every 15 ms, and kills the program's whole process group at the time limit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantorel::process {

/// The outcome of one completed run, whatever its exit status.
struct ToolOutput {
    /// Everything written to standard output, as UTF-8 with invalid sequences replaced.
    std::string stdout_text;
    /// The same for standard error.
    std::string stderr_text;
    /// The exit status (0 to 255) when the child exited normally; absent when a signal ended it.
    std::optional<std::int32_t> code;

    /// True when the child exited normally with status 0.
    [[nodiscard]] bool success() const { return code == 0; }
    bool operator==(const ToolOutput&) const = default;
};

/// After the child has exited, how long the readers may still wait for the end of its output
/// (a background process it started may keep the pipes open). What arrived by then is kept.
inline constexpr std::uint64_t kDrainGraceMs = 500;
/// Interval between two status polls of the child.
inline constexpr std::uint64_t kPollIntervalMs = 15;

/// Runs `program` (a path, or a name searched in the tool path) with `args` and at most
/// `timeout_seconds` whole seconds. The child gets the application's environment with PATH =
/// the tool path and HOMEBREW_NO_AUTO_UPDATE, HOMEBREW_NO_ENV_HINTS and NO_COLOR = "1", standard
/// input from the null device, its own process group, and `working_dir` when given.
/// Errors: the program cannot be started -> `CommandError::from_io(program, errno)`; the time
/// limit is reached -> kind "io", "{program} took longer than {timeout}s" (the whole process
/// group is killed and the child reaped; output discarded); the status query fails ->
/// `from_io(program, errno)`.
[[nodiscard]] Result<ToolOutput> run_tool(std::string_view program,
                                          const std::vector<std::string>& args,
                                          std::uint64_t timeout_seconds,
                                          std::optional<std::string_view> working_dir);

/// Resolves `name` with `find_tool` and runs it in the user's home folder ("/var/empty" when
/// there is none). Not found: kind "tool-missing", "{name} is not installed".
[[nodiscard]] Result<ToolOutput> run_named_tool(std::string_view name,
                                                const std::vector<std::string>& args,
                                                std::uint64_t timeout_seconds);

/// As `run_named_tool`, in the application's working folder.
[[nodiscard]] Result<ToolOutput> run_tool_by_name(std::string_view name,
                                                  const std::vector<std::string>& args,
                                                  std::uint64_t timeout_seconds);

/// `run_named_tool`, and its standard output when it exited with status 0; any other outcome
/// is kind "io" with `tool_failure_text`. Errors of the run pass unchanged.
[[nodiscard]] Result<std::string> run_tool_checked(std::string_view name,
                                                   const std::vector<std::string>& args,
                                                   std::uint64_t timeout_seconds);

/// "{command} failed: {detail}" or "{command} failed": the command is the last component of
/// `name` followed by the arguments, joined by blanks; the detail is the first non-blank line of
/// standard error (else of standard output), trimmed.
[[nodiscard]] std::string tool_failure_text(std::string_view name,
                                            const std::vector<std::string>& args,
                                            const ToolOutput& output);

/// The commands of all running processes as `ps -axo comm=` prints them, one per process,
/// trimmed, empty lines dropped, duplicates kept. An empty list when ps cannot be run.
[[nodiscard]] std::vector<std::string> running_executables();

}  // namespace vantorel::process
