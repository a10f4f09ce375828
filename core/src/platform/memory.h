#pragma once

// Handing memory the process has freed back to the system.

namespace vantorel::platform {

/// Returns the heap's free pages to the system, so a long-running process that drops a large
/// structure (a stored scan tree) shrinks again instead of keeping its peak. Costs a walk over
/// the allocator's free lists: call it after freeing much at once, not per allocation.
void release_free_memory();

}  // namespace vantorel::platform
