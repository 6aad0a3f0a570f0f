#include <chrono>
#include <cstdio>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "services/assistant/ai_attachment.h"
#include "support/minidump_writer.h"

namespace {

constexpr qint64 fileSize = qint64(2) << 30;

// The resident set and its peak, in KiB, from /proc/self/status.
struct Resident {
    qint64 current = 0;
    qint64 peak = 0;
};

Resident resident()
{
    QFile status(QStringLiteral("/proc/self/status"));
    Resident figures;
    if (!status.open(QIODevice::ReadOnly))
        return figures;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const auto value
            = [&line] { return line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toLongLong(); };
        if (line.startsWith("VmRSS:"))
            figures.current = value();
        else if (line.startsWith("VmHWM:"))
            figures.peak = value();
    }
    return figures;
}

// Writes `head` and then real bytes up to 2 GiB: a log's lines, or filler after a dump's streams.
bool writeFile(const QString &path, const QByteArray &head, const QByteArray &filler)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(head);
    QByteArray block;
    while (block.size() < (4 << 20))
        block += filler;
    for (qint64 written = head.size(); written < fileSize;) {
        const qint64 piece = std::min<qint64>(block.size(), fileSize - written);
        if (file.write(block.constData(), piece) != piece)
            return false;
        written += piece;
    }
    file.flush();
    return true;
}

void attach(const QString &path, const QString &name)
{
    const Resident before = resident();
    const auto start = std::chrono::steady_clock::now();
    const lagwarden::AttachedEvidence evidence = lagwarden::readAttachmentFile(path, name);
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    const Resident after = resident();
    std::printf("%-10s 2 GiB: %8.2f ms, resident +%lld KiB (peak +%lld KiB), %lld characters attached%s\n",
        qPrintable(name), elapsed.count(), after.current - before.current, after.peak - before.peak,
        qlonglong(evidence.text.size()), evidence.truncated ? ", truncated" : "");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/attachment-XXXXXX")
                                     : QDir::tempPath() + QStringLiteral("/attachment-XXXXXX"));
    if (!temporary.isValid()) {
        std::fprintf(stderr, "no folder to write the files in\n");
        return 1;
    }
    const QString log = temporary.filePath(QStringLiteral("router.log"));
    const QString dump = temporary.filePath(QStringLiteral("game.dmp"));

    lagwarden::test::MinidumpWriter writer;
    writer.timeStamp = 1714579449;
    writer.system = lagwarden::test::MinidumpWriter::System {};
    writer.modules = std::vector<lagwarden::test::MinidumpWriter::Module> { { QStringLiteral("C:\\Game\\game.exe"),
        0x140000000, 0x100000 } };
    writer.exception = lagwarden::test::MinidumpWriter::Exception { 1, 0xc0000005, 0x140000010, {}, {} };
    if (!writeFile(log, {}, "2026-03-07 21:04:11 wan0: latency 184 ms, queue 612 packets, drops 3\n")
        || !writeFile(dump, writer.write(), QByteArray(4096, '\0'))) {
        std::fprintf(stderr, "could not write the 2 GiB files\n");
        return 1;
    }
    attach(log, QStringLiteral("router.log"));
    attach(dump, QStringLiteral("game.dmp"));
    return 0;
}
