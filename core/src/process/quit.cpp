#include "process/quit.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace vantorel::process {

Result<void> terminate_program_runs(std::string_view folder) {
    // The folder in the form the process list names its programs (a linked home resolved).
    const std::string prefix = platform::listed_program_path(folder) + "/";
    return terminate_matching_runs(
        [&prefix](std::string_view executable) { return executable.starts_with(prefix); });
}

Result<void> terminate_matching_runs(
    const std::function<bool(std::string_view executable)>& matches) {
    auto processes = platform::list_processes();
    if (!processes) return ok();
    const uid_t me = ::getuid();
    auto inside = [&matches](const platform::ProcessEntry& each) {
        return !each.executable.empty() && matches(each.executable);
    };
    for (const platform::ProcessEntry& each : *processes) {
        // Another user's processes are never signalled, even where this user might.
        if (each.uid != me || !inside(each)) continue;
        const bool child_of_run = std::any_of(processes->begin(), processes->end(),
                                              [&](const platform::ProcessEntry& other) {
                                                  return other.pid == each.parent && inside(other);
                                              });
        if (child_of_run) continue;
        if (auto error = platform::send_terminate(each.pid)) {
            // A process that ended since the listing needs no signal any more.
            if (*error == ESRCH) continue;
            return std::unexpected(CommandError::from_io(each.executable, *error));
        }
    }
    return ok();
}

}  // namespace vantorel::process
