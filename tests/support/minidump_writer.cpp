#include "support/minidump_writer.h"

namespace lagwarden::test {

namespace {

void put(QByteArray &bytes, qsizetype at, quint64 value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xff);
}

void append(QByteArray &bytes, quint64 value, int width)
{
    const qsizetype at = bytes.size();
    bytes.resize(at + width);
    put(bytes, at, value, width);
}

// The streams' strings, placed after everything else; each stream records where its offsets go.
struct Strings {
    std::vector<std::pair<qsizetype, QString>> pending; // (where the offset is written, the text)

    void place(QByteArray &dump) const
    {
        for (const auto &[at, text] : pending) {
            const qsizetype offset = dump.size();
            append(dump, quint64(text.size()) * 2, 4);
            for (const QChar c : text)
                append(dump, c.unicode(), 2);
            put(dump, at, quint64(offset), 4);
        }
    }
};

} // namespace

QByteArray MinidumpWriter::write() const
{
    // The streams' bytes, each relative to its own start; string offsets are patched once placed.
    struct Stream {
        quint32 type;
        QByteArray bytes;
        std::vector<std::pair<qsizetype, QString>> strings; // (offset within the stream, text)
    };
    std::vector<Stream> streams;
    if (threadCount) {
        Stream stream { 3, {}, {} };
        append(stream.bytes, *threadCount, 4);
        streams.push_back(stream);
    }
    if (exception) {
        Stream stream { 6, QByteArray(160, '\0'), {} };
        put(stream.bytes, 0, exception->threadId, 4);
        put(stream.bytes, 8, exception->code, 4);
        put(stream.bytes, 24, exception->address, 8);
        put(stream.bytes, 32, exception->parameterCount.value_or(quint32(exception->parameters.size())), 4);
        for (size_t i = 0; i < exception->parameters.size() && i < 15; ++i)
            put(stream.bytes, 40 + qsizetype(i) * 8, exception->parameters[i], 8);
        streams.push_back(stream);
    }
    if (modules) {
        Stream stream { 4, {}, {} };
        append(stream.bytes, moduleCount.value_or(quint32(modules->size())), 4);
        for (const Module &module : *modules) {
            const qsizetype at = stream.bytes.size();
            stream.bytes.resize(at + 108, '\0');
            put(stream.bytes, at, module.base, 8);
            put(stream.bytes, at + 8, module.size, 4);
            put(stream.bytes, at + 32, module.versionMs, 4);
            put(stream.bytes, at + 36, module.versionLs, 4);
            stream.strings.push_back({ at + 20, module.name });
        }
        streams.push_back(stream);
    }
    if (system) {
        Stream stream { 7, QByteArray(32, '\0'), {} };
        put(stream.bytes, 0, system->architecture, 2);
        put(stream.bytes, 6, system->processors, 1);
        put(stream.bytes, 8, system->major, 4);
        put(stream.bytes, 12, system->minor, 4);
        put(stream.bytes, 16, system->build, 4);
        if (!system->servicePack.isEmpty())
            stream.strings.push_back({ 24, system->servicePack });
        streams.push_back(stream);
    }
    if (processId) {
        Stream stream { 15, QByteArray(12, '\0'), {} };
        put(stream.bytes, 4, 1, 4);
        put(stream.bytes, 8, *processId, 4);
        streams.push_back(stream);
    }
    for (const auto &[type, bytes] : rawStreams)
        streams.push_back({ type, bytes, {} });

    QByteArray dump(32, '\0');
    put(dump, 0, 0x504d444d, 4);
    put(dump, 4, 0xa793, 4);
    put(dump, 8, streamCount.value_or(quint32(streams.size())), 4);
    put(dump, 12, 32, 4);
    put(dump, 20, timeStamp, 4);
    const qsizetype directory = dump.size();
    dump.resize(directory + qsizetype(streams.size()) * 12, '\0');
    Strings strings;
    for (size_t i = 0; i < streams.size(); ++i) {
        const qsizetype offset = dump.size();
        const qsizetype entry = directory + qsizetype(i) * 12;
        put(dump, entry, streams[i].type, 4);
        put(dump, entry + 4, quint64(streams[i].bytes.size()), 4);
        put(dump, entry + 8, quint64(offset), 4);
        dump.append(streams[i].bytes);
        for (const auto &[at, text] : streams[i].strings)
            strings.pending.push_back({ offset + at, text });
    }
    strings.place(dump);
    return dump;
}

} // namespace lagwarden::test
