#pragma once

// The running processes of this system: which programs run, and asking a program's runs to
// quit. Each platform has its own file (processes_<system>.cpp), chosen by the build.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::platform {

/// One running process.
struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    /// The real user id of the process.
    uid_t uid = 0;
    /// The absolute path of the program it executes; empty when it cannot be read (another
    /// user's process, a kernel thread).
    std::string executable;
};

/// Every process of the system the platform can list by itself, or nothing when it cannot
/// (the caller then asks the process-status tool).
[[nodiscard]] std::optional<std::vector<ProcessEntry>> list_processes();

/// `path` as this system's process list names it, without a trailing "/": resolved through
/// every link where the list gives resolved paths (Linux reads each program's path from /proc,
/// which always names the real file), as given elsewhere. A path that cannot be resolved (gone,
/// refused) is kept as given. Folders compared with the list's programs go through it first,
/// so that a folder reached through a linked home still holds the programs run from it.
[[nodiscard]] std::string listed_program_path(std::string_view path);

/// How an application is asked to quit on this system.
enum class QuitMethod : unsigned char {
    /// A quit event through the scripting tool, by bundle identifier.
    AppleEvent,
    /// SIGTERM to the main process of each run of the application's programs.
    Terminate,
};

/// The way of this system.
extern const QuitMethod kQuitMethod;

/// Sends SIGTERM to `pid`. Nothing on success, else the system's error number.
[[nodiscard]] std::optional<int> send_terminate(pid_t pid);

}  // namespace vantorel::platform
