#include "core/freed_memory.h"

#include <malloc.h>

namespace lagwarden {

void releaseFreedMemory()
{
    // Also gives back the free pages inside the heap, not only those at its end.
    ::malloc_trim(0);
}

} // namespace lagwarden
