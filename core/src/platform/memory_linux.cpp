#include <malloc.h>

#include "platform/memory.h"

namespace vantorel::platform {

void release_free_memory() {
    // glibc keeps freed chunks below its mmap threshold in the heap; trimming gives every
    // wholly free page of every arena back, not only the top of the main heap.
    ::malloc_trim(0);
}

}  // namespace vantorel::platform
