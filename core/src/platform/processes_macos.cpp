#include <signal.h>

#include <cerrno>

#include "platform/processes.h"

namespace vantorel::platform {

const QuitMethod kQuitMethod = QuitMethod::AppleEvent;

// The process-status tool lists the programs here.
std::optional<std::vector<ProcessEntry>> list_processes() {
    return std::nullopt;
}

std::optional<int> send_terminate(pid_t pid) {
    if (::kill(pid, SIGTERM) == 0) return std::nullopt;
    return errno;
}

}  // namespace vantorel::platform
