// The path-run store's encoding and decoding of ten day-long runs of 15 hops (23 hours of minute buckets
// and an hour of raw samples each, as a stopped run keeps them), what a save costs the event loop, what
// the saves every 30 rounds of an active run an hour, six hours and a day old cost, what one reading of the
// verdict and the hop table costs over an hour of 30 hops, the monitor's processor time and
// resident memory over a simulated hour of 15 hops at one round a second (a clock that moves a second a round, a
// scripted probe that answers at once), the processor time of each ten minutes of two such hours with a save every
// 30 rounds, and the memory the monitor holds per sample over an hour of 30 hops with a save every 300 rounds. Run
// on the release build:
//     build/release/bin/path_monitor_bench

#include <cstdio>
#include <fstream>

#include <malloc.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "core/async.h"
#include "core/clock.h"
#include "instant_path_probes.h"
#include "models/investigate/path_finding.h"
#include "models/investigate/path_run_text.h"
#include "services/investigate/path_monitor_service.h"
#include "services/investigate/path_run_store.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/network_platform_adapter.h"
#include "services/probes/icmp_probe.h"
#include "services/probes/native/native_hop_probe.h"
#include "services/probes/protocol_probe.h"
#include "support/fake_clock.h"
#include "support/path_run_fixtures.h"
#include "support/wait_for.h"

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

// What a save of a day-long active run of 15 hops costs the event loop: the call up to its first wait,
// after which the store encodes and writes elsewhere. The whole save is awaited outside the timing; the
// processor time of all of it, on every thread, is cpuMsPerSave.
void BM_SaveOfAnActiveRunOnTheLoop(benchmark::State &state)
{
    QTemporaryDir folder;
    const AppDirectories directories(folder.path(), folder.path(), folder.path(), folder.path());
    const test::FakeClock clock;
    FilePathRunStore store(directories, clock);
    test::waitFor(store.load());
    auto active = test::dayLongPathRun(0, hopCount);
    active->endedAt.reset();
    const std::vector<std::shared_ptr<const PathRun>> runs { active };
    bool saved = true;
    double cpu = 0;
    for (auto _ : state) {
        const double cpuBefore = processSeconds();
        QCoro::Task<bool> saving = store.save(runs);
        state.PauseTiming();
        saved = saved && test::waitFor(std::move(saving));
        cpu += processSeconds() - cpuBefore;
        state.ResumeTiming();
    }
    if (!saved)
        state.SkipWithError("a save failed");
    state.counters["cpuMsPerSave"] = cpu * 1000 / double(state.iterations());
}
BENCHMARK(BM_SaveOfAnActiveRunOnTheLoop)->Unit(benchmark::kMillisecond);

double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// 30 rounds of an active run as the monitor makes them, a second apart: a sample for each hop and each
// end-to-end series (those kept to their hour), the hops compacted into minute buckets.
void addRounds(PathRun &run, Instant &now, int rounds)
{
    for (int round = 0; round < rounds; ++round) {
        now = now.addSeconds(1);
        const qint64 second = dayStart.microsecondsTo(now) / 1'000'000;
        for (size_t hop = 0; hop < run.hops.size(); ++hop)
            run.hops[hop].samples.push_back(HopSample { now,
                second % 97 == 0 ? std::nullopt : std::optional<double>(1.0 + double(hop) + (second % 13) * 0.137) });
        for (ProtocolSeries &series : run.protocols) {
            series.samples.push_back(HopSample { now, 20.0 + double(second % 7) });
            while (series.samples.front().at < now.addSeconds(-HopSeries::rawSeconds))
                series.samples.pop_front();
        }
        for (HopSeries &series : run.hops)
            series.compact(now);
    }
}

// An active run of `hops` hops begun at dayStart, with nothing in it yet.
std::shared_ptr<PathRun> activeRunOf(int hops)
{
    auto active = std::make_shared<PathRun>();
    active->id = QStringLiteral("path-1");
    active->target = QStringLiteral("203.0.113.10");
    active->startedAt = dayStart;
    active->probeMethod = QStringLiteral("linux-icmp-dgram");
    for (int ttl = 1; ttl <= hops; ++ttl)
        active->hops.push_back(HopSeries { PathHop { ttl, QStringLiteral("198.51.100.%1").arg(ttl) }, {}, {} });
    active->protocols = { ProtocolSeries { ProbeTransport::icmp, QStringLiteral("icmp"), {} },
        ProtocolSeries { ProbeTransport::tcp, QStringLiteral("443/tcp"), {} },
        ProtocolSeries { ProbeTransport::udp, QStringLiteral("53/udp"), {} } };
    return active;
}

// The saves of an active run of 15 hops that has run for `hours` (the argument), each 30 rounds after the
// one before, as the monitor's timer makes them: cpuMsPerSave is the processor time of a save on every
// thread, loopMsPerSave that of the event loop's thread up to the save's first wait.
void BM_SaveEvery30Rounds(benchmark::State &state)
{
    QTemporaryDir folder;
    const AppDirectories directories(folder.path(), folder.path(), folder.path(), folder.path());
    const test::FakeClock clock;
    FilePathRunStore store(directories, clock);
    test::waitFor(store.load());
    auto active = activeRunOf(hopCount);
    Instant now = dayStart;
    addRounds(*active, now, int(state.range(0)) * 3600);
    const std::vector<std::shared_ptr<const PathRun>> runs { active };
    // The save before the first one timed, as the monitor made it 30 s earlier.
    bool saved = test::waitFor(store.save(runs));
    double cpu = 0;
    double loop = 0;
    for (auto _ : state) {
        state.PauseTiming();
        addRounds(*active, now, 30);
        state.ResumeTiming();
        const double cpuBefore = processSeconds();
        const double loopBefore = threadSeconds();
        QCoro::Task<bool> saving = store.save(runs);
        loop += threadSeconds() - loopBefore;
        saved = saved && test::waitFor(std::move(saving));
        cpu += processSeconds() - cpuBefore;
    }
    if (!saved)
        state.SkipWithError("a save failed");
    state.counters["cpuMsPerSave"] = cpu * 1000 / double(state.iterations());
    state.counters["loopMsPerSave"] = loop * 1000 / double(state.iterations());
    state.counters["fileBytes"] = double(QFileInfo(store.path()).size());
}
BENCHMARK(BM_SaveEvery30Rounds)->Arg(1)->Arg(6)->Arg(24)->Unit(benchmark::kMillisecond)->Iterations(40);

// The text of a day-old active run of 15 hops made from the text of the save 30 rounds before: what a save
// does on the event loop.
void BM_TextOfTheActiveRunAfter30Rounds(benchmark::State &state)
{
    auto active = activeRunOf(hopCount);
    Instant now = dayStart;
    addRounds(*active, now, int(state.range(0)) * 3600);
    std::shared_ptr<const PathRunText> text = PathRunText::of(*active);
    qint64 encoded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        addRounds(*active, now, 30);
        state.ResumeTiming();
        text = PathRunText::of(*active, text.get());
        encoded += text->encodedRecords();
    }
    state.counters["recordsEncoded"] = double(encoded) / double(state.iterations());
    state.counters["textBytes"] = double(text->size());
}
BENCHMARK(BM_TextOfTheActiveRunAfter30Rounds)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond)->Iterations(100);

// What the path views work out once a round for a run of 30 hops with an hour of raw rounds behind it: the
// verdict (each hop judged against its own level over the hour's stretches) and the hop table's figures.
void BM_ReadingOfAnHourOf30Hops(benchmark::State &state)
{
    std::shared_ptr<PathRun> run = test::dayLongPathRun(0, 30);
    run->endedAt.reset();
    const Instant newest = run->hops.front().samples.back().at;
    for (auto _ : state)
        benchmark::DoNotOptimize(pathReadingOf(*run, newest, false));
}
BENCHMARK(BM_ReadingOfAnHourOf30Hops)->Unit(benchmark::kMillisecond);

// The same hour read round after round as the path tools' controller reads the active run: each iteration
// adds a round to every hop, drops the oldest and reads with what the reading before kept.
void BM_ReadingRoundByRoundOfAnHourOf30Hops(benchmark::State &state)
{
    std::shared_ptr<PathRun> run = test::dayLongPathRun(0, 30);
    run->endedAt.reset();
    PathReadingMemory memory;
    Instant newest = run->hops.front().samples.back().at;
    benchmark::DoNotOptimize(pathReadingOf(*run, newest, false, {}, memory));
    qint64 round = 0;
    for (auto _ : state) {
        newest = newest.addSeconds(1);
        ++round;
        for (HopSeries &series : run->hops) {
            const std::optional<double> ms = series.samples[size_t(round) % series.samples.size()].ms;
            series.samples.pop_front();
            series.samples.push_back({ newest, ms });
        }
        benchmark::DoNotOptimize(pathReadingOf(*run, newest, false, {}, memory));
    }
}
BENCHMARK(BM_ReadingRoundByRoundOfAnHourOf30Hops)->Unit(benchmark::kMillisecond);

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

// Hands the monitor's saves to a store the benchmark also saves through itself, as the monitor's own
// timer would every 30 seconds: a clock that moves a second a round runs far ahead of that timer.
class SharedStore final : public PathRunStore {
public:
    explicit SharedStore(std::shared_ptr<FilePathRunStore> store)
        : _store(std::move(store))
    {
    }
    QCoro::Task<std::vector<PathRun>> load() override { return _store->load(); }
    QCoro::Task<bool> save(std::vector<std::shared_ptr<const PathRun>> runs) override
    {
        return _store->save(std::move(runs));
    }
    QCoro::Task<bool> clear() override { return _store->clear(); }

private:
    std::shared_ptr<FilePathRunStore> _store;
};

QCoro::Task<void> saveRun(std::shared_ptr<FilePathRunStore> store, std::shared_ptr<const PathRun> run, int *inFlight)
{
    std::vector<std::shared_ptr<const PathRun>> runs { std::move(run) };
    co_await store->save(std::move(runs));
    --*inFlight;
}

QCoro::Task<void> loadStore(std::shared_ptr<FilePathRunStore> store, bool *done)
{
    co_await store->load();
    *done = true;
}

// A store in `directories` that has read its (empty) file.
std::shared_ptr<FilePathRunStore> loadedStore(const AppDirectories &directories, const Clock &clock)
{
    auto store = std::make_shared<FilePathRunStore>(directories, clock);
    bool loaded = false;
    detach(loadStore(store, &loaded));
    while (!loaded)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return store;
}

// A folder of its own, a clock that moves a second a round and a loaded store in the folder.
struct SimulatedStore {
    QTemporaryDir folder;
    AppDirectories directories { folder.path(), folder.path(), folder.path(), folder.path() };
    SteppingClock clock;
    std::shared_ptr<FilePathRunStore> store = loadedStore(directories, clock);
};

// A monitor of `hops` scripted hops a round `round` apart that saves only through `store`, when the benchmark
// asks it to.
std::unique_ptr<PathMonitorService> scriptedMonitor(
    const Clock &clock, std::shared_ptr<FilePathRunStore> store, int hops, std::chrono::milliseconds round)
{
    PathMonitorSettings settings;
    settings.roundInterval = round;
    settings.rediscoveryInterval = std::chrono::hours(24);
    settings.persistenceInterval = std::chrono::hours(24);
    return std::make_unique<PathMonitorService>(clock, std::make_shared<ProcessDesktopCommandRunner>(),
        NetworkPlatformAdapters::forTarget(), std::make_unique<SharedStore>(std::move(store)),
        std::make_shared<bench::InstantHopProbe>(hops), std::make_shared<bench::InstantProtocolProbe>(),
        IcmpProbe::runningPlatform(), settings);
}

// An hour of rounds of 30 hops and the target, saved every 300 rounds: the heap in use and the resident
// memory the monitor has gained, per raw sample its active run holds at the end (its buckets are still
// empty then). The saves' own buffers are gone once they are written; what stays in use is the run.
// `saves` is how many saves were made.
void BM_MemoryPerSampleHeld(benchmark::State &state)
{
    constexpr int hops = 30;
    for (auto _ : state) {
        SimulatedStore simulated;
        const SteppingClock &clock = simulated.clock;
        const std::shared_ptr<FilePathRunStore> &store = simulated.store;
        malloc_trim(0);
        const double heapBefore = double(mallinfo2().uordblks);
        const double residentBefore = residentKib() * 1024;
        // A round a millisecond; the saves below never overlap, as in the program.
        auto monitor = scriptedMonitor(clock, store, hops, std::chrono::milliseconds(1));
        QEventLoop loop;
        int rounds = 0;
        int saving = 0;
        int saves = 0;
        // Saves are far apart in the program: one that falls due while another is still being written waits
        // for it, and the rounds go on meanwhile.
        bool due = false;
        const auto saveWhenDue = [&](std::shared_ptr<const PathRun> run) {
            if (!due || saving > 0)
                return;
            due = false;
            ++saving;
            ++saves;
            detach(saveRun(store, std::move(run), &saving));
        };
        QObject::connect(monitor.get(), &PathMonitorService::runs, &loop, [&](auto run) {
            if (rounds >= 3600 || run != monitor->activeRun() || !monitor->isMonitoring())
                return;
            ++rounds;
            due = due || rounds % 300 == 0;
            saveWhenDue(run);
            if (rounds >= 3600)
                loop.quit();
        });
        detach(monitor->start(QStringLiteral("203.0.113.10")));
        loop.exec();
        // The rounds go on while the last saves end; the samples stay within their hour.
        while (saving > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        saveWhenDue(monitor->activeRun());
        while (saving > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const auto run = monitor->activeRun();
        double samples = 0;
        for (const HopSeries &series : run->hops)
            samples += double(series.samples.size());
        for (const ProtocolSeries &series : run->protocols)
            samples += double(series.samples.size());
        state.counters["samples"] = samples;
        state.counters["saves"] = saves;
        state.counters["heapBytesPerSample"] = (double(mallinfo2().uordblks) - heapBefore) / samples;
        state.counters["residentBytesPerSample"] = (residentKib() * 1024 - residentBefore) / samples;
        monitor.reset();
    }
}
BENCHMARK(BM_MemoryPerSampleHeld)->Unit(benchmark::kMillisecond)->Iterations(1);

// Two simulated hours of 15 hops and the target at a round a second, saved every 30 rounds as the monitor's
// timer does: the processor time (every thread) of each ten minutes of rounds, msAtMinuteN, the ratio of the
// last ten minutes to the ten before the hour, and the heap in use at the end of each hour (the second hour's
// minute buckets stay: a run keeps a day of them). From the hour on, samples leave the raw hour for the
// minute buckets at every round: a run is meant to cost the same from there on.
void BM_TwoSimulatedHoursSavedEvery30Rounds(benchmark::State &state)
{
    constexpr int rounds = 7200;
    constexpr int block = 600;
    for (auto _ : state) {
        SimulatedStore simulated;
        const std::shared_ptr<FilePathRunStore> &store = simulated.store;
        auto monitor = scriptedMonitor(simulated.clock, store, hopCount, std::chrono::milliseconds(0));
        QEventLoop loop;
        int done = 0;
        int saving = 0;
        std::vector<double> blocks;
        std::vector<double> heap; // bytes in use at the end of each ten minutes
        double blockStart = processSeconds();
        QObject::connect(monitor.get(), &PathMonitorService::runs, &loop, [&](auto run) {
            if (done >= rounds || run != monitor->activeRun() || !monitor->isMonitoring())
                return;
            ++done;
            // A save still being written when the next falls due is let finish first, as in the program.
            if (done % 30 == 0) {
                while (saving > 0)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                ++saving;
                detach(saveRun(store, run, &saving));
            }
            if (done % block == 0) {
                while (saving > 0)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                const double now = processSeconds();
                blocks.push_back(now - blockStart);
                heap.push_back(double(mallinfo2().uordblks));
                blockStart = now;
            }
            if (done >= rounds)
                loop.quit();
        });
        detach(monitor->start(QStringLiteral("203.0.113.10")));
        loop.exec();
        for (size_t i = 0; i < blocks.size(); ++i)
            state.counters["msAtMinute" + std::to_string((i + 1) * 10)] = blocks[i] * 1000;
        state.counters["ratio120to60"] = blocks.back() / blocks[5];
        state.counters["heapKiBAtMinute60"] = heap[5] / 1024;
        state.counters["heapKiBAtMinute120"] = heap.back() / 1024;
        state.counters["fileBytes"] = double(QFileInfo(store->path()).size());
        monitor.reset();
    }
}
BENCHMARK(BM_TwoSimulatedHoursSavedEvery30Rounds)->Unit(benchmark::kMillisecond)->Iterations(1);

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
