// live_incident_store_bench [Google Benchmark flags]
//
// The save of 100 live incidents of 40 events and 3 activity snapshots (six apps of four endpoints) each,
// which is far beyond the 512,000-byte limit, so the oldest are left out until it fits. "bytes" is the
// size of the file's text, "kept" the number of incidents in it.

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "core/atomic_file.h"
#include "services/watch/live_incident_store.h"

using namespace lagwarden;

namespace {

std::vector<std::shared_ptr<const LiveIncident>> fullIncidents()
{
    const Instant start = Instant::fromMilliseconds(1'767'225'600'000);
    std::vector<std::shared_ptr<const LiveIncident>> incidents;
    for (int index = 0; index < 100; ++index) {
        auto incident = std::make_shared<LiveIncident>();
        incident->startedAt = start.addSeconds(index * 600);
        incident->id = QStringLiteral("live-%1-%2").arg(incident->startedAt.microsecondsSinceEpoch()).arg(index + 1);
        incident->target = QStringLiteral("8.8.8.8");
        incident->networkKey = QStringLiteral("wifi:true:3");
        incident->connectionKind = QStringLiteral("wifi");
        incident->baselineMs = 12.5;
        incident->lastBadAt = incident->startedAt.addSeconds(20);
        incident->endedAt = incident->startedAt.addSeconds(50);
        incident->level = QStringLiteral("sustained");
        incident->samples = 50;
        incident->badSamples = 20;
        incident->peakMs = 240.25;
        for (int i = 0; i < 40; ++i)
            incident->log(incident->startedAt.addSeconds(i), QStringLiteral("Sustained high latency"));
        for (int s = 0; s < 3; ++s) {
            Json apps = Json::array();
            for (int a = 0; a < 6; ++a)
                apps.push_back(Json { { "name", json::string(QStringLiteral("Application %1").arg(a)) },
                    { "endpoints",
                        Json::array({ "TCP 203.0.113.1:443", "TCP 203.0.113.2:443", "UDP 198.51.100.3:3478",
                            "TCP 198.51.100.4:5223" }) } });
            incident->activity.push_back(Json { { "capturedAt", "2026-01-01T00:00:01.000" },
                { "completedAt", "2026-01-01T00:00:02.000" }, { "apps", apps },
                { "note", "Observed apps and public remote sockets; not a bandwidth measurement." } });
        }
        incidents.push_back(std::move(incident));
    }
    return incidents;
}

void setCounters(benchmark::State &state, const QByteArray &bytes)
{
    state.counters["bytes"] = double(bytes.size());
    state.counters["kept"] = double(json::parse(bytes)->at("incidents").size());
}

void BM_EncodeWithTrimming(benchmark::State &state)
{
    const auto incidents = fullIncidents();
    QByteArray bytes;
    for (auto _ : state) {
        bytes = FileLiveIncidentStore::encode(incidents, true, FileLiveIncidentStore::maxFileBytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    setCounters(state, bytes);
}
BENCHMARK(BM_EncodeWithTrimming)->Unit(benchmark::kMillisecond);

void BM_SaveWithTrimming(benchmark::State &state)
{
    const auto incidents = fullIncidents();
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(FileLiveIncidentStore::fileName);
    QByteArray bytes;
    for (auto _ : state) {
        bytes = FileLiveIncidentStore::encode(incidents, true, FileLiveIncidentStore::maxFileBytes);
        writeFileAtomically(path, bytes);
    }
    setCounters(state, bytes);
}
BENCHMARK(BM_SaveWithTrimming)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
