// session_history_bench [Google Benchmark flags]
//
// "app-state.json" holding 50 gaming session reports of four hours each, the most the history keeps: a
// timeline point every 5 s (2,880 points) and eight servers, six of them with the 720 probes the probe
// service keeps and two on web ports without a timeline, and a stall summary. "bytes" is the size of the
// file as the controller writes it (indented), "compactBytes" its size without indentation, "reports" the
// number of reports read back.

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "core/atomic_file.h"
#include "models/gaming/gaming_session_report.h"
#include "services/app_data/app_state_service.h"

using namespace lagwarden;

namespace {

const Instant start = Instant::fromMilliseconds(1'767'225'600'000);

GamingSessionReport fourHourReport(int index)
{
    GamingSessionReport report;
    report.gameId = QStringLiteral("dota2");
    report.gameName = QStringLiteral("Dota 2");
    report.startedAt = start.addSeconds(qint64(index) * 86'400);
    report.endedAt = report.startedAt.addSeconds(4 * 3600);
    report.avgLatencyMs = 23.4567;
    report.minLatencyMs = 11.2;
    report.maxLatencyMs = 187.25;
    report.p95LatencyMs = 41.75;
    report.avgJitterMs = 3.125;
    report.totalPacketLossPercent = 0.35;
    report.packetLossEvents = 12;
    report.latencySpikeCount = 4;
    report.connectionGrade = QStringLiteral("B");
    for (int point = 1; point <= 2880; ++point)
        report.pingTimeline.append(
            { point * 5, 20.0 + (point % 17) * 0.731, 1.0 + (point % 5) * 0.25, point % 40 == 0 ? 5.0 : 0.0 });
    for (int s = 0; s < 8; ++s) {
        SessionServerSummary server;
        server.address = QStringLiteral("203.0.113.%1").arg(10 + s);
        server.port = s < 6 ? 3074 + s : 443;
        server.protocol = s % 2 == 0 ? QStringLiteral("udp") : QStringLiteral("tcp");
        server.method = s % 3 == 0 ? QStringLiteral("nearHop") : QStringLiteral("icmp");
        if (server.method == QLatin1String("nearHop"))
            server.hopAddress = QStringLiteral("198.51.100.%1").arg(s + 1);
        server.samples = 1440;
        server.replies = 1420;
        server.averageLatencyMs = 31.337;
        server.bestLatencyMs = 18.5;
        if (s < 6) {
            // The last two hours of 10 s rounds.
            for (int probe = 0; probe < 720; ++probe)
                server.timeline.append({ 7200 + probe * 10, 30.0 + (probe % 13) * 1.37, 0.0, 0.0 });
        }
        report.servers.append(server);
    }
    report.stall = SessionStallSummary { StallLocus::ispGateway, 7200, 41, 312 };
    return report;
}

PersistedAppState fullState()
{
    PersistedAppState state;
    for (int index = 0; index < 50; ++index)
        state.sessionHistory.push_back(fourHourReport(index).toJson());
    return state;
}

// As AppStateService::save writes it.
QByteArray encodeState(const PersistedAppState &state)
{
    return json::dump(AppStateService::encode(state), 2);
}

void BM_EncodeStateFile(benchmark::State &benchmarkState)
{
    const PersistedAppState state = fullState();
    QByteArray bytes;
    for (auto _ : benchmarkState) {
        bytes = encodeState(state);
        benchmark::DoNotOptimize(bytes.data());
    }
    benchmarkState.counters["bytes"] = double(bytes.size());
    // The same content without the indentation.
    benchmarkState.counters["compactBytes"] = double(json::dump(AppStateService::encode(state)).size());
}
BENCHMARK(BM_EncodeStateFile)->Unit(benchmark::kMillisecond);

void BM_RewriteStateFile(benchmark::State &benchmarkState)
{
    const PersistedAppState state = fullState();
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(QStringLiteral("app-state.json"));
    QByteArray bytes;
    for (auto _ : benchmarkState) {
        bytes = encodeState(state);
        writeFileAtomically(path, bytes);
    }
    benchmarkState.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_RewriteStateFile)->Unit(benchmark::kMillisecond);

// The controller's sessionHistory(): the stored records read as reports.
void BM_ReadSessionHistory(benchmark::State &benchmarkState)
{
    const PersistedAppState state = fullState();
    int reports = 0;
    for (auto _ : benchmarkState) {
        reports = 0;
        for (const Json &stored : state.sessionHistory)
            reports += GamingSessionReport::fromJson(stored, start).has_value() ? 1 : 0;
        benchmark::DoNotOptimize(reports);
    }
    benchmarkState.counters["reports"] = reports;
}
BENCHMARK(BM_ReadSessionHistory)->Unit(benchmark::kMillisecond);

// Loading the file at start-up: parse and decode of the whole state.
void BM_LoadStateFile(benchmark::State &benchmarkState)
{
    const QByteArray bytes = encodeState(fullState());
    for (auto _ : benchmarkState) {
        const PersistedAppState state = AppStateService::decode(*json::parse(bytes), start);
        benchmark::DoNotOptimize(state.sessionHistory.size());
    }
    benchmarkState.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_LoadStateFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
