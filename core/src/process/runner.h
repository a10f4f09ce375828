#pragma once

// The tool runner, the one place where the engine and the application start other programs.
// A program always gets fixed arguments (never a shell), standard input from the null device,
// no descriptor of the application's beyond the standard three, a session of its own, and the
// open-file limit the application was started with.
//
// Two ways to run one:
//   run_program / run_tool ...  waits for it: both output pipes are drained on two threads
//                               (each keeps at most kOutputCapBytes, the rest is read and
//                               dropped so the child never blocks) while the caller polls every
//                               15 ms; at the time limit the program's whole process group is
//                               killed. A run may also have no limit (a password prompt).
//   launch_program ...........  hands a program to the desktop (an opener): it is watched
//                               for a short while for an early failure, then left running
//                               and reaped in the background, so no caller waits for it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/progress.h"

namespace vantorel::process {

/// The most that is kept of one output stream: 16 MiB. What comes after is read and dropped.
inline constexpr std::size_t kOutputCapBytes = std::size_t{16} << 20;

/// What standard output is kept as.
enum class OutputForm : std::uint8_t {
    /// UTF-8 text, each invalid sequence replaced.
    Text,
    /// The bytes as written: for a tool that answers with a path, which must name the very
    /// folder it named even where that name is not UTF-8.
    Bytes,
};

/// The outcome of one completed run, whatever its exit status.
struct ToolOutput {
    /// What was written to standard output, as UTF-8 with invalid sequences replaced (as
    /// written with `OutputForm::Bytes`): all of it, or its first kOutputCapBytes bytes when
    /// `stdout_truncated`.
    std::string stdout_text;
    /// The same for standard error; with `RunOptions::stderr_tail_bytes`, at most its last
    /// that many bytes instead (beginning on a whole character).
    std::string stderr_text;
    /// The exit status (0 to 255) when the child exited normally; absent when a signal ended it.
    std::optional<std::int32_t> code;
    /// True when the child wrote more than kOutputCapBytes to standard output; the text then
    /// holds only the beginning (no marker is added to it).
    bool stdout_truncated = false;
    /// The same for standard error (the text then holds the beginning, or the end when only
    /// a tail was kept).
    bool stderr_truncated = false;

    /// True when the child exited normally with status 0.
    [[nodiscard]] bool success() const { return code == 0; }
    bool operator==(const ToolOutput&) const = default;
};

/// After the child has exited, how long the readers may still wait for the end of its output
/// (a background process it started may keep the pipes open). What arrived by then is kept.
inline constexpr std::uint64_t kDrainGraceMs = 500;
/// Interval between two status polls of the child.
inline constexpr std::uint64_t kPollIntervalMs = 15;

/// The environment a child starts with.
enum class ChildEnvironment : std::uint8_t {
    /// The application's, with PATH = the tool path and HOMEBREW_NO_AUTO_UPDATE,
    /// HOMEBREW_NO_ENV_HINTS and NO_COLOR = "1" set on top.
    ToolPath,
    /// The application's own, unchanged.
    Inherited,
};

/// How one waited-for run is set up, besides its program and arguments.
struct RunOptions {
    /// Whole seconds after which the child's process group is killed; nothing: no limit (for a
    /// program that may wait for the user, such as a password prompt).
    std::optional<std::uint64_t> timeout_seconds;
    /// The child's working folder; nothing: the application's.
    std::optional<std::string> working_dir;
    ChildEnvironment environment = ChildEnvironment::ToolPath;
    /// How messages name the program; nothing: the program as given.
    std::optional<std::string> display_name;
    /// Keep only the last this many bytes of standard error (for a program whose error text
    /// becomes a message: its end says what went wrong, and memory stays bounded however much
    /// it writes); nothing: the first kOutputCapBytes.
    std::optional<std::size_t> stderr_tail_bytes;
    OutputForm stdout_form = OutputForm::Text;
    /// The job's cancel flag, for a run that only reads (a listing, a version, a report):
    /// once it is set the child's whole process group is killed and reaped and the run fails
    /// "Cancelled". Never given for a program that changes something, which runs to its end.
    CancelFlag cancel;
};

/// Runs `program` (a path, or a name searched in the tool path) with `args` and waits for it,
/// in its own session with standard input from the null device and both outputs captured.
/// Errors: the program cannot be started -> `CommandError::from_io(program, errno)`; the time
/// limit is reached -> kind "io", "{program} took longer than {timeout}s" (the whole process
/// group is killed and the child reaped; output discarded); the cancel flag is set (before the
/// start or while it runs) -> kind "cancelled", "Cancelled", the group killed and reaped the
/// same way; the status query fails -> `from_io(program, errno)`.
[[nodiscard]] Result<ToolOutput> run_program(std::string_view program,
                                             const std::vector<std::string>& args,
                                             const RunOptions& options);

/// The error of a run stopped at its time limit: kind "io", "{display} took longer than
/// {timeout}s", `display` being how messages name the program.
[[nodiscard]] CommandError time_limit_error(std::string_view display,
                                            std::uint64_t timeout_seconds);

/// `run_program` with at most `timeout_seconds` whole seconds, the tool-path environment,
/// `working_dir` when given, and `cancel` (a job's flag, only for a run that changes nothing).
[[nodiscard]] Result<ToolOutput> run_tool(std::string_view program,
                                          const std::vector<std::string>& args,
                                          std::uint64_t timeout_seconds,
                                          std::optional<std::string_view> working_dir,
                                          const CancelFlag& cancel = {});

/// Resolves `name` with `find_tool` and runs it in the user's home folder ("/var/empty" when
/// there is none). Not found: kind "tool-missing", "{name} is not installed".
[[nodiscard]] Result<ToolOutput> run_named_tool(std::string_view name,
                                                const std::vector<std::string>& args,
                                                std::uint64_t timeout_seconds,
                                                const CancelFlag& cancel = {});

/// As `run_named_tool`, in the application's working folder.
[[nodiscard]] Result<ToolOutput> run_tool_by_name(std::string_view name,
                                                  const std::vector<std::string>& args,
                                                  std::uint64_t timeout_seconds,
                                                  const CancelFlag& cancel = {});

/// `run_named_tool`, and its standard output when it exited with status 0; any other outcome
/// is kind "io" with `tool_failure_text`. Errors of the run pass unchanged.
[[nodiscard]] Result<std::string> run_tool_checked(std::string_view name,
                                                   const std::vector<std::string>& args,
                                                   std::uint64_t timeout_seconds,
                                                   const CancelFlag& cancel = {},
                                                   OutputForm stdout_form = OutputForm::Text);

/// "{command} failed: {detail}" or "{command} failed": the command is the last component of
/// `name` followed by the arguments, joined by blanks; the detail is the first non-blank line of
/// standard error (else of standard output), trimmed.
[[nodiscard]] std::string tool_failure_text(std::string_view name,
                                            const std::vector<std::string>& args,
                                            const ToolOutput& output);

/// How long `launch_program` watches a started program for an early failure.
inline constexpr std::uint64_t kLaunchWatchMs = 2000;

/// What became of a launched program within the watch.
enum class LaunchState : std::uint8_t {
    /// Still running when the watch ended; it is reaped in the background when it ends.
    Running,
    /// Exited with status 0.
    Succeeded,
    /// Exited with another status, or was ended by a signal.
    Failed,
};

/// Starts `program` (an absolute path) with `args` in a session of its own, with the
/// application's own environment, standard input from the null device and the application's
/// standard output and error, and watches it for at most `watch_ms` milliseconds. The caller's
/// thread is held for the watch only, never for the program's whole run.
/// Errors: the program cannot be started -> `CommandError::from_io(context, errno)`, where
/// `context` is how messages name the program.
[[nodiscard]] Result<LaunchState> launch_program(std::string_view program,
                                                 const std::vector<std::string>& args,
                                                 std::string_view context,
                                                 std::uint64_t watch_ms = kLaunchWatchMs);

/// The programs of all running processes, one per process, duplicates kept: where the system
/// lists processes itself (platform/processes.h), the full path of each program it can read;
/// elsewhere the commands as `ps -axo comm=` prints them, trimmed, empty lines dropped, and an
/// empty list when ps cannot be run or `cancel` (a job's flag) is set while it runs.
[[nodiscard]] std::vector<std::string> running_executables(const CancelFlag& cancel = {});

}  // namespace vantorel::process
