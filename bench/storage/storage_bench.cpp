// Figures of the storage features on real files:
//   build/release/bin/storage_bench      (after cmake --preset release && cmake --build --preset release)
// The trees are generated under $LAGWARDEN_BENCH_DIR (else the system's temporary folder), so the file
// system they lie on is the one measured; each is removed afterwards.
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "core/async.h"
#include "core/clock.h"
#include "l10n/app_strings.h"
#include "services/platform/desktop_command_runner.h"
#include "services/this_pc/storage_file_system.h"
#include "services/this_pc/storage_insight_service.h"
#include "services/this_pc/storage_reclaim_service.h"

namespace lagwarden {
namespace {

// Every program the scan would run is missing here: the figures are those of the walk itself, not of
// du or the macOS tools.
class NoPrograms final : public DesktopCommandRunner {
public:
    QCoro::Task<DesktopCommandResult> run(QString executable, QStringList, std::chrono::milliseconds) const override
    {
        throw DesktopCommandUnavailable(executable);
        co_return {};
    }
};

// A clock a day ahead: every generated file counts as old for the reclaim's five-minute guard.
class DayAhead final : public Clock {
public:
    Instant now() const override
    {
        return Instant::fromMicroseconds(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count())
            .addSeconds(86'400);
    }
};

QString benchRoot()
{
    const QString configured = qEnvironmentVariable("LAGWARDEN_BENCH_DIR");
    return configured.isEmpty() ? QDir::tempPath() : configured;
}

void writeFile(const QString &path, int bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    static const QByteArray filler(8192, 'x');
    if (fd >= 0) {
        if (bytes > 0)
            (void)!::write(fd, filler.constData(), std::size_t(bytes));
        ::close(fd);
    }
}

// 100 folders of 100 folders, 10 files each (100 to 4,000 bytes): 10,000 folders, 100,000 files.
void generateHome(const QString &home)
{
    QDir().mkpath(home + QStringLiteral("/Library/Preferences"));
    for (int top = 0; top < 100; ++top) {
        for (int sub = 0; sub < 100; ++sub) {
            const QString folder = home + QStringLiteral("/project-%1/module-%2").arg(top).arg(sub);
            QDir().mkpath(folder);
            for (int file = 0; file < 10; ++file)
                writeFile(folder + QStringLiteral("/source-%1.dat").arg(file),
                    100 + (top * 37 + sub * 11 + file * 389) % 3900);
        }
    }
}

qint64 peakResidentKilobytes()
{
    struct rusage usage { };
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs `work` on the event loop to its end while a 1 ms timer measures the longest gap between its ticks:
// how long the loop could not run anything else.
template <typename T> std::pair<T, double> runMeasuringStall(std::function<QCoro::Task<T>()> work)
{
    std::optional<T> result;
    QEventLoop loop;
    using Steady = std::chrono::steady_clock;
    Steady::time_point last = Steady::now();
    double longestMs = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const Steady::time_point now = Steady::now();
        longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    ticks.start(1);
    auto run = [](std::function<QCoro::Task<T>()> job, std::optional<T> *out, QEventLoop *quit) -> QCoro::Task<void> {
        *out = co_await job();
        quit->quit();
    };
    QTimer::singleShot(0, [&] { detach(run(work, &result, &loop)); });
    loop.exec();
    return { std::move(*result), longestMs };
}

void BM_DeepScanOfGeneratedHome(benchmark::State &state)
{
    QTemporaryDir root(benchRoot() + QStringLiteral("/lagwarden-storage-bench-XXXXXX"));
    const QString home = root.path() + QStringLiteral("/home");
    generateHome(home);
    StoragePlatform platform;
    platform.home = home;
    platform.dataVolume = home;
    platform.macosHomeLayout = true;
    platform.deviceOf = StoragePlatform::nativeDeviceOf;
    const AppCatalog catalog(
        [] {
            return std::optional<AppLocale>(AppLocale { QStringLiteral("en"), {} });
        },
        [] { return QList<AppLocale>(); });
    const SystemClock clock;
    StorageInsightService service(std::make_shared<NoPrograms>(), platform, catalog, clock);

    double stall = 0;
    qint64 rssBefore = peakResidentKilobytes();
    int listed = 0;
    for (auto _ : state) {
        auto [insight, longest] = runMeasuringStall<StorageInsight>([&service] { return service.inspect(true); });
        stall = std::max(stall, longest);
        benchmark::DoNotOptimize(insight.findings.size());
    }
    // The walk again on its own, for the count of listed folders.
    listed = StorageInsightService::deepScan({ home }, {}, {}, storage::StopSignal()).listedDirectories;
    state.counters["folders_listed"] = listed;
    state.counters["longest_stall_ms"] = stall;
    state.counters["peak_rss_MiB"] = double(peakResidentKilobytes()) / 1024.0;
    state.counters["peak_rss_growth_MiB"] = double(peakResidentKilobytes() - rssBefore) / 1024.0;
}

void BM_ReclaimFolderOfSmallFiles(benchmark::State &state)
{
    const int files = int(state.range(0));
    const DayAhead clock;
    double stall = 0;
    qint64 freed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir root(benchRoot() + QStringLiteral("/lagwarden-reclaim-bench-XXXXXX"));
        const QString home = root.path() + QStringLiteral("/home");
        const QString caches = home + QStringLiteral("/Library/Caches");
        QDir().mkpath(caches);
        for (int i = 0; i < files; ++i)
            writeFile(caches + QStringLiteral("/entry-%1.cache").arg(i), 512);
        StorageReclaimService service(home, clock);
        StorageFinding finding;
        finding.category = StorageCategory::caches;
        finding.path = caches;
        finding.safety = ReclaimSafety::safeToDelete;
        state.ResumeTiming();

        auto [outcome, longest] = runMeasuringStall<ReclaimOutcome>([&] { return service.reclaim(finding); });
        stall = std::max(stall, longest);
        freed = outcome.freedBytes;

        state.PauseTiming();
        if (outcome.failed != 0 || outcome.skipped != 0 || outcome.refusal)
            state.SkipWithError("the reclaim left entries behind");
        state.ResumeTiming();
    }
    state.counters["freed_MiB"] = double(freed) / (1024.0 * 1024.0);
    state.counters["longest_stall_ms"] = stall;
    state.counters["peak_rss_MiB"] = double(peakResidentKilobytes()) / 1024.0;
    state.SetItemsProcessed(state.iterations() * files);
}

BENCHMARK(BM_DeepScanOfGeneratedHome)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReclaimFolderOfSmallFiles)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace lagwarden

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
