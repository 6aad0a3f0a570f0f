#include <benchmark/benchmark.h>

#include <QString>

#include "services/support/telemetry_redactor.h"

namespace {

using lagwarden::TelemetryRedactor;

QString repeated(const QString &piece, qsizetype length)
{
    QString text;
    text.reserve(length + piece.size());
    while (text.size() < length)
        text += piece;
    return text;
}

// A stack trace or log excerpt as telemetry and the support bundle carry them.
QString ordinaryText(qsizetype length)
{
    return repeated(QStringLiteral("at HistoryStore::save (/Users/jdoe/src/history.cpp:214) wrote 3 entries to "
                                   "/Users/jdoe/Library/Application Support/x.json; peer 192.168.1.20 via "
                                   "a4:83:e7:0b:2c:19, session 3f2c9a1e-8b4d-4c6a-9e21-7d5b0c8f4a13 user "
                                   "jane.doe@example.com Authorization: Bearer q7Vb3kR9xT2mW8nY4pL6cZ1s\n"),
        length);
}

const TelemetryRedactor &redactor()
{
    static const TelemetryRedactor instance(
        { QStringLiteral("/Users/jdoe"), QStringLiteral("jdoe"), QStringLiteral("Studio-Mac") });
    return instance;
}

void run(benchmark::State &state, const QString &text)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(redactor().redact(text));
    state.SetBytesProcessed(state.iterations() * text.size() * qsizetype(sizeof(QChar)));
}

void ordinary(benchmark::State &state)
{
    run(state, ordinaryText(state.range(0)));
}
// Every start in one long run of address characters would scan to its "@" and fail.
void addressRun(benchmark::State &state)
{
    const qsizetype half = state.range(0) / 2;
    run(state, QString(half, QLatin1Char('a')) + QLatin1Char('@') + QString(half, QLatin1Char('b')) + QLatin1Char('.'));
}
// Every "eyJ" after a hyphen is a token candidate whose run reaches the end.
void tokenCandidates(benchmark::State &state)
{
    run(state, repeated(QStringLiteral("eyJ-"), state.range(0)) + QLatin1Char('.'));
}
void labelsWithoutValues(benchmark::State &state)
{
    run(state, repeated(QStringLiteral("token: ,"), state.range(0)));
}
void manyMatches(benchmark::State &state)
{
    run(state, repeated(QStringLiteral("10.0.0.1 "), state.range(0)));
}
void wordHyphenRun(benchmark::State &state)
{
    run(state, repeated(QStringLiteral("a-"), state.range(0)));
}

} // namespace

BENCHMARK(ordinary)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 18)->Unit(benchmark::kMicrosecond);
BENCHMARK(addressRun)->Arg(1 << 14)->Arg(1 << 17)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(tokenCandidates)->Arg(1 << 14)->Arg(1 << 17)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(labelsWithoutValues)->Arg(1 << 14)->Arg(1 << 17)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(manyMatches)->Arg(1 << 14)->Arg(1 << 17)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(wordHyphenRun)->Arg(1 << 14)->Arg(1 << 17)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
