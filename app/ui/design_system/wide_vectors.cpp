#include "ui/design_system/wide_vectors.h"

#include <atomic>

namespace lagwarden {

namespace {

std::atomic<bool> wideAllowed { true };

} // namespace

bool hasWideVectors()
{
#ifdef LAGWARDEN_WIDE_VECTORS
    // __builtin_cpu_supports also checks that the system saves the wide registers.
    static const bool has = __builtin_cpu_supports("avx2");
    return has && wideAllowed.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

void allowWideVectors(bool allowed)
{
    wideAllowed.store(allowed, std::memory_order_relaxed);
}

} // namespace lagwarden
