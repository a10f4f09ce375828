#pragma once

// Asking running programs to quit where the system has no quit event for applications:
// SIGTERM to the main process of each run.

#include <functional>
#include <string_view>

#include "base/error.h"

namespace vantorel::process {

/// Sends SIGTERM to the main process of each run of a program that lies under `folder` (by
/// bytes, once `folder` is in the form the process list names programs by:
/// `platform::listed_program_path`), this user's processes only. A run's main process is one whose
/// parent does not run a program under `folder` itself. Nothing to signal is success.
/// Errors: a signal that fails -> `CommandError::from_io(program, errno)`.
[[nodiscard]] Result<void> terminate_program_runs(std::string_view folder);

/// As above for the runs of the programs whose executable path `matches` accepts: the main
/// process of a run is a match whose parent is not one.
[[nodiscard]] Result<void> terminate_matching_runs(
    const std::function<bool(std::string_view executable)>& matches);

}  // namespace vantorel::process
