#include <malloc.h>

#include <mutex>

#include "platform/memory.h"

namespace vantorel::platform {

void release_free_memory() {
    // glibc keeps freed chunks below its mmap threshold in the heap; trimming gives every
    // wholly free page of every arena back, not only the top of the main heap.
    ::malloc_trim(0);
}

void return_freed_memory_promptly() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Setting either limit also stops the allocator from moving them.
        constexpr int kLargeBlock = 128 * 1024;
        ::mallopt(M_MMAP_THRESHOLD, kLargeBlock);
        ::mallopt(M_TRIM_THRESHOLD, kLargeBlock);
    });
}

}  // namespace vantorel::platform
