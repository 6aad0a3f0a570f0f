#pragma once

// The hottest loops of the charts are also built for the eight-lane vectors (AVX2) of most x86 processors:
// functions marked LAGWARDEN_WIDE_VECTORS, taken only where hasWideVectors() says the processor running has
// them. The rest of the program stays built for the baseline processor.
#if defined(__x86_64__) && defined(__GNUC__)
#define LAGWARDEN_WIDE_VECTORS __attribute__((target("avx2")))
#endif

#include <QtGlobal>

namespace lagwarden {

// The compiler's vectors of `lanes` lanes (2, 4 or 8), each operation working on every lane at once; on a
// processor with narrower vectors it takes a vector as several. (Typedefs: GCC drops a vector size that
// depends on a template parameter from an alias declaration.)
template <int lanes> struct Vectors {
    typedef float Floats __attribute__((vector_size(4 * lanes)));
    typedef qint32 Ints __attribute__((vector_size(4 * lanes)));
    typedef quint32 Words __attribute__((vector_size(4 * lanes)));
    typedef quint16 Halves __attribute__((vector_size(4 * lanes)));
    typedef double Doubles __attribute__((vector_size(8 * lanes)));
};

// True where the wide builds exist and the processor has the vectors (asked once), unless turned off.
bool hasWideVectors();
// Turns the wide builds off and on again, so that tests can compare their pixels with the narrow ones'.
void allowWideVectors(bool allowed);

} // namespace lagwarden
