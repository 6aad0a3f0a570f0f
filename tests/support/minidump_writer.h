#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

namespace lagwarden::test {

// Writes small Windows minidumps for the tests of the dump summary (and of the chat's attachments): the
// header, a stream directory, the streams that are given, and their strings, all little-endian. Streams
// follow the directory in the order thread list, exception, module list, system information,
// miscellaneous information, then the raw streams; strings come last.
struct MinidumpWriter {
    struct System {
        quint16 architecture = 9;
        quint8 processors = 8;
        quint32 major = 10;
        quint32 minor = 0;
        quint32 build = 19045;
        QString servicePack;
    };
    struct Exception {
        quint32 threadId = 1;
        quint32 code = 0xc0000005;
        quint64 address = 0;
        std::vector<quint64> parameters;
        // Written as the record's parameter count; none: the number of parameters.
        std::optional<quint32> parameterCount;
    };
    struct Module {
        QString name;
        quint64 base = 0;
        quint32 size = 0;
        quint32 versionMs = 0;
        quint32 versionLs = 0;
    };

    quint32 timeStamp = 0;
    std::optional<quint32> threadCount;
    std::optional<std::vector<Module>> modules;
    // Written as the list's count; none: the number of modules.
    std::optional<quint32> moduleCount;
    std::optional<Exception> exception;
    std::optional<System> system;
    std::optional<quint32> processId;
    // Further directory entries: a stream type and its bytes.
    std::vector<std::pair<quint32, QByteArray>> rawStreams;
    // Written as the header's stream count; none: the number of directory entries.
    std::optional<quint32> streamCount;

    QByteArray write() const;
};

} // namespace lagwarden::test
