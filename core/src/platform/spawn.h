#pragma once

// Starting another program: what it is given beyond its arguments and environment. The child
// leads a session of its own (so its own process group, with no controlling terminal), reads
// standard input from the null device, keeps no descriptor of the application's beyond the
// standard three, has default handling of the usual signals and an empty signal mask, and gets
// back the open-file limit the application was started with (platform/open_file_limit.h). The
// start is shared (spawn.cpp); closing the descriptors is each platform's own
// (spawn_<system>.cpp).

#include <sys/types.h>

#include <expected>

namespace vantorel::platform {

/// One program to start. Every pointer stays valid for the call.
struct ChildStart {
    /// The file to execute (a path).
    const char* executable = nullptr;
    /// Null-terminated arguments and environment.
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    /// Descriptors that become the child's standard output and error; -1 keeps the
    /// application's.
    int stdout_fd = -1;
    int stderr_fd = -1;
    /// The child's working folder; null keeps the application's.
    const char* working_dir = nullptr;
};

/// Starts `start` as described above. The child's id, or the error number of the failed start
/// (the program could not be executed, the working folder could not be entered, no process
/// could be made); a child that failed to start has been reaped.
[[nodiscard]] std::expected<pid_t, int> start_child(const ChildStart& start);

/// In a child between fork and exec (async-signal-safe only): closes every descriptor above
/// standard error except `keep`.
void close_descriptors_in_child(int keep) noexcept;

}  // namespace vantorel::platform
