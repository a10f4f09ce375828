#pragma once

// Handing memory the process has freed back to the system, and scratch arrays that cost
// memory only where they are written.

#include <cstddef>

namespace vantorel::platform {

/// Returns the heap's free pages to the system, so a long-running process that drops a large
/// structure (a stored scan tree) shrinks again instead of keeping its peak. Costs a walk over
/// the allocator's free lists: call it after freeing much at once, not per allocation.
void release_free_memory();

/// Zero-filled pages of their own, straight from the system: a page costs memory only once it
/// is written to, whatever order the writes come in. Throws `std::bad_alloc` when the system
/// refuses.
[[nodiscard]] std::byte* allocate_pages(std::size_t bytes);
/// Gives back the whole pages inside [data, data + bytes) of such an allocation; they read as
/// zeros again afterwards.
void release_pages(std::byte* data, std::size_t bytes) noexcept;
/// Frees what `allocate_pages` gave, with the same size; null does nothing.
void free_pages(std::byte* data, std::size_t bytes) noexcept;

}  // namespace vantorel::platform
