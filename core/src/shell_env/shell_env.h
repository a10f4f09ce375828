#pragma once

// Capturing the PATH that the user's login shell builds, once per launch, for the tool path
// (shell_env/tool_path.h). The shell is run through the tool runner.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::shell_env {

/// Printed by the login shell before and after its PATH.
inline constexpr std::string_view kPathMarker = "__VANTOREL_PATH__";
/// Time limit of each of the two login-shell runs, in seconds.
inline constexpr std::uint64_t kCaptureTimeoutSeconds = 4;

/// The command text given to the login shell with "-c": prints PATH between two markers.
[[nodiscard]] std::string capture_command();

/// Runs the login shell (`platform::login_shell`) twice, "-l -c" then "-i -l -c", each limited
/// to 4 s, and publishes the entries in the process-wide cell (also when empty). Reports
/// nothing; called once per launch on a detached thread.
void capture_shell_path();

/// The capture itself: runs `shell` both ways with the given limit and returns the entries in
/// first-seen order. Runs that fail, time out or print no markers contribute nothing.
[[nodiscard]] std::vector<std::string> capture_login_path(std::string_view shell,
                                                          std::uint64_t timeout_seconds);

/// Appends to `entries` the folders of the PATH printed between the first two markers of
/// `output`, skipping those already present (by `same_path`). Empty and relative entries
/// ("", ".", "bin") are dropped: they would let a file in the working folder pass for a tool.
/// Output without two markers adds nothing.
void append_marked_path(std::string_view output, std::vector<std::string>& entries);

}  // namespace vantorel::shell_env
