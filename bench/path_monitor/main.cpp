// path-monitor --target ADDR --seconds N [--interval-ms N] [--rediscovery-ms N] [--persistence-ms N]
//              [--probe-timeout-ms N] [--end-to-end-ms N] [--tcp-port N] [--dns-port N] [--rounds N]
//              [--time-scale F] [--support-dir DIR] [--progress] [--full]
//
// Runs the real path monitor against ADDR with the native hop probe the program would pick (the fallback
// of traceroute and the system ping where none can be opened) for N seconds of monitoring after the
// route was found, then stops it and prints the finished run as one JSON object on standard output: per
// hop its TTL, address, probes sent and answered, loss percent and the median, minimum and maximum
// milliseconds. --interval-ms sets the probe round (1000), --rediscovery-ms and --persistence-ms the
// other two intervals (300000, 30000), --probe-timeout-ms and --end-to-end-ms the limits of a hop probe
// and of an end-to-end probe (1500, 2500); --tcp-port and --dns-port the ports of the end-to-end probes
// (443, 53). --rounds ends the run as soon as every hop has N samples (--seconds still bounds it).
// --time-scale runs the monitor's clock F times as fast as the wall clock (a round 100 ms apart at 600 is
// a minute apart for the run), so that a short run fills minute buckets. --support-dir keeps "path-runs.json" there
// (restored at the start) instead of in a temporary folder. --progress prints {"rounds": K} whenever every hop has K
// samples; --full adds the whole run
// ("run") and the runs restored at the start ("restored").

#include <cstdio>
#include <iostream>

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include "core/async.h"
#include "core/clock.h"
#include "core/json.h"
#include "services/investigate/path_monitor_service.h"
#include "services/investigate/path_run_store.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/network_platform_adapter.h"
#include "services/probes/icmp_probe.h"
#include "services/probes/native/native_hop_probe.h"
#include "services/probes/protocol_probe.h"

namespace lagwarden {
namespace {

struct Options {
    QString target;
    int seconds = 60;
    PathMonitorSettings settings;
    quint16 dnsPort = 53;
    QString supportDir;
    size_t rounds = 0; // 0: run for --seconds
    double timeScale = 1.0;
    bool progress = false;
    bool full = false;
};

template <typename T> Json orNull(const std::optional<T> &value)
{
    return value ? Json(*value) : Json();
}

// The whole run of one hop: its minute buckets and its raw samples.
HopStats wholeRun(const HopSeries &series)
{
    HopStats stats { 0, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt };
    for (const HopBucket &bucket : series.buckets)
        stats = HopStats::merge(stats, bucket.stats);
    return HopStats::merge(stats, series.recent());
}

Json summary(const PathRun &run)
{
    Json hops = Json::array();
    for (const HopSeries &series : run.hops) {
        const HopStats stats = wholeRun(series);
        hops.push_back(Json { { "ttl", series.hop.ttl },
            { "address", series.hop.address ? json::string(*series.hop.address) : Json() }, { "sent", stats.sent },
            { "answered", stats.answered },
            { "lossPercent", stats.sent > 0 ? 100.0 * double(stats.sent - stats.answered) / double(stats.sent) : 0.0 },
            { "medianMs", orNull(stats.median) }, { "minMs", orNull(stats.min) }, { "maxMs", orNull(stats.max) } });
    }
    return Json { { "id", json::string(run.id) }, { "target", json::string(run.target) },
        { "probeMethod", json::string(run.probeMethod) }, { "routeChanges", run.routeChanges },
        { "startedAt", json::string(formatPathRunTime(run.startedAt)) },
        { "endedAt", run.endedAt ? json::string(formatPathRunTime(*run.endedAt)) : Json() }, { "hops", hops } };
}

// The wall clock, running `scale` times as fast from the moment it was made.
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(double scale)
        : _start(SystemClock().now())
        , _scale(scale)
    {
    }
    Instant now() const override
    {
        return _start.addMicroseconds(qint64(double(_elapsed.elapsedMicroseconds()) * _scale));
    }

private:
    Instant _start;
    Stopwatch _elapsed;
    double _scale;
};

// The rounds every hop has had: its raw samples and the probes its buckets hold. Counted at every round
// with --progress, so without working out any figure of the samples.
size_t roundsOf(const PathRun &run)
{
    if (run.hops.empty())
        return 0;
    size_t rounds = SIZE_MAX;
    for (const HopSeries &series : run.hops) {
        size_t sent = series.samples.size();
        for (const HopBucket &bucket : series.buckets)
            sent += size_t(bucket.stats.sent);
        rounds = std::min(rounds, sent);
    }
    return rounds;
}

void printLine(const Json &json)
{
    std::cout << json::dump(json).toStdString() << std::endl;
}

QCoro::Task<void> monitor(PathMonitorService *service, Options options, int *exitCode)
{
    co_await service->restore();
    Json restored = Json::array();
    for (const auto &run : service->history())
        restored.push_back(run->toJson());
    co_await service->start(options.target);
    if (!service->activeRun()) {
        std::cerr << "path-monitor: " << service->lastError().value_or("no run started").toStdString() << std::endl;
        *exitCode = 1;
        QCoreApplication::quit();
        co_return;
    }
    std::cerr << "path-monitor: monitoring " << service->activeRun()->hops.size() << " hops with "
              << service->activeRun()->probeMethod.toStdString() << std::endl;
    // Ends after --seconds, or once every hop has --rounds samples.
    Completion<void> done;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [done]() mutable { done.set(); });
    limit.start(std::chrono::seconds(options.seconds));
    QObject::connect(
        service, &PathMonitorService::runs, &limit, [service, done, rounds = options.rounds](auto run) mutable {
            if (rounds > 0 && run == service->activeRun() && roundsOf(*run) >= rounds)
                done.set();
        });
    co_await done.wait();
    const auto run = service->activeRun();
    co_await service->stop();
    // The probes of the last round end within their limits; let them, so the process ends with nothing
    // in flight.
    co_await QCoro::sleepFor(options.settings.endToEndLimit + options.settings.hopProbeTimeout);
    Json out = summary(*run);
    if (options.full) {
        out["run"] = run->toJson();
        out["restored"] = restored;
    }
    printLine(out);
    QCoreApplication::quit();
}

int usage()
{
    std::cerr << "usage: path-monitor --target ADDR --seconds N [--interval-ms N] [--rediscovery-ms N]"
                 " [--persistence-ms N] [--probe-timeout-ms N] [--end-to-end-ms N] [--tcp-port N] [--dns-port N]"
                 " [--rounds N] [--time-scale F] [--support-dir DIR] [--progress] [--full]\n";
    return 2;
}

} // namespace
} // namespace lagwarden

int main(int argc, char **argv)
{
    using namespace lagwarden;
    QCoreApplication app(argc, argv);
    Options options;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        const auto next = [&]() -> QString { return i + 1 < args.size() ? args[++i] : QString(); };
        const auto milliseconds = [&] { return std::chrono::milliseconds(next().toLongLong()); };
        if (arg == "--target")
            options.target = next();
        else if (arg == "--seconds")
            options.seconds = next().toInt();
        else if (arg == "--interval-ms")
            options.settings.roundInterval = milliseconds();
        else if (arg == "--rediscovery-ms")
            options.settings.rediscoveryInterval = milliseconds();
        else if (arg == "--persistence-ms")
            options.settings.persistenceInterval = milliseconds();
        else if (arg == "--probe-timeout-ms")
            options.settings.hopProbeTimeout = milliseconds();
        else if (arg == "--end-to-end-ms")
            options.settings.endToEndLimit = milliseconds();
        else if (arg == "--rounds")
            options.rounds = size_t(next().toUInt());
        else if (arg == "--time-scale")
            options.timeScale = next().toDouble();
        else if (arg == "--tcp-port")
            options.settings.tcpPort = quint16(next().toUInt());
        else if (arg == "--dns-port")
            options.dnsPort = quint16(next().toUInt());
        else if (arg == "--support-dir")
            options.supportDir = next();
        else if (arg == "--progress")
            options.progress = true;
        else if (arg == "--full")
            options.full = true;
        else
            return usage();
    }
    if (options.target.isEmpty() || options.seconds <= 0 || options.settings.roundInterval.count() <= 0
        || options.timeScale <= 0)
        return usage();

    QTemporaryDir scratch;
    const QString support = options.supportDir.isEmpty() ? scratch.path() : options.supportDir;
    const AppDirectories directories(support, scratch.path(), scratch.path(), scratch.path());
    const ScaledClock clock(options.timeScale);
    auto runner = std::make_shared<ProcessDesktopCommandRunner>();
    PathMonitorService service(clock, runner, NetworkPlatformAdapters::forTarget(),
        std::make_unique<FilePathRunStore>(directories, clock), nativeHopProbeForPlatform(),
        std::make_shared<SocketProtocolProbe>(options.dnsPort), IcmpProbe::runningPlatform(), options.settings);
    if (options.progress) {
        // Every hop has K samples: one line per K, so a caller can act after a number of rounds.
        auto reported = std::make_shared<size_t>(0);
        QObject::connect(&service, &PathMonitorService::runs, &service, [&service, reported](auto run) {
            if (run != service.activeRun() || !service.isMonitoring())
                return;
            const size_t rounds = roundsOf(*run);
            if (rounds > *reported) {
                *reported = rounds;
                printLine(Json { { "rounds", rounds } });
            }
        });
    }
    int exitCode = 0;
    detach(monitor(&service, options, &exitCode), QStringLiteral("path-monitor"));
    app.exec();
    return exitCode;
}
