#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include <QWebSocket>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "measurement_server.h"
#include "models/home/latency_profile.h"
#include "services/home/connection_test_service.h"
#include "support/catalog_stand_in.h"
#include "support/fake_clock.h"
#include "support/http_test_server.h"
#include "support/short_connection_test.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using Phase = ConnectionTestPhase;

constexpr const char *geoJson
    = R"({"city":"Testville","region":"North","country":"NL","isp":"Loop","asn":64500,"colo":"AMS"})";

ConnectionTestConfig shortConfig()
{
    return test::withShortPhases();
}

ConnectionTestTimings shortTimings()
{
    ConnectionTestTimings timings = test::shortConnectionTestTimings();
    // Direct streams unless a test asks for the pool: the machine's own count must not decide.
    timings.logicalProcessors = 3;
    return timings;
}

// The same with the transfer pool of a machine with this many processors.
ConnectionTestTimings poolTimings(int processors = 8)
{
    ConnectionTestTimings timings = shortTimings();
    timings.logicalProcessors = processors;
    return timings;
}

MeasurementServerSwitches withGeo()
{
    MeasurementServerSwitches switches;
    switches.geoBody = geoJson;
    return switches;
}

// A stand-in server on 127.0.0.1, a service pointed at it, and every progress event it sent.
struct Harness {
    explicit Harness(MeasurementServerSwitches switches = withGeo(), ConnectionTestTimings timings = shortTimings(),
        ConnectionTestService::LinkDetailReader link = {}, ConnectionTestService::NetworkIdentityReader identity = {})
        : server(std::move(switches))
    {
        server.start();
        service = std::make_unique<ConnectionTestService>(QString::fromStdString(server.baseUrl()),
            test::catalogFollowingTheSystem(), std::move(link), std::move(identity), clock, timings);
        QObject::connect(service.get(), &ConnectionTestService::progress,
            [this](const ConnectionTestProgress &event) { events.push_back(event); });
    }

    ConnectionTestResult run(ConnectionTestConfig config = shortConfig())
    {
        return test::waitFor(service->run(config), 30s);
    }

    ConnectionTestException failure(ConnectionTestConfig config = shortConfig())
    {
        try {
            test::waitFor(service->run(config), 30s);
        } catch (const ConnectionTestException &error) {
            return error;
        }
        ADD_FAILURE() << "the test did not fail";
        return ConnectionTestException(QString());
    }

    // The phases of the events with repeats folded: the order of the run.
    std::vector<Phase> phaseOrder() const
    {
        std::vector<Phase> order;
        for (const auto &event : events) {
            if (order.empty() || order.back() != event.phase)
                order.push_back(event.phase);
        }
        return order;
    }

    MeasurementServer server;
    test::FakeClock clock;
    std::unique_ptr<ConnectionTestService> service;
    std::vector<ConnectionTestProgress> events;
};

TEST(ConnectionTestService, WholeRunGivesPlausibleFiguresInOrder)
{
    for (const int processors : { 3, 8 }) {
        SCOPED_TRACE(testing::Message() << processors << " processors");
        Harness harness(withGeo(), poolTimings(processors));
        const ConnectionTestResult result = harness.run();

        EXPECT_EQ(harness.phaseOrder(),
            (std::vector<Phase> { Phase::locating, Phase::measuringLatency, Phase::measuringDownload,
                Phase::measuringUpload, Phase::measuringCombined, Phase::complete }));
        ASSERT_FALSE(harness.events.empty());
        EXPECT_DOUBLE_EQ(harness.events.front().progress, 0.02);
        EXPECT_DOUBLE_EQ(harness.events.back().progress, 1.0);
        double previous = 0.0;
        for (const auto &event : harness.events) {
            EXPECT_GE(event.progress, previous) << nameOf(event.phase).toStdString();
            previous = event.progress;
            const auto within
                = [&](double low, double high) { return event.progress >= low && event.progress <= high; };
            if (event.phase == Phase::measuringDownload) {
                EXPECT_TRUE(within(0.2, 0.5)) << event.progress;
            } else if (event.phase == Phase::measuringUpload) {
                EXPECT_TRUE(within(0.5, 0.82)) << event.progress;
            } else if (event.phase == Phase::measuringCombined) {
                EXPECT_TRUE(within(0.82, 0.98)) << event.progress;
            }
        }

        EXPECT_EQ(result.platform, QStringLiteral("macos"));
        EXPECT_EQ(result.timestamp, harness.clock.now());
        EXPECT_EQ(result.measurementMethod, QStringLiteral("load:0:4:true"));
        // How fast loopback is depends on the machine; bench/connection_test measures it.
        EXPECT_GT(result.downloadMbps, 0.0);
        EXPECT_GT(result.uploadMbps, 0.0);
        EXPECT_GE(*result.downloadPeakMbps, result.downloadMbps);
        EXPECT_GE(*result.uploadPeakMbps, result.uploadMbps);
        EXPECT_EQ(result.latencySamples, 5);
        EXPECT_EQ(result.idleSamplesMs.size(), 5);
        EXPECT_DOUBLE_EQ(result.packetLossPercent, 0.0);
        EXPECT_GT(result.idleLatencyMs, 0.0);
        EXPECT_GT(result.idleBaselineMs, 0.0);
        EXPECT_FALSE(result.loadedDownSamplesMs.isEmpty());
        EXPECT_FALSE(result.loadedUpSamplesMs.isEmpty());
        EXPECT_FALSE(result.loadedCombinedSamplesMs.isEmpty());
        for (const QList<double> *samples :
            { &result.loadedDownSamplesMs, &result.loadedUpSamplesMs, &result.loadedCombinedSamplesMs }) {
            for (double sample : *samples)
                EXPECT_TRUE(sample >= 0.0 && sample <= 2000.0) << sample;
        }
        const MeasurementServerCounters counters = harness.server.counters();
        ASSERT_TRUE(result.bytesTransferred.has_value());
        EXPECT_GT(*result.bytesTransferred, 0);
        EXPECT_LE(*result.bytesTransferred, counters.downloadBytesSent + counters.uploadBytesReceived);
        EXPECT_FALSE(result.byteLimited);
        EXPECT_EQ(result.context.city, QStringLiteral("Testville"));
        EXPECT_EQ(result.context.asn, 64500);
        EXPECT_EQ(result.context.colo, QStringLiteral("AMS"));
        EXPECT_FALSE(result.context.networkFingerprint.has_value());

        // A second run starts from nothing: its first event has empty lists and no rates.
        harness.events.clear();
        harness.run();
        ASSERT_FALSE(harness.events.empty());
        const ConnectionTestProgress &first = harness.events.front();
        EXPECT_EQ(first.phase, Phase::locating);
        EXPECT_TRUE(first.idleSamplesMs.isEmpty() && first.loadedDownSamplesMs.isEmpty()
            && first.loadedUpSamplesMs.isEmpty() && first.loadedCombinedSamplesMs.isEmpty());
        EXPECT_FALSE(first.idleBaselineMs || first.downloadMbps || first.uploadMbps || first.currentMbps);
    }
}

TEST(ConnectionTestService, NamesTheMethodOfAFixedEightStreamRun)
{
    Harness harness;
    ConnectionTestConfig config = shortConfig();
    config.downloadDuration = 5s;
    // Every phase ends at its byte cap, long before its length: on a busy machine a short phase can be over
    // before its streams start, and a stream that starts at its deadline sends nothing.
    config.byteCapPerCounter = 16'000'000;
    config.uploadDuration = 20s;
    config.combinedDuration = 20s;
    config.downloadStreams = 8;
    config.adaptiveStreams = false;
    const ConnectionTestResult result = harness.run(config);
    EXPECT_EQ(result.measurementMethod, QStringLiteral("load:5:8:false"));
    EXPECT_EQ(harness.server.counters().peakDownloads, 8);
}

TEST(ConnectionTestService, ClampsTheStreamCount)
{
    Harness harness;
    ConnectionTestConfig config = shortConfig();
    config.adaptiveStreams = false;
    config.downloadStreams = 40;
    config.uploadStreams = 0;
    harness.run(config);
    const MeasurementServerCounters counters = harness.server.counters();
    EXPECT_EQ(counters.peakDownloads, 32);
    EXPECT_EQ(counters.peakUploads, 1);
}

TEST(ConnectionTestService, RampsUpWhileEachDoublingRaisesTheRate)
{
    // Every connection is limited, so each doubling of the streams nearly doubles the rate.
    MeasurementServerSwitches switches = withGeo();
    switches.rateLimitBytesPerSecond = 2'000'000;
    Harness harness(switches);
    ConnectionTestConfig config = shortConfig();
    config.downloadDuration = 1500ms;
    // The upload phases only have to measure something: an upload stream builds its payload after the
    // phase's deadline is set, which on a loaded machine under the sanitizers can take most of 300 ms.
    config.uploadDuration = 1s;
    config.combinedDuration = 1s;
    config.downloadStreams = 16;
    config.uploadStreams = 2;
    config.rampInterval = 200ms;
    harness.run(config);
    EXPECT_EQ(harness.server.counters().peakDownloads, 16);
}

TEST(ConnectionTestService, FailsWhenNoIdleProbeIsAnswered)
{
    MeasurementServerSwitches refused = withGeo();
    refused.refusals = { { "/__ws", 403 }, { "/__down", 503 } };
    MeasurementServerSwitches silent = withGeo();
    silent.stalls = { "/__ws" };
    for (const MeasurementServerSwitches &switches : { refused, silent }) {
        SCOPED_TRACE(switches.stalls.empty() ? "refused" : "silent echo");
        ConnectionTestTimings timings = shortTimings();
        timings.probeLimit = 200ms;
        Harness harness(switches, timings);
        const ConnectionTestException failure = harness.failure();
        EXPECT_EQ(failure.message(),
            QStringLiteral("Could not reach the Lagwarden test server. Check your connection and try again."));
        EXPECT_EQ(failure.phase(), Phase::measuringLatency);
        EXPECT_TRUE(failure.diagnostics().empty());
        ASSERT_FALSE(harness.events.empty());
        EXPECT_EQ(harness.events.back().phase, Phase::failed);
        EXPECT_DOUBLE_EQ(harness.events.back().progress, 0.0);
    }
}

TEST(ConnectionTestService, CountsTheDownloadBytesWhileUploading)
{
    // A context that is not JSON leaves the result without one; the test goes on.
    MeasurementServerSwitches switches;
    switches.geoBody = "<html>not json</html>";
    Harness harness(switches);
    qint64 atUploadStart = -1;
    qint64 duringUpload = -1;
    QObject::connect(harness.service.get(), &ConnectionTestService::progress, [&](const ConnectionTestProgress &event) {
        if (event.phase != Phase::measuringUpload)
            return;
        if (atUploadStart < 0)
            atUploadStart = harness.service->lastRunBytes();
        else
            duringUpload = harness.service->lastRunBytes(); // the last event of the phase
    });
    const ConnectionTestResult result = harness.run();
    EXPECT_GT(atUploadStart, 0);
    EXPECT_GT(duringUpload, atUploadStart);
    EXPECT_GT(*result.bytesTransferred, duringUpload);
    EXPECT_EQ(result.context, ConnectionContext());
}

TEST(ConnectionTestService, StopsEachPhaseAtItsByteCap)
{
    for (const int processors : { 3, 8 }) {
        SCOPED_TRACE(testing::Message() << processors << " processors");
        // Phases far longer than the cap takes: they end early only when their streams stop at the cap,
        // the direct ones at their next piece or chunk, the pool's when the pool is told to stop them.
        Harness harness(withGeo(), poolTimings(processors));
        ConnectionTestConfig config = shortConfig();
        config.byteCapPerCounter = 3'000'000;
        config.downloadDuration = 20s;
        config.uploadDuration = 20s;
        config.combinedDuration = 20s;
        std::map<Phase, double> last;
        QObject::connect(harness.service.get(), &ConnectionTestService::progress,
            [&](const ConnectionTestProgress &event) { last[event.phase] = event.progress; });
        const ConnectionTestResult result = harness.run(config);
        EXPECT_TRUE(result.byteLimited);
        EXPECT_TRUE(harness.service->lastRunByteLimited());
        // Four counters (download, upload, and both of the combined phase), each stopped at its cap.
        EXPECT_GE(*result.bytesTransferred, 4 * 3'000'000);
        const MeasurementServerCounters counters = harness.server.counters();
        EXPECT_LE(*result.bytesTransferred, counters.downloadBytesSent + counters.uploadBytesReceived);
        // Each phase ended before half its length.
        EXPECT_LT(last[Phase::measuringDownload], 0.2 + 0.3 / 2);
        EXPECT_LT(last[Phase::measuringUpload], 0.5 + 0.32 / 2);
        EXPECT_LT(last[Phase::measuringCombined], 0.82 + 0.16 / 2);
    }
}

TEST(ConnectionTestService, TakesTheBaselineFromTheUploadProbeWhenTheDownloadOneHasNone)
{
    // The echo is refused until the upload phase (the idle probes go over HTTP then), and answers late
    // from then on, so the baseline shows which probe it came from.
    constexpr int echoDelayMs = 50;
    MeasurementServerSwitches switches = withGeo();
    switches.refusals["/__ws"] = 403;
    Harness harness(switches);
    bool baselineDuringDownload = false;
    QObject::connect(harness.service.get(), &ConnectionTestService::progress, [&](const ConnectionTestProgress &event) {
        if (event.phase == Phase::measuringDownload)
            baselineDuringDownload = baselineDuringDownload || event.idleBaselineMs.has_value();
        if (event.phase == Phase::measuringUpload && harness.server.switches().refusals.count("/__ws")) {
            harness.server.setReplyDelayMs(echoDelayMs);
            harness.server.setRefusal("/__ws", 0);
        }
    });
    const ConnectionTestResult result = harness.run();
    EXPECT_FALSE(baselineDuringDownload);
    // Only the upload probe's pings waited for the server's delay.
    EXPECT_GE(result.idleBaselineMs, double(echoDelayMs));
}

// An upload whose first answers come after its length is up: its last ticks are at the end of its share,
// which must be where the next phase begins.
TEST(ConnectionTestService, APhaseThatRunsPastItsLengthEndsWhereTheNextBegins)
{
    // The answers' time-out is far past their delay, and the upload long enough for its streams to start on
    // a busy machine: the answers arrive after the length, never after the time-out.
    ConnectionTestTimings timings = shortTimings();
    timings.streamGrace = 30s;
    Harness harness(withGeo(), timings);
    QObject::connect(harness.service.get(), &ConnectionTestService::progress, [&](const ConnectionTestProgress &event) {
        harness.server.setReplyDelayMs(event.phase == Phase::measuringUpload ? 1500 : 0);
    });
    ConnectionTestConfig config = shortConfig();
    config.uploadDuration = 1s;
    harness.run(config);
    double previous = 0.0;
    double uploadEnd = 0.0;
    for (const auto &event : harness.events) {
        EXPECT_GE(event.progress, previous) << nameOf(event.phase).toStdString();
        previous = event.progress;
        if (event.phase == Phase::measuringUpload) {
            EXPECT_LE(event.progress, 0.82);
            uploadEnd = event.progress;
        }
    }
    EXPECT_DOUBLE_EQ(uploadEnd, 0.82);
}

TEST(ConnectionTestService, LatencyAddedUnderLoadShowsInTheLoadedLatency)
{
    constexpr double loadDelayMs = 60;
    MeasurementServerSwitches switches = withGeo();
    switches.loadDelayMs = int(loadDelayMs);
    Harness harness(switches);
    const ConnectionTestResult result = harness.run();
    // Every echo the server answered while a transfer ran waited the delay. A phase's first probe starts
    // with the phase and may be answered before its streams start; the median is past such strays.
    for (const QList<double> *samples :
        { &result.loadedDownSamplesMs, &result.loadedUpSamplesMs, &result.loadedCombinedSamplesMs }) {
        ASSERT_FALSE(samples->isEmpty());
        EXPECT_GE(LatencyProfile::percentile(*samples, 0.5), loadDelayMs);
    }
}

// One answer of the load probe's baseline comes late, as one lost and sent again does (each phase's socket
// is new, so its first echo is a baseline ping). The baseline stays at what the others answered, so the
// rise under load is still measured from the idle line; a mean of the five would take a fifth of the late
// answer and hide as much of the rise.
TEST(ConnectionTestService, OneLateBaselineAnswerLeavesTheBaselineAndTheRise)
{
    constexpr double lateMs = 600;
    constexpr double loadDelayMs = 200;
    MeasurementServerSwitches switches = withGeo();
    switches.firstEchoDelayMs = int(lateMs);
    switches.loadDelayMs = int(loadDelayMs);
    Harness harness(switches);
    const ConnectionTestResult result = harness.run();
    ASSERT_FALSE(result.loadedDownSamplesMs.isEmpty());
    EXPECT_LT(result.idleBaselineMs, lateMs / 5);
    EXPECT_GE(LatencyProfile::percentile(result.loadedDownSamplesMs, 0.5), loadDelayMs);
    EXPECT_GT(result.latencyIncreaseMs(), result.worstLoadedLatencyMs() - lateMs / 5);
}

TEST(ConnectionTestService, ReportsRefusedTransfersWithTheirCauses)
{
    struct Case {
        const char *path;
        int status;
        ConnectionTestTimings timings;
        const char *message;
        Phase phase;
        int poolWorkers; // 0: direct streams only
        int poolStreams;
    };
    ConnectionTestTimings stalledHead = shortTimings();
    stalledHead.streamHeadLimit = 300ms;
    ConnectionTestTimings stalledHeadWithPool = stalledHead;
    stalledHeadWithPool.logicalProcessors = 8;
    const Case cases[] = {
        { "/__down", 404, shortTimings(),
            "Download could not be measured — no data was received from the server (direct: HTTP 404 ×4).",
            Phase::measuringDownload, 0, 0 },
        { "/__up", 503, shortTimings(),
            "Upload could not be measured — no data was accepted by the server (direct: HTTP 503 ×4).",
            Phase::measuringUpload, 0, 0 },
        // A server that never answers a download request: each stream gives up at its head limit.
        { "/__down", 0, stalledHead,
            "Download could not be measured — no data was received from the server (direct: TimeoutException ×4).",
            Phase::measuringDownload, 0, 0 },
        // With the pool: its streams are refused, the phase falls back to direct streams, refused too.
        { "/__down", 404, poolTimings(4),
            "Download could not be measured — no data was received from the server (pool: HTTP 404 ×4; direct: HTTP "
            "404 ×4).",
            Phase::measuringDownload, 2, 4 },
        { "/__up", 503, poolTimings(8),
            "Upload could not be measured — no data was accepted by the server (pool: HTTP 503 ×4; direct: HTTP 503 "
            "×4).",
            Phase::measuringUpload, 4, 4 },
        // Pool requests still unanswered 3 s after the deadline are abandoned without a death.
        { "/__down", 0, stalledHeadWithPool,
            "Download could not be measured — no data was received from the server (direct: TimeoutException ×4).",
            Phase::measuringDownload, 4, 4 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        MeasurementServerSwitches switches = withGeo();
        if (c.status)
            switches.refusals[c.path] = c.status;
        else
            switches.stalls = { c.path };
        // A refusal is answered at once; a machine starved by other work may still take longer than the
        // short head limit to read it, which would make it a time-out.
        ConnectionTestTimings timings = c.timings;
        if (c.status)
            timings.streamHeadLimit = 30s;
        Harness harness(switches, timings);
        // A phase that waits for stalled pool requests outlasts its echo socket's pings at the usual tick,
        // and the HTTP probes after them would stall too.
        ConnectionTestConfig config = shortConfig();
        config.probeInterval = 60ms;
        const ConnectionTestException failure = harness.failure(config);
        EXPECT_EQ(failure.message().toStdString(), c.message);
        EXPECT_EQ(failure.phase(), c.phase);
        const Json &diagnostics = failure.diagnostics();
        EXPECT_EQ(diagnostics.value("transport", ""), c.poolWorkers ? "pool" : "direct");
        EXPECT_EQ(diagnostics.value("poolIsolates", -1), c.poolWorkers);
        EXPECT_EQ(diagnostics.value("poolStreamsStarted", -1), c.poolStreams);
        EXPECT_EQ(diagnostics.value("directStreamsStarted", 0), 4);
        EXPECT_EQ(diagnostics.value("fellBackToDirect", !c.poolWorkers), c.poolWorkers > 0);
        EXPECT_EQ(diagnostics.value("firstByteSeen", true), false);
        EXPECT_EQ(harness.events.back().phase, Phase::failed);
    }
}

TEST(ConnectionTestService, AServerThatStopsMidTestIsContactLostInPlainWords)
{
    // The server stops as a phase starts. Each stopped phase lasts 10 s, so its own progress, which follows
    // its clock, tells whether it ended when its streams could not reach the server or sat out its length.
    struct Case {
        Phase phase;
        double start; // the progress fractions of the phase's start
        double span; // and of its length
    };
    const Case cases[] = {
        { Phase::measuringDownload, 0.2, 0.3 },
        { Phase::measuringUpload, 0.5, 0.32 },
        { Phase::measuringCombined, 0.82, 0.16 },
    };
    for (const int processors : { 3, 8 }) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << processors << " processors, " << nameOf(c.phase).toStdString());
            Harness harness(withGeo(), poolTimings(processors));
            ConnectionTestConfig config = shortConfig();
            // More than the ramp's first four, so that it has steps left to take.
            config.downloadStreams = 8;
            config.uploadStreams = 8;
            if (c.phase == Phase::measuringDownload)
                config.downloadDuration = 10s;
            else if (c.phase == Phase::measuringUpload)
                config.uploadDuration = 10s;
            else
                config.combinedDuration = 10s;
            bool stopped = false;
            double furthest = 0.0; // the stopped phase's progress
            QObject::connect(harness.service.get(), &ConnectionTestService::progress,
                [&harness, &stopped, &furthest, phase = c.phase](const ConnectionTestProgress &event) {
                    if (event.phase != phase)
                        return;
                    if (!stopped) {
                        stopped = true;
                        harness.server.stop();
                    }
                    furthest = std::max(furthest, event.progress);
                });
            const ConnectionTestException failure = harness.failure(config);
            ASSERT_TRUE(stopped);
            // Not the streams' failure kinds: those stay in the diagnostics.
            EXPECT_EQ(failure.message(), AppLocalizationsEn().speedServerContactLost());
            EXPECT_EQ(failure.phase(), c.phase);
            // Over before half its length.
            EXPECT_LT(furthest, c.start + c.span / 2);
            if (c.phase != Phase::measuringCombined) {
                const Json &diagnostics = failure.diagnostics();
                const std::string deaths = diagnostics.value("poolStreamDeaths", std::string()) + "; "
                    + diagnostics.value("directStreamDeaths", std::string());
                EXPECT_NE(deaths.find("SocketException"), std::string::npos) << deaths;
            }
        }
    }
}

TEST(ConnectionTestService, FallsBackToDirectStreamsWhenThePoolDeliversNothing)
{
    // The pool's first requests are held unanswered; the direct streams that follow are served.
    MeasurementServerSwitches switches = withGeo();
    Harness harness(switches, poolTimings());
    bool released = false;
    QObject::connect(harness.service.get(), &ConnectionTestService::progress, [&](const ConnectionTestProgress &event) {
        if (event.phase != Phase::measuringDownload || released)
            return;
        MeasurementServerSwitches now = harness.server.switches();
        if (now.stalls.empty()) {
            now.stalls = { "/__down" };
            harness.server.setSwitches(now);
        } else if (harness.server.counters().requests["GET /__down"] >= 4) {
            now.stalls.clear();
            harness.server.setSwitches(now);
            released = true;
        }
    });
    ConnectionTestConfig config = shortConfig();
    config.downloadDuration = 1s;
    const ConnectionTestResult result = harness.run(config);
    EXPECT_TRUE(released);
    EXPECT_GT(result.downloadMbps, 0.0);
    // Four pool requests, then the direct streams' own.
    EXPECT_GT(harness.server.counters().requests["GET /__down"], 4);
}

TEST(ConnectionTestService, PoolAndDirectStreamsCountOnlyWhatTheServerMoved)
{
    // Four streams each way, each connection limited to 1 MB/s, which keeps the test light. Whoever moves
    // the bytes, a phase counts no byte the server did not send (download) or take (upload); how close
    // both come to the 32 Mbps the server allows depends on the machine, and
    // bench/connection_test/pool-versus-direct measures it.
    MeasurementServerSwitches switches = withGeo();
    switches.rateLimitBytesPerSecond = 1'000'000;
    ConnectionTestConfig config = shortConfig();
    config.adaptiveStreams = false;
    config.downloadDuration = 1500ms;
    config.uploadDuration = 1500ms;
    config.warmupDuration = 300ms;
    for (const int processors : { 3, 8 }) {
        SCOPED_TRACE(testing::Message() << processors << " processors");
        Harness harness(switches, poolTimings(processors));
        // At the start of the next phase every stream of the last one has reported its end.
        std::optional<qint64> downloaded, downloadSent, uploaded, uploadTaken;
        QObject::connect(
            harness.service.get(), &ConnectionTestService::progress, [&](const ConnectionTestProgress &event) {
                if (event.phase == Phase::measuringUpload && !downloaded) {
                    downloaded = harness.service->lastRunBytes();
                    downloadSent = harness.server.counters().downloadBytesSent;
                }
                if (event.phase == Phase::measuringCombined && !uploaded) {
                    uploaded = harness.service->lastRunBytes() - *downloaded;
                    uploadTaken = harness.server.counters().uploadBytesReceived;
                }
            });
        const ConnectionTestResult result = harness.run(config);
        ASSERT_TRUE(downloaded && uploaded);
        EXPECT_GT(*downloaded, 0);
        EXPECT_LE(*downloaded, *downloadSent);
        EXPECT_GT(*uploaded, 0);
        EXPECT_LE(*uploaded, *uploadTaken);
        EXPECT_GT(result.downloadMbps, 0.0);
        EXPECT_GT(result.uploadMbps, 0.0);
    }
}

// A stream request as the server saw it, but for its cache buster, which every request has of its own.
struct StreamRequest {
    QByteArray method;
    QString path;
    QStringList queryKeys; // in their order in the target
    QString bytes; // the query's "bytes"; empty for an upload
    test::HttpHeaders headers;
    qint64 bodySize = 0;

    auto key() const { return std::tie(method, path, queryKeys, bytes, headers, bodySize); }
    friend bool operator==(const StreamRequest &a, const StreamRequest &b) { return a.key() == b.key(); }
    friend bool operator<(const StreamRequest &a, const StreamRequest &b) { return a.key() < b.key(); }
};

std::ostream &operator<<(std::ostream &out, const StreamRequest &request)
{
    out << request.method.constData() << ' ' << request.path.toStdString() << " ?"
        << request.queryKeys.join(u',').toStdString() << " bytes=" << request.bytes.toStdString() << " body "
        << request.bodySize;
    for (const auto &[name, value] : request.headers)
        out << " | " << name.constData() << ": " << value.constData();
    return out;
}

// The kit's recording server in place of the stand-in: an echo, a context, and bodies of the size asked.
void routeMeasurements(test::HttpTestServer &recorder)
{
    recorder.routeWebSocket(QStringLiteral("/__ws"), [](QWebSocket *socket) {
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
            [socket](const QString &text) { socket->sendTextMessage(text); });
    });
    recorder.route("GET", QStringLiteral("/__geo"),
        [](const test::HttpRequest &) { return test::HttpResponse::text(200, geoJson, "application/json"); });
    recorder.route("HEAD", QStringLiteral("/__down"),
        [](const test::HttpRequest &) { return test::HttpResponse::text(200, QByteArray()); });
    recorder.route("GET", QStringLiteral("/__down"), [](const test::HttpRequest &request) {
        const qint64 bytes = request.queryValue(u"bytes").value_or(QStringLiteral("0")).toLongLong();
        return test::HttpResponse::stream(bytes, test::fillerBody(bytes));
    });
    recorder.route(
        "POST", QStringLiteral("/__up"), [](const test::HttpRequest &) { return test::HttpResponse::text(200, "ok"); },
        test::HttpTestServer::RequestBody::CountOnly);
}

// The cache busters tell the transports apart: the time and a counter in decimal for the direct streams,
// a random 32-bit number in hexadecimal for the pool.
bool sentByThePool(const test::HttpRequest &request)
{
    return request.queryValue(u"t").value_or(QString()).size() <= 8;
}

TEST(ConnectionTestService, PoolAndDirectStreamsSendTheSameRequests)
{
    test::HttpTestServer recorder;
    routeMeasurements(recorder);

    ConnectionTestConfig config = shortConfig();
    config.adaptiveStreams = false;
    config.downloadStreams = 2;
    config.uploadStreams = 2;
    config.downloadDuration = 1500ms;
    config.uploadDuration = 1500ms;
    // Payload and smallest chunk alike: every chunk has that size, whatever the rate.
    config.uploadPayloadBytes = 262'144;
    config.minChunkBytes = 262'144;
    // A run on the pool sends all its phases there; one with direct streams only sends all directly.
    test::FakeClock clock;
    std::map<QString, std::set<StreamRequest>> byTransport;
    std::set<QString> directBusters;
    qsizetype directRequests = 0;
    for (const int processors : { 3, 8 }) {
        SCOPED_TRACE(testing::Message() << processors << " processors");
        const qsizetype before = qsizetype(recorder.requests().size());
        ConnectionTestService service(
            recorder.baseUrl(), test::catalogFollowingTheSystem(), {}, {}, clock, poolTimings(processors));
        test::waitFor(service.run(config), 30s);
        for (auto it = recorder.requests().begin() + before; it != recorder.requests().end(); ++it) {
            const test::HttpRequest &request = *it;
            if (request.method == "HEAD" || (request.path != "/__down" && request.path != "/__up"))
                continue; // latency probes and the context
            const QString buster = request.queryValue(u"t").value_or(QString());
            ASSERT_FALSE(buster.isEmpty()) << request.target.constData();
            const bool pool = sentByThePool(request);
            if (!pool) {
                directBusters.insert(buster);
                ++directRequests;
            }
            StreamRequest seen { request.method, request.path, {}, request.queryValue(u"bytes").value_or(QString()),
                request.headers, request.bodySize };
            for (const auto &[key, value] : request.query)
                seen.queryKeys.append(key);
            byTransport[pool ? QStringLiteral("pool") : QStringLiteral("direct")].insert(seen);
        }
    }
    const StreamRequest download { "GET", QStringLiteral("/__down"), { QStringLiteral("bytes"), QStringLiteral("t") },
        QString::number(config.downloadRequestBytes), {}, 0 };
    const StreamRequest upload { "POST", QStringLiteral("/__up"), { QStringLiteral("t") }, QString(), {}, 262'144 };
    for (const QString &transport : { QStringLiteral("direct"), QStringLiteral("pool") }) {
        SCOPED_TRACE(transport.toStdString());
        // One download request and one upload request, each sent alike every time.
        const std::set<StreamRequest> &requests = byTransport[transport];
        ASSERT_EQ(requests.size(), 2u) << testing::PrintToString(requests);
        for (StreamRequest request : requests) {
            const std::pair<QByteArray, QByteArray> identity { "Accept-Encoding", "identity" };
            EXPECT_TRUE(std::find(request.headers.begin(), request.headers.end(), identity) != request.headers.end())
                << request;
            request.headers.clear();
            EXPECT_TRUE(request == download || request == upload) << request;
        }
    }
    EXPECT_EQ(byTransport[QStringLiteral("pool")], byTransport[QStringLiteral("direct")]);
    // The direct streams' busters never repeat.
    EXPECT_EQ(qsizetype(directBusters.size()), directRequests);
}

TEST(ConnectionTestService, RunsTheCombinedPhaseOnThePool)
{
    // The latency probes run on the service's event loop: with the pool there, no stream of the combined
    // phase may run beside them and delay their answers.
    test::HttpTestServer recorder;
    routeMeasurements(recorder);
    test::FakeClock clock;
    ConnectionTestService service(recorder.baseUrl(), test::catalogFollowingTheSystem(), {}, {}, clock, poolTimings());
    std::optional<std::size_t> combinedFrom;
    QObject::connect(&service, &ConnectionTestService::progress, [&](const ConnectionTestProgress &event) {
        if (event.phase == Phase::measuringCombined && !combinedFrom)
            combinedFrom = recorder.requests().size();
    });
    ConnectionTestConfig config = shortConfig();
    config.adaptiveStreams = false;
    // Each phase ends at its byte cap, long before its deadline: a phase gives the pool a share of its length
    // to deliver its first bytes before it falls back to direct streams, and under the sanitizers on a busy
    // machine the pool's threads can take longer than that share of a short phase to start.
    config.byteCapPerCounter = 16'000'000;
    config.downloadDuration = 10s;
    config.uploadDuration = 10s;
    config.combinedDuration = 10s;
    const ConnectionTestResult result = test::waitFor(service.run(config), 60s);
    EXPECT_FALSE(result.loadedCombinedSamplesMs.isEmpty());
    ASSERT_TRUE(combinedFrom);
    std::map<QString, int> poolRequests;
    for (auto it = recorder.requests().begin() + qsizetype(*combinedFrom); it != recorder.requests().end(); ++it) {
        if (it->method == "HEAD" || (it->path != "/__down" && it->path != "/__up"))
            continue;
        EXPECT_TRUE(sentByThePool(*it)) << it->target.constData();
        ++poolRequests[it->path];
    }
    EXPECT_GT(poolRequests[QStringLiteral("/__down")], 0);
    EXPECT_GT(poolRequests[QStringLiteral("/__up")], 0);
}

QCoro::Task<void> runSideBySide(
    ConnectionTestService *first, ConnectionTestService *second, ConnectionTestConfig config)
{
    // Both runs start before either is awaited.
    Completion<ConnectionTestResult> one, other;
    detail::settle<ConnectionTestResult>(first->run(config), one);
    detail::settle<ConnectionTestResult>(second->run(config), other);
    co_await one.wait();
    co_await other.wait();
}

TEST(ConnectionTestService, TestsSideBySideCountOnlyTheirOwnBytes)
{
    // A user's test and a scheduled background check may run at the same time, each on its own service.
    // Every byte a phase counts must be one the server moved for that test.
    MeasurementServer server(withGeo());
    server.start();
    test::FakeClock clock;
    const QString baseUrl = QString::fromStdString(server.baseUrl());
    ConnectionTestService user(baseUrl, test::catalogFollowingTheSystem(), {}, {}, clock, poolTimings());
    ConnectionTestService background(baseUrl, test::catalogFollowingTheSystem(), {}, {}, clock, poolTimings());
    // Each phase ends at its byte cap, long before its deadline: two runs on one event loop, under the
    // sanitizers on a busy machine, can take most of a short phase before their streams start, and a
    // stream that starts at its deadline sends nothing.
    ConnectionTestConfig config = shortConfig();
    config.byteCapPerCounter = 16'000'000;
    config.downloadDuration = 10s;
    config.uploadDuration = 10s;
    config.combinedDuration = 10s;
    test::waitFor(runSideBySide(&user, &background, config), 120s);
    const MeasurementServerCounters counters = server.counters();
    EXPECT_GT(user.lastRunBytes(), 0);
    EXPECT_GT(background.lastRunBytes(), 0);
    EXPECT_LE(
        user.lastRunBytes() + background.lastRunBytes(), counters.downloadBytesSent + counters.uploadBytesReceived);
}

TEST(ConnectionTestService, MeasuresStreamsThatAreCutShort)
{
    for (const int processors : { 3, 8 }) {
        SCOPED_TRACE(testing::Message() << processors << " processors");
        MeasurementServerSwitches switches = withGeo();
        switches.cutAfterBytes = 200'000;
        Harness harness(switches, poolTimings(processors));
        const ConnectionTestResult result = harness.run();
        EXPECT_GT(result.downloadMbps, 0.0);
        EXPECT_GT(result.uploadMbps, 0.0);
    }
}

TEST(ConnectionTestService, FailsTheCombinedPhaseWhenOneDirectionMovesNothing)
{
    // On the pool both directions report through it at once: neither may count the other's bytes.
    for (const int processors : { 3, 8 }) {
        for (const char *refused : { "/__up", "/__down" }) {
            SCOPED_TRACE(testing::Message() << processors << " processors, " << refused << " refused");
            Harness harness(withGeo(), poolTimings(processors));
            QObject::connect(harness.service.get(), &ConnectionTestService::progress,
                [&harness, refused](const ConnectionTestProgress &event) {
                    if (event.phase == Phase::measuringCombined)
                        harness.server.setRefusal(refused, 503);
                });
            const ConnectionTestException failure = harness.failure();
            // The catalog's text in the system language.
            EXPECT_EQ(
                failure.message(), test::catalogFollowingTheSystem().appStringsForSystemLocale().liveCombinedFailed());
            EXPECT_FALSE(failure.message().isEmpty());
            EXPECT_EQ(failure.phase(), Phase::measuringCombined);
            EXPECT_EQ(failure.toString(), QStringLiteral("ConnectionTestException: ") + failure.message());
        }
    }
}

TEST(ConnectionTestService, AServiceThatGoesAwayEndsItsRunWhateverItWaitsFor)
{
    struct Case {
        const char *waitingFor;
        MeasurementServerSwitches switches;
        ConnectionTestTimings timings;
        // True once the run waits there; none: at once, while the context request still connects.
        std::function<bool(const Harness &)> waiting;
    };
    // Limits the run would wait for long after the test's own limit.
    constexpr auto never = std::chrono::minutes(10);
    MeasurementServerSwitches silentEcho = withGeo();
    silentEcho.stalls = { "/__ws" };
    ConnectionTestTimings patientPings = shortTimings();
    patientPings.probeLimit = never;
    MeasurementServerSwitches stalledDownloads = withGeo();
    stalledDownloads.stalls = { "/__down" };
    ConnectionTestTimings patientHeads = shortTimings();
    patientHeads.streamHeadLimit = never;
    MeasurementServerSwitches slowBodies = withGeo();
    slowBodies.rateLimitBytesPerSecond = 100'000;
    const auto downloading = [](const Harness &harness) {
        return !harness.events.empty() && harness.events.back().phase == Phase::measuringDownload
            && harness.service->lastRunBytes() > 0;
    };
    const Case cases[] = {
        { "the context's connection", withGeo(), shortTimings(), {} },
        { "an idle ping", silentEcho, patientPings,
            [](const Harness &harness) { return harness.server.counters().webSocketMessages > 0; } },
        { "the heads of the download streams", stalledDownloads, patientHeads,
            [](const Harness &harness) { return harness.server.counters().requests["GET /__down"] >= 4; } },
        { "the bodies of the download streams", slowBodies, shortTimings(), downloading },
        { "the pool's download streams", withGeo(), poolTimings(), downloading },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.waitingFor);
        Harness harness(c.switches, c.timings);
        ConnectionTestConfig config = shortConfig();
        config.downloadDuration = never; // phases the test ends long before
        config.uploadDuration = never;
        Completion<ConnectionTestResult> run;
        detail::settle<ConnectionTestResult>(harness.service->run(config), run);
        if (c.waiting) {
            ASSERT_TRUE(test::spinUntil([&] { return c.waiting(harness); }, 20s));
        }
        harness.service.reset();
        try {
            test::waitFor(run.wait(), 30s);
            ADD_FAILURE() << "the run went on without its service";
        } catch (const ConnectionTestException &failure) {
            EXPECT_EQ(failure.message(), QStringLiteral("Test failed: connection test service closed"));
        }
    }
}

QCoro::Task<LinkDetail> wifiLink()
{
    LinkDetail link;
    link.band = QStringLiteral("5 GHz");
    link.interfaceType = QStringLiteral("wifi");
    link.txRateMbps = 866;
    co_return link;
}

QCoro::Task<NetworkIdentity> identity(QString fingerprint)
{
    NetworkIdentity identity;
    identity.type = NetworkInterfaceType::wifi;
    identity.fingerprint = fingerprint;
    co_return identity;
}

TEST(ConnectionTestService, TiesTheResultToTheNetworkOnlyWhenItStayedTheSame)
{
    for (const bool changes : { false, true }) {
        SCOPED_TRACE(changes ? "network changed" : "same network");
        int reads = 0;
        ConnectionTestService::NetworkIdentityReader readIdentity = [&reads, changes] {
            ++reads;
            return identity(
                changes && reads > 1 ? QStringLiteral("bbbbbbbbbbbbbbbb") : QStringLiteral("aaaaaaaaaaaaaaaa"));
        };
        Harness harness(withGeo(), shortTimings(), wifiLink, readIdentity);
        const ConnectionTestResult result = harness.run();
        EXPECT_EQ(reads, 2);
        EXPECT_EQ(result.context.city, QStringLiteral("Testville"));
        EXPECT_EQ(result.context.wifiBand, QStringLiteral("5 GHz"));
        EXPECT_EQ(result.context.wifiTxRateMbps, 866);
        if (changes) {
            EXPECT_FALSE(result.context.networkFingerprint.has_value());
            EXPECT_FALSE(result.context.interfaceType.has_value());
        } else {
            EXPECT_EQ(result.context.networkFingerprint, QStringLiteral("aaaaaaaaaaaaaaaa"));
            EXPECT_EQ(result.context.interfaceType, QStringLiteral("wifi"));
        }
    }
}

} // namespace
} // namespace lagwarden
