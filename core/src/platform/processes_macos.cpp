#include <signal.h>

#include <cerrno>

#include "platform/processes.h"

namespace vantorel::platform {

const QuitMethod kQuitMethod = QuitMethod::AppleEvent;

// The process-status tool lists the programs here.
std::optional<std::vector<ProcessEntry>> list_processes() {
    return std::nullopt;
}

// ps names each program by the path it was started with: the folder is compared as given.
std::string listed_program_path(std::string_view path) {
    std::string given(path);
    while (given.size() > 1 && given.ends_with('/')) given.pop_back();
    return given;
}

// ps names each program by the path it was started with: one run through a linked entry
// shows the entry's own path.
std::string running_program_path(std::string_view path) {
    return listed_program_path(path);
}

std::optional<int> send_terminate(pid_t pid) {
    if (::kill(pid, SIGTERM) == 0) return std::nullopt;
    return errno;
}

}  // namespace vantorel::platform
