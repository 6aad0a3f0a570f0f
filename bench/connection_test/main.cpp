// connection-test --base-url URL [--seconds N] [--streams N] [--processors N] [--fixed-streams]
//
// Runs one connection test against the measurement server at URL (download and upload phases of N
// seconds, default 10; at most N streams each way, default 16) and prints its figures as one JSON object
// on standard output, with the processor time and the bytes of the download and upload phases so that
// the cost per GiB can be worked out. Progress goes to standard error, one line per event.
// --processors sets the logical processor count the test sees (3 or fewer: no transfer pool, direct
// streams only); by default the machine's own. --fixed-streams starts all the streams at once instead of
// ramping them up.

#include <cstdio>
#include <iostream>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include "core/clock.h"
#include "core/json.h"
#include "l10n/app_strings.h"
#include "services/home/connection_test_service.h"
#include "services/home/connection_test_transfer_pool.h"

namespace lagwarden {
namespace {

double processSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Processor time and bytes at the start of each phase.
struct PhaseMarks {
    double cpuAtDownload = 0, cpuAtUpload = 0, cpuAtCombined = 0;
    qint64 bytesAtUpload = 0, bytesAtCombined = 0;
};

QCoro::Task<void> runOnce(ConnectionTestService *service, ConnectionTestConfig config, int transferWorkers,
    const PhaseMarks *marks, int *exitCode)
{
    try {
        const ConnectionTestResult result = co_await service->run(config);
        Json out = Json::object();
        out["downloadMbps"] = result.downloadMbps;
        out["uploadMbps"] = result.uploadMbps;
        out["downloadPeakMbps"] = result.downloadPeakMbps.value_or(0.0);
        out["uploadPeakMbps"] = result.uploadPeakMbps.value_or(0.0);
        out["idleLatencyMs"] = result.idleLatencyMs;
        out["idleBaselineMs"] = result.idleBaselineMs;
        out["loadedLatencyDownMs"] = result.loadedLatencyDownMs;
        out["loadedLatencyUpMs"] = result.loadedLatencyUpMs;
        out["loadedLatencyCombinedMs"] = result.loadedLatencyCombinedMs.value_or(0.0);
        out["latencyIncreaseMs"] = result.latencyIncreaseMs();
        out["bytesTransferred"] = result.bytesTransferred.value_or(0);
        out["downloadBytes"] = marks->bytesAtUpload;
        out["uploadBytes"] = marks->bytesAtCombined - marks->bytesAtUpload;
        out["downloadCpuSeconds"] = marks->cpuAtUpload - marks->cpuAtDownload;
        out["uploadCpuSeconds"] = marks->cpuAtCombined - marks->cpuAtUpload;
        out["measurementMethod"] = json::string(result.measurementMethod.value_or(QString()));
        out["transferWorkers"] = transferWorkers;
        out["city"] = json::string(result.context.city.value_or(QString())); // empty: no context was read
        std::cout << json::dump(out).toStdString() << std::endl;
        *exitCode = 0;
    } catch (const ConnectionTestException &failure) {
        std::cerr << failure.what() << " " << json::dump(failure.diagnostics()).toStdString() << std::endl;
        *exitCode = 1;
    }
    QCoreApplication::quit();
}

} // namespace
} // namespace lagwarden

int main(int argc, char **argv)
{
    using namespace lagwarden;
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    QString baseUrl;
    int seconds = 10;
    int streams = 16;
    std::optional<int> processors;
    bool adaptive = true;
    const char *usage
        = "usage: connection-test --base-url URL [--seconds N] [--streams N] [--processors N] [--fixed-streams]";
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &option = arguments[i];
        if (option == QLatin1String("--fixed-streams")) {
            adaptive = false;
            continue;
        }
        const QString value = i + 1 < arguments.size() ? arguments[i + 1] : QString();
        bool ok = true;
        if (option == QLatin1String("--base-url"))
            baseUrl = value;
        else if (option == QLatin1String("--seconds"))
            seconds = value.toInt(&ok);
        else if (option == QLatin1String("--streams"))
            streams = value.toInt(&ok);
        else if (option == QLatin1String("--processors"))
            processors = value.toInt(&ok);
        else
            ok = false;
        if (!ok || value.isEmpty()) {
            std::cerr << usage << std::endl;
            return 2;
        }
        ++i;
    }
    if (baseUrl.isEmpty()) {
        std::cerr << usage << std::endl;
        return 2;
    }

    ConnectionTestConfig config;
    config.downloadDuration = std::chrono::seconds(seconds);
    config.uploadDuration = std::chrono::seconds(seconds);
    config.downloadStreams = streams;
    config.uploadStreams = streams;
    config.adaptiveStreams = adaptive;

    ConnectionTestTimings timings;
    timings.logicalProcessors = processors;
    // The bench is a program of its own: the wall clock, and the failures' texts in the system's language.
    const SystemClock clock;
    const AppCatalog catalog([] { return std::optional<AppLocale>(); }, platformPreferredLocales);
    ConnectionTestService service(baseUrl, catalog, {}, {}, clock, timings);
    PhaseMarks marks;
    std::optional<ConnectionTestPhase> last;
    QObject::connect(&service, &ConnectionTestService::progress, [&](const ConnectionTestProgress &event) {
        if (event.phase != last) {
            if (event.phase == ConnectionTestPhase::measuringDownload)
                marks.cpuAtDownload = processSeconds();
            if (event.phase == ConnectionTestPhase::measuringUpload) {
                marks.cpuAtUpload = processSeconds();
                marks.bytesAtUpload = service.lastRunBytes();
            }
            if (event.phase == ConnectionTestPhase::measuringCombined) {
                marks.cpuAtCombined = processSeconds();
                marks.bytesAtCombined = service.lastRunBytes();
            }
            last = event.phase;
        }
        std::fprintf(stderr, "%s %.3f%s%s\n", nameOf(event.phase).toUtf8().constData(), event.progress,
            event.currentMbps ? QStringLiteral(" %1 Mbps").arg(*event.currentMbps, 0, 'f', 1).toUtf8().constData() : "",
            event.latencyMs ? QStringLiteral(" %1 ms").arg(*event.latencyMs, 0, 'f', 2).toUtf8().constData() : "");
    });
    int exitCode = 1;
    const int workers = transferWorkerCount(processors.value_or(QThread::idealThreadCount()));
    detach(runOnce(&service, config, workers, &marks, &exitCode), QStringLiteral("connection test benchmark"));
    application.exec();
    return exitCode;
}
