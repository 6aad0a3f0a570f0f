#include "core/text_sink.h"

namespace lagwarden {

ChunkedText::ChunkedText(const TextSink &sink)
    : _sink(sink)
{
    // A chunk goes on once it is full, and a piece that would fill one goes on by itself: no more is ever
    // gathered than twice a chunk.
    _chunk.reserve(2 * chunkBytes);
}

void ChunkedText::flush()
{
    if (_chunk.isEmpty())
        return;
    _sink(_chunk);
    // resize keeps the allocation; clear would give it back and the next chunk would allocate again.
    _chunk.resize(0);
}

} // namespace lagwarden
