// The path-run store's encoding and decoding of ten day-long runs of 15 hops (23 hours of minute buckets
// and an hour of raw samples each, as a stopped run keeps them), and the monitor's processor time and
// resident memory over a simulated hour of 15 hops at one round a second (a clock that moves a second a
// round, a scripted probe that answers at once). Run on the release build:
//     build/release/bin/path_monitor_bench

#include <cstdio>
#include <fstream>

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "core/clock.h"
#include "services/desktop/desktop_command_runner.h"
#include "services/desktop/icmp_probe.h"
#include "services/desktop/native/native_hop_probe.h"
#include "services/desktop/network_platform_adapter.h"
#include "services/desktop/protocol_probe.h"
#include "services/path_monitor_service.h"
#include "services/path_run_store.h"
#include "support/path_run_fixtures.h"
#include "instant_path_probes.h"

namespace lagwarden {
namespace {

constexpr int hopCount = 15;
const Instant dayStart = Instant::fromMilliseconds(1'767'225'600'000);

const std::vector<std::shared_ptr<const PathRun>> &tenRuns()
{
    static const std::vector<std::shared_ptr<const PathRun>> runs = [] {
        std::vector<std::shared_ptr<const PathRun>> made;
        for (int i = 0; i < 10; ++i)
            made.push_back(test::dayLongPathRun(i, hopCount));
        return made;
    }();
    return runs;
}

// All ten encoded whole, as the store would without its size limit.
void BM_EncodeTenRunsWhole(benchmark::State &state)
{
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray encoded = FilePathRunStore::encode(tenRuns(), std::numeric_limits<qint64>::max());
        bytes = encoded.size();
        benchmark::DoNotOptimize(encoded.data());
    }
    state.counters["fileBytes"] = double(bytes);
}
BENCHMARK(BM_EncodeTenRunsWhole)->Unit(benchmark::kMillisecond);

// What a save writes: the newest runs that fit the read limit.
void BM_EncodeTenRunsWithinTheLimit(benchmark::State &state)
{
    qsizetype bytes = 0;
    size_t runs = 0;
    for (auto _ : state) {
        const QByteArray encoded = FilePathRunStore::encode(tenRuns(), FilePathRunStore::maxFileBytes);
        bytes = encoded.size();
        state.PauseTiming();
        runs = FilePathRunStore::decode(encoded).runs.size();
        state.ResumeTiming();
    }
    state.counters["fileBytes"] = double(bytes);
    state.counters["runsKept"] = double(runs);
}
BENCHMARK(BM_EncodeTenRunsWithinTheLimit)->Unit(benchmark::kMillisecond);

void BM_DecodeTenRunsWhole(benchmark::State &state)
{
    const QByteArray encoded = FilePathRunStore::encode(tenRuns(), std::numeric_limits<qint64>::max());
    for (auto _ : state) {
        const auto decoded = FilePathRunStore::decode(encoded);
        benchmark::DoNotOptimize(decoded.runs.data());
    }
    state.counters["fileBytes"] = double(encoded.size());
}
BENCHMARK(BM_DecodeTenRunsWhole)->Unit(benchmark::kMillisecond);

void BM_DecodeOneFileWithinTheLimit(benchmark::State &state)
{
    const QByteArray encoded = FilePathRunStore::encode(tenRuns(), FilePathRunStore::maxFileBytes);
    for (auto _ : state) {
        const auto decoded = FilePathRunStore::decode(encoded);
        benchmark::DoNotOptimize(decoded.runs.data());
    }
    state.counters["fileBytes"] = double(encoded.size());
}
BENCHMARK(BM_DecodeOneFileWithinTheLimit)->Unit(benchmark::kMillisecond);

// A clock that moves one second at every reading: the monitor reads it once a round.
class SteppingClock final : public Clock {
public:
    Instant now() const override
    {
        _now = _now.addSeconds(1);
        return _now;
    }

private:
    mutable Instant _now = dayStart;
};

double processSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double residentKib()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1024.0;
}

// 3600 rounds of 15 hops and the target, each round a second later on the monitor's clock.
void BM_SimulatedHourOf15Hops(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        const AppDirectories directories(folder.path(), folder.path(), folder.path(), folder.path());
        SteppingClock clock;
        PathMonitorSettings settings;
        settings.roundInterval = std::chrono::milliseconds(0);
        settings.rediscoveryInterval = std::chrono::hours(24);
        settings.persistenceInterval = std::chrono::hours(24);
        const double residentBefore = residentKib();
        auto monitor = std::make_unique<PathMonitorService>(clock, std::make_shared<ProcessDesktopCommandRunner>(),
            NetworkPlatformAdapters::forTarget(), std::make_unique<FilePathRunStore>(directories, clock),
            std::make_shared<bench::InstantHopProbe>(hopCount), std::make_shared<bench::InstantProtocolProbe>(),
            IcmpProbe::runningPlatform(), settings);
        QEventLoop loop;
        int rounds = 0;
        QObject::connect(monitor.get(), &PathMonitorService::runs, &loop, [&](auto run) {
            if (run == monitor->activeRun() && monitor->isMonitoring() && ++rounds >= 3600)
                loop.quit();
        });
        const double cpuBefore = processSeconds();
        state.ResumeTiming();
        detach(monitor->start(QStringLiteral("203.0.113.10")));
        loop.exec();
        state.PauseTiming();
        const double cpu = processSeconds() - cpuBefore;
        const double resident = residentKib() - residentBefore;
        const auto run = monitor->activeRun();
        state.counters["cpuSeconds"] = cpu;
        state.counters["residentKiB"] = resident;
        state.counters["hops"] = double(run->hops.size());
        state.counters["samplesPerHop"] = double(run->hops[0].samples.size());
        state.counters["runJsonBytes"] = double(json::dump(run->toJson()).size());
        monitor.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SimulatedHourOf15Hops)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace lagwarden

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
