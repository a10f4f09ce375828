#pragma once

// The desktop's opener: which program opens a link or a path with its default application, or
// shows an item in the file manager, and with which arguments. Each platform has its own file
// (opener_<system>.cpp), chosen by the build.
//
// Test seam: VANTOREL_TOOL_OPEN (the `Open` row of `kSystemTools`) replaces the opener
// program on every platform.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::platform {

/// What the opener is asked to do.
enum class OpenAction : std::uint8_t {
    /// Open a link (a web address, a mail address, a settings pane).
    Link,
    /// Open a file or folder with its default application.
    Path,
    /// Show an item in the file manager.
    Reveal,
};

/// One run of the opener: an absolute program and its arguments, never through a shell.
struct OpenerCall {
    std::string program;
    std::vector<std::string> args;
};

/// How long an opener is watched for its answer. One that exits within it has answered (0: the
/// item is shown or opened; anything else: it could not be). One still running when it ends is
/// showing the item through a program it waits for. xdg-open, on a desktop it does not know,
/// tries one program after another before it gives up: that can take more than ten seconds
/// when the browsers it tries cannot start.
inline constexpr std::uint64_t kOpenerWatchMs = 20'000;

/// The run that performs `action` on `target` (a link, or an absolute path).
[[nodiscard]] OpenerCall opener_call(OpenAction action, const std::string& target);

/// The run that opens the application named `app` ("open -a {app}"); nothing where the system
/// has no launcher of named applications. On Linux the program at /usr/bin/open is usually
/// the desktop's own opener, which knows no "-a": only a stand-in named by VANTOREL_TOOL_OPEN
/// is run there.
[[nodiscard]] std::optional<OpenerCall> application_call(const std::string& app);

}  // namespace vantorel::platform
