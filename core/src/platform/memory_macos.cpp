#include <malloc/malloc.h>

#include "platform/memory.h"

namespace vantorel::platform {

void release_free_memory() {
    // The default zone gives free pages back under pressure; ask it to do so now.
    ::malloc_zone_pressure_relief(nullptr, 0);
}

}  // namespace vantorel::platform
