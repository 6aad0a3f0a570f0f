#pragma once

#include <functional>

#include <QByteArray>
#include <QByteArrayView>

namespace lagwarden {

// Takes a text piece by piece, so that whoever makes it never holds all of it: a file being written, a count
// of bytes. A sink may throw (a piece that could not be written) to stop whoever is making the text.
using TextSink = std::function<void(QByteArrayView)>;

// Gathers many small pieces and hands them to a sink a chunk at a time, so that the sink's work (a system
// call, say) is done per chunk, not per piece. What is still gathered goes on at flush(), never in the
// destructor: a sink that throws must not throw from there.
class ChunkedText {
public:
    static constexpr qsizetype chunkBytes = 64 * 1024;

    explicit ChunkedText(const TextSink &sink);

    void append(QByteArrayView piece)
    {
        if (piece.size() >= chunkBytes) {
            // A long piece goes on as it is: gathering it would only copy it into a buffer as long.
            flush();
            _sink(piece);
            return;
        }
        _chunk.append(piece);
        if (_chunk.size() >= chunkBytes)
            flush();
    }
    void append(char c)
    {
        _chunk.append(c);
        if (_chunk.size() >= chunkBytes)
            flush();
    }
    void flush();

private:
    const TextSink &_sink;
    QByteArray _chunk;
};

} // namespace lagwarden
