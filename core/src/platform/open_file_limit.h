#pragma once

// The process's open-file limit. A desktop session gives a program a soft limit far below what
// it allows, and the folder walks keep their descriptors within half the soft limit, so the
// program raises it at start; the programs it starts are given back the limit it was started
// with, since some of them (a shell, a package manager) take a large limit to mean many
// descriptors to close or to keep open. Each platform has its own file
// (open_file_limit_<system>.cpp) for how far a process may raise the limit.

#include <sys/resource.h>

#include <optional>

namespace vantorel::platform {

/// Raises the soft open-file limit as far as this system lets one process go: to the hard
/// limit, or to `most_open_files` of it where the hard limit is more than the system accepts
/// (macOS refuses an unlimited soft limit). The soft limit seen at the first raise is kept for
/// `started_open_file_limit`. False when the limit cannot be read or set.
bool raise_open_file_limit();

/// The soft open-file limit the program had before it first raised it; nothing when it has not
/// raised it. The programs it starts are given this one.
[[nodiscard]] std::optional<rlim_t> started_open_file_limit();

/// The highest soft open-file limit this system lets a process set, for the hard limit `hard`.
[[nodiscard]] rlim_t most_open_files(rlim_t hard);

}  // namespace vantorel::platform
