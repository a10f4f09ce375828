#include <malloc.h>

#include "platform/memory.h"

// Under a sanitizer that brings its own allocator, the C library's is never set up: malloc_trim
// would set it up on first use, which is not safe from several threads at once, and it would
// have nothing of the sanitizer's to give back anyway.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_HWADDRESS__)
#define VANTOREL_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer) || __has_feature(hwaddress_sanitizer)
#define VANTOREL_OWN_ALLOCATOR 1
#endif
#endif

namespace vantorel::platform {

void release_free_memory() {
#ifndef VANTOREL_OWN_ALLOCATOR
    // glibc keeps freed chunks below its mmap threshold in the heap; trimming gives every
    // wholly free page of every arena back, not only the top of the main heap.
    ::malloc_trim(0);
#endif
}

}  // namespace vantorel::platform
