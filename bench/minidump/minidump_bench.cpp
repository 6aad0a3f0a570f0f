#include <random>

#include <benchmark/benchmark.h>

#include "services/support/minidump_summary.h"
#include "support/minidump_writer.h"

namespace {

using lagwarden::test::MinidumpWriter;

// Every cap reached: 2,048 named modules with versions, an exception inside the last, and 64 directory
// entries (the five streams the reader uses, the rest raw).
QByteArray largestDump()
{
    MinidumpWriter writer;
    writer.timeStamp = 1714579449;
    writer.processId = 4242;
    writer.threadCount = 64;
    writer.system = MinidumpWriter::System { 9, 16, 10, 0, 22631, QStringLiteral("Service Pack 1") };
    std::vector<MinidumpWriter::Module> modules;
    for (int i = 0; i < 2048; ++i)
        modules.push_back({ QStringLiteral("C:\\Windows\\System32\\module-%1.dll").arg(i),
            quint64(0x7ff600000000) + quint64(i) * 0x100000, 0x100000, 0x000a0000, quint32(i) });
    writer.modules = modules;
    writer.exception = MinidumpWriter::Exception { 7, 0xc0000005, modules.back().base + 0x10, { 0, 8 }, {} };
    for (int i = 0; i < 59; ++i)
        writer.rawStreams.push_back({ quint32(100 + i), QByteArray(16, '\0') });
    return writer.write();
}

QByteArray randomBehindHeader(qsizetype size)
{
    std::mt19937 random(7);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(random());
    bytes.replace(0, 4, "MDMP");
    return bytes;
}

void BM_LargestDump(benchmark::State &state)
{
    const QByteArray dump = largestDump();
    for (auto _ : state)
        benchmark::DoNotOptimize(lagwarden::summarizeMinidump(dump));
    state.SetBytesProcessed(int64_t(state.iterations()) * dump.size());
}
BENCHMARK(BM_LargestDump)->Unit(benchmark::kMillisecond);

void BM_RandomBytes64MiB(benchmark::State &state)
{
    const QByteArray dump = randomBehindHeader(64 << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(lagwarden::summarizeMinidump(dump));
}
BENCHMARK(BM_RandomBytes64MiB)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
