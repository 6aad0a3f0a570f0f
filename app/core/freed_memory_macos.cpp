#include "core/freed_memory.h"

#include <malloc/malloc.h>

namespace lagwarden {

void releaseFreedMemory()
{
    // Every zone, as much as it can give.
    ::malloc_zone_pressure_relief(nullptr, 0);
}

} // namespace lagwarden
