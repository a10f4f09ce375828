#pragma once

#include <string>

#include "base/error.h"
#include "lib/command.h"

namespace vantorel::app::commands {

/// The reply of a command whose area this build does not have yet.
[[nodiscard]] CommandError not_available(std::string_view command);

/// Runs a job whose work is only `not_available`, so the job is registered and finished like
/// any other.
void unavailable_job(const Ctx& ctx, std::string job_id);

/// Runs `not_available` on a blocking thread, as the command's work would.
void unavailable_worker(const Ctx& ctx);

}  // namespace vantorel::app::commands
