#pragma once

// What a started program is given beyond the portable spawn attributes: which descriptors it
// keeps and how it is set apart in a session of its own. Each platform has its own file
// (spawn_<system>.cpp), chosen by the build.

#include <spawn.h>

namespace vantorel::platform {

/// Adds to `actions` the closing of every descriptor above standard error, so descriptors the
/// application opened without close-on-exec stay out of the child. Nothing is added where the
/// system cannot do that at start.
void close_other_descriptors(posix_spawn_file_actions_t& actions);

/// Prepares `attr` so that the child leads a session of its own (and so its own process group,
/// with no controlling terminal), or, where the system cannot start a session, a process group
/// of its own. Returns the flag the caller adds to the attributes' flags.
[[nodiscard]] short own_session(posix_spawnattr_t& attr);

}  // namespace vantorel::platform
