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
