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

/// The place `path` names (a bundle, a program's folder or file) as this system's process list
/// names the programs there, without a trailing "/": where the list gives resolved paths (Linux
/// reads each program's path from /proc, which always names the real file) the folders above
/// the place are resolved through their links, and its own last name is kept even when it is a
/// link; elsewhere it is taken as given. A path whose folders cannot be resolved (gone,
/// refused) is kept as given. Places compared with the list's programs go through it first, so
/// that a folder reached through a linked home still holds the programs run from it, while a
/// link at the place itself never stands for the programs run from its target.
[[nodiscard]] std::string listed_program_path(std::string_view path);

/// The place `path` names in the form the process list names the programs run through it,
/// without a trailing "/", for asking whether a program of the place runs (not which runs to
/// quit): where the list gives resolved paths, the whole path is resolved through its links,
/// its own last name too, so an Applications entry that links to a bundle elsewhere runs
/// whenever that bundle's program runs (the list cannot tell through which name it was
/// started); elsewhere it is taken as given. A path that cannot be resolved is kept as given.
[[nodiscard]] std::string running_program_path(std::string_view path);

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
