#include "services/watch/watch_probe.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include "core/async.h"
#include "core/atomic_file.h"
#include "measurement_server.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/home/measurement_http_client.h"
#include "services/settings/telemetry_preference_store.h"
#include "services/support/app_telemetry_service.h"
#include "support/fake_clock.h"
#include "support/identity_fakes.h"
#include "support/service_stand_in.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

// The log's lines as JSON, in order; a line that does not read fails the test.
std::vector<Json> logLines(const QString &path)
{
    const FileRead read = readWholeFile(path);
    std::vector<Json> lines;
    if (read.status != FileReadStatus::ok)
        return lines;
    for (const QByteArray &line : read.bytes.split('\n')) {
        if (line.isEmpty())
            continue;
        const std::optional<Json> json = json::parse(line);
        EXPECT_TRUE(json.has_value()) << line.toStdString();
        if (json)
            lines.push_back(*json);
    }
    return lines;
}

std::vector<std::string> namesOf(const std::vector<Json> &lines)
{
    std::vector<std::string> names;
    for (const Json &line : lines)
        names.push_back(line.at("name").get<std::string>());
    return names;
}

NetworkIdentity routeOver(NetworkInterfaceType type, const char *interface)
{
    NetworkIdentity identity;
    identity.type = type;
    identity.fingerprint = QStringLiteral("0123456789abcdef");
    identity.interfaceName = QString::fromLatin1(interface);
    return identity;
}

QCoro::Task<NetworkIdentity> answer(NetworkIdentity identity)
{
    co_return identity;
}

TEST(WatchProbe, MedianOfAList)
{
    EXPECT_EQ(medianOf({}), std::nullopt);
    EXPECT_EQ(medianOf({ 7.0 }), 7.0);
    EXPECT_EQ(medianOf({ 9.0, 1.0, 5.0 }), 5.0);
    EXPECT_EQ(medianOf({ 4.0, 1.0, 3.0, 2.0 }), 2.5);
}

TEST(WatchProbe, IsOnWifiByTheDefaultRoutesInterfaceTypeNotItsName)
{
    EXPECT_TRUE(isOnWifi(routeOver(NetworkInterfaceType::wifi, "en1")));
    EXPECT_TRUE(isOnWifi(routeOver(NetworkInterfaceType::wifi, "wlp2s0")));
    EXPECT_FALSE(isOnWifi(routeOver(NetworkInterfaceType::ethernet, "en0"))); // an Ethernet port named en0
    EXPECT_FALSE(isOnWifi(routeOver(NetworkInterfaceType::other, "wlan0")));
    EXPECT_FALSE(isOnWifi(NetworkIdentity::unknown()));
}

class WatchProbeLogTest : public ::testing::Test {
protected:
    WatchProbeLog log(int limit = WatchProbeLog::defaultLineLimit)
    {
        return WatchProbeLog(dirs.directories(), clock, limit);
    }
    QString path() const { return dirs.directories().supportFile(QStringLiteral("watch-probe.jsonl")); }
    void add(WatchProbeLog &into, const char *name, Json properties = Json::object())
    {
        test::waitFor(into.add(QString::fromLatin1(name), properties));
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock { Instant::fromMicroseconds(1'767'225'600'123'456) };
    std::vector<std::pair<QString, Json>> sent;
    // Delivers every event, or refuses from the `refuseFrom`-th call on (0: never).
    WatchProbeLog::Sink sink(int refuseFrom = 0)
    {
        return [this, refuseFrom](QString name, Json properties) -> QCoro::Task<bool> {
            return deliverTo(&sent, refuseFrom, std::move(name), std::move(properties));
        };
    }
    static QCoro::Task<bool> deliverTo(
        std::vector<std::pair<QString, Json>> *sent, int refuseFrom, QString name, Json properties)
    {
        if (refuseFrom > 0 && int(sent->size()) + 1 >= refuseFrom)
            co_return false;
        sent->emplace_back(std::move(name), std::move(properties));
        co_return true;
    }
};

TEST_F(WatchProbeLogTest, WritesOneEventPerLineWithTheTimeLast)
{
    WatchProbeLog probeLog = log();
    add(probeLog, "watch.wake_received", Json { { "source", "background" }, { "delaySeconds", 42 } });
    const FileRead read = readWholeFile(path());
    ASSERT_EQ(read.status, FileReadStatus::ok);
    EXPECT_EQ(read.bytes,
        QByteArray(R"({"name":"watch.wake_received","properties":{"source":"background","delaySeconds":42,)"
                   R"("at":"2026-01-01T00:00:00.123Z"}})"
                   "\n"));
}

TEST_F(WatchProbeLogTest, MakesTheFolderItWritesIn)
{
    const AppDirectories fresh = AppDirectories::under(dirs.directories().temporary() + QStringLiteral("/fresh"));
    WatchProbeLog probeLog(fresh, clock);
    test::waitFor(probeLog.add(QStringLiteral("watch.wake_received"), Json::object()));
    EXPECT_EQ(logLines(fresh.supportFile(QStringLiteral("watch-probe.jsonl"))).size(), 1u);
}

TEST_F(WatchProbeLogTest, KeepsOnlyTheNewestLinesWhenItIsNeverSent)
{
    WatchProbeLog probeLog = log(5);
    for (int i = 0; i < 8; ++i)
        add(probeLog, "watch.wake_received", Json { { "n", i } });
    const std::vector<Json> lines = logLines(path());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines.front().at("properties").at("n"), 3);
    EXPECT_EQ(lines.back().at("properties").at("n"), 7);
}

TEST_F(WatchProbeLogTest, FlushSendsTheNewestLinesInOrderAndLeavesNoFile)
{
    // A log of 600 lines (written before the cap, or by hand).
    QByteArray bytes;
    for (int i = 0; i < 600; ++i)
        bytes += QByteArrayLiteral("{\"name\":\"watch.wake_received\",\"properties\":{\"n\":") + QByteArray::number(i)
            + QByteArrayLiteral("}}\n");
    writeFileAtomically(path(), bytes);
    WatchProbeLog probeLog = log();
    EXPECT_EQ(test::waitFor(probeLog.flush(sink())), 500);
    ASSERT_EQ(sent.size(), 500u);
    EXPECT_EQ(sent.front().second.at("n"), 100);
    EXPECT_EQ(sent.back().second.at("n"), 599);
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_EQ(test::waitFor(probeLog.flush(sink())), 0); // no file
}

TEST_F(WatchProbeLogTest, FlushSkipsWhatIsNoEvent)
{
    writeFileAtomically(path(),
        "{\"name\":\"a\",\"properties\":{}}\n"
        "not json\n"
        "{\"name\":7,\"properties\":{}}\n"
        "{\"name\":\"b\",\"properties\":[]}\n"
        "[1,2]\n"
        "{\"name\":\"c\",\"properties\":{\"k\":1}}\n");
    WatchProbeLog probeLog = log();
    EXPECT_EQ(test::waitFor(probeLog.flush(sink())), 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, QStringLiteral("a"));
    EXPECT_EQ(sent[1].first, QStringLiteral("c"));
    EXPECT_EQ(sent[1].second, (Json { { "k", 1 } }));
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(WatchProbeLogTest, ALineIsRemovedOnlyOnceItWasSent)
{
    WatchProbeLog probeLog = log();
    for (int i = 0; i < 5; ++i)
        add(probeLog, "watch.wake_received", Json { { "n", i } });
    // The third delivery fails: the first two are gone, the other three stay for the next flush.
    EXPECT_EQ(test::waitFor(probeLog.flush(sink(3))), 2);
    std::vector<Json> lines = logLines(path());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines.front().at("properties").at("n"), 2);

    EXPECT_EQ(test::waitFor(probeLog.flush(sink(1))), 0); // nothing delivered: nothing lost
    EXPECT_EQ(logLines(path()).size(), 3u);

    EXPECT_EQ(test::waitFor(probeLog.flush(sink())), 3);
    ASSERT_EQ(sent.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(sent[size_t(i)].second.at("n"), i);
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(WatchProbeLogTest, KeepsALineWrittenWhileItSends)
{
    WatchProbeLog probeLog = log();
    add(probeLog, "first");
    WatchProbeLog writer = log();
    const WatchProbeLog::Sink writing = [&writer, this](QString name, Json properties) -> QCoro::Task<bool> {
        test::waitFor(writer.add(QStringLiteral("during"), Json::object()));
        return deliverTo(&sent, 0, std::move(name), std::move(properties));
    };
    EXPECT_EQ(test::waitFor(probeLog.flush(writing)), 1);
    EXPECT_EQ(namesOf(logLines(path())), (std::vector<std::string> { "during" }));
}

// The runner over stand-ins: a check, a default route, the flush condition and a sink that records.
// A log past 1 MiB was not written by the log (its 500 lines take a few hundred KiB at most): it is set aside
// unread, sends nothing, and the next event begins a new log beside it.
TEST_F(WatchProbeLogTest, SetsAsideUnreadALogLargerThanItWrites)
{
    QByteArray planted;
    while (planted.size() <= (1 << 20))
        planted += QByteArrayLiteral("{\"name\":\"watch.wake_received\",\"properties\":{\"pad\":\"")
            + QByteArray(1000, 'x') + QByteArrayLiteral("\"}}\n");
    const auto aside = [this] {
        return QDir(dirs.directories().applicationSupport())
            .entryList({ QStringLiteral("watch-probe.jsonl.unreadable-*") }, QDir::Files);
    };
    WatchProbeLog probeLog = log();

    writeFileAtomically(path(), planted);
    EXPECT_EQ(test::waitFor(probeLog.flush(sink())), 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(QFile::exists(path()));
    ASSERT_EQ(aside().size(), 1);
    EXPECT_EQ(readWholeFile(dirs.directories().supportFile(aside().front())).bytes, planted);

    clock.advanceSeconds(1);
    writeFileAtomically(path(), planted);
    add(probeLog, "watch.wake_received", Json { { "n", 1 } });
    EXPECT_EQ(namesOf(logLines(path())), (std::vector<std::string> { "watch.wake_received" }));
    EXPECT_EQ(aside().size(), 2);
}

class WatchProbeRunnerTest : public WatchProbeLogTest {
protected:
    WatchProbeRunner runner(WatchProbeRunner::Check check,
        NetworkIdentity route = routeOver(NetworkInterfaceType::wifi, "en1"),
        std::chrono::milliseconds limit = WatchProbeRunner::defaultCheckLimit)
    {
        return WatchProbeRunner(
            log(), clock, std::move(check), [route] { return answer(route); },
            [this] { return mayFlushNow(&mayFlush); }, sink(), limit);
    }
    static QCoro::Task<bool> mayFlushNow(const bool *may) { co_return *may; }
    static QCoro::Task<LightCheckResult> checked(LightCheckResult result) { co_return result; }
    static QCoro::Task<LightCheckResult> failing(std::exception_ptr error)
    {
        co_await QCoro::sleepFor(1ms);
        std::rethrow_exception(error);
    }
    // A check that runs until the test lets it end, so that nothing outlives the test.
    struct Hold {
        Completion<void> release;
        Completion<void> ended;
    };
    static QCoro::Task<LightCheckResult> heldUntilReleased(std::shared_ptr<Hold> hold)
    {
        co_await hold->release.wait();
        hold->ended.set();
        co_return LightCheckResult {};
    }
    std::vector<std::string> sentNames() const
    {
        std::vector<std::string> names;
        for (const auto &[name, properties] : sent)
            names.push_back(name.toStdString());
        return names;
    }

    bool mayFlush = true;
};

TEST_F(WatchProbeRunnerTest, WritesTheWakeAndTheCheckThenSendsThem)
{
    const LightCheckResult result { 12.4, 48.6, 93.5, 5'000'000 };
    WatchProbeRunner probe = runner([result] { return checked(result); });
    test::waitFor(probe.onWake(formatIsoUtc(clock.now().addMilliseconds(-42'900))));
    ASSERT_EQ(sentNames(), (std::vector<std::string> { "watch.wake_received", "watch.check_completed" }));
    const Json &wake = sent[0].second;
    EXPECT_EQ(wake.at("source"), "background");
    EXPECT_EQ(wake.at("delaySeconds"), 42);
    const Json &completed = sent[1].second;
    EXPECT_EQ(completed.begin().key(), "source");
    EXPECT_TRUE(completed.at("durationMs").is_number_integer());
    EXPECT_EQ(completed.at("idleMs"), 12);
    EXPECT_EQ(completed.at("loadedMs"), 49);
    EXPECT_EQ(completed.at("mbps"), 94);
    EXPECT_EQ(completed.at("bytes"), 5'000'000);
    EXPECT_EQ(completed.at("at"), formatIsoUtc(clock.now()).toStdString());
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(WatchProbeRunnerTest, TellsTheDelayOnlyWhenTheSendingTimeReads)
{
    for (const std::optional<QString> &sentAt :
        { std::optional<QString>(), std::optional<QString>(QStringLiteral("yesterday")) }) {
        sent.clear();
        WatchProbeRunner probe = runner([] { return checked({}); });
        test::waitFor(probe.onWake(sentAt));
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(
            sent[0].second, (Json { { "source", "background" }, { "at", formatIsoUtc(clock.now()).toStdString() } }));
        // Without answers the check still completes, with nulls.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_TRUE(sent[1].second.at("idleMs").is_null());
        EXPECT_TRUE(sent[1].second.at("loadedMs").is_null());
    }
}

TEST_F(WatchProbeRunnerTest, SkipsTheCheckOffWifiAndStillFlushes)
{
    int checks = 0;
    WatchProbeRunner probe = runner(
        [&checks] {
            ++checks;
            return checked({});
        },
        routeOver(NetworkInterfaceType::ethernet, "en0"));
    test::waitFor(probe.onWake(std::nullopt));
    EXPECT_EQ(checks, 0);
    ASSERT_EQ(sentNames(), (std::vector<std::string> { "watch.wake_received", "watch.check_skipped" }));
    EXPECT_EQ(sent[1].second.at("reason"), "not_wifi");
}

TEST_F(WatchProbeRunnerTest, WritesWhyTheCheckFailed)
{
    struct Case {
        const char *what;
        WatchProbeRunner::Check check;
        std::chrono::milliseconds limit;
        const char *reason;
    };
    const auto hold = std::make_shared<Hold>();
    const Case cases[] = {
        { "its own time limit", [hold] { return heldUntilReleased(hold); }, 50ms, "timeout" },
        { "the download's head", [] { return failing(std::make_exception_ptr(TimeoutError(6s))); }, 20s, "timeout" },
        { "a bad status",
            [] {
                return failing(std::make_exception_ptr(
                    HttpFailure(QStringLiteral("HttpException"), QStringLiteral("download 503"))));
            },
            20s, "HttpException" },
        { "a refused connection",
            [] {
                return failing(
                    std::make_exception_ptr(HttpFailure(QStringLiteral("SocketException"), QStringLiteral("refused"))));
            },
            20s, "SocketException" },
        { "anything else", [] { return failing(std::make_exception_ptr(std::runtime_error("odd"))); }, 20s,
            "Exception" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        WatchProbeRunner probe = runner(c.check, routeOver(NetworkInterfaceType::wifi, "en0"), c.limit);
        test::waitFor(probe.onWake(std::nullopt));
        ASSERT_EQ(sentNames(), (std::vector<std::string> { "watch.wake_received", "watch.check_failed" }));
        EXPECT_EQ(sent[1].second.at("reason"), c.reason);
    }
    // The check past its limit ran on meanwhile; it ends now.
    hold->release.set();
    test::waitFor(hold->ended.wait());
}

TEST_F(WatchProbeRunnerTest, LeavesTheLogWhenItMayNotFlush)
{
    mayFlush = false;
    WatchProbeRunner probe = runner([] { return checked({}); });
    test::waitFor(probe.onWake(std::nullopt));
    test::waitFor(probe.onWake(std::nullopt));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(namesOf(logLines(path())),
        (std::vector<std::string> {
            "watch.wake_received", "watch.check_completed", "watch.wake_received", "watch.check_completed" }));
    mayFlush = true;
    test::waitFor(probe.flush());
    EXPECT_EQ(sent.size(), 4u);
    EXPECT_FALSE(QFile::exists(path()));
}

// The light check against the measurement-server stand-in on 127.0.0.1.
LightCheckResult lightCheck(MeasurementServer &server, LightCheckTimings timings = {})
{
    MeasurementHttpClient client(HttpClientLimits {});
    return test::waitFor(runLightCheck(client, QUrl(QString::fromStdString(server.baseUrl())), timings), 60s);
}

TEST(LightCheck, MeasuresIdleAndLoadedLatencyAndTheDownload)
{
    MeasurementServer server;
    server.start();
    const LightCheckResult result = lightCheck(server);
    EXPECT_EQ(result.bytes, 5'000'000);
    ASSERT_TRUE(result.idleMs.has_value());
    EXPECT_GE(*result.idleMs, 0.0);
    ASSERT_TRUE(result.loadedMs.has_value());
    EXPECT_GT(result.mbps, 0.0);
    const MeasurementServerCounters counters = server.counters();
    EXPECT_EQ(counters.requests.at("GET /__down"), 1);
    EXPECT_GE(counters.webSocketMessages, 10); // a warm-up ping, 8 idle and at least one loaded
}

TEST(LightCheck, DownloadsWithoutTheEcho)
{
    MeasurementServer server;
    server.start();
    server.setRefusal("/__ws", 403);
    const LightCheckResult result = lightCheck(server);
    EXPECT_EQ(result.idleMs, std::nullopt);
    EXPECT_EQ(result.loadedMs, std::nullopt);
    EXPECT_EQ(result.bytes, 5'000'000);
}

TEST(LightCheck, CountsUnansweredLoadedPingsAsTwoSeconds)
{
    MeasurementServerSwitches switches;
    // Echoes asked for while the download runs come long after the check; the download runs past its
    // 6 s, so every ping after the first (sent before the download starts) goes unanswered.
    switches.loadDelayMs = 15'000;
    switches.rateLimitBytesPerSecond = 500'000;
    MeasurementServer server(switches);
    server.start();
    const LightCheckResult result = lightCheck(server);
    ASSERT_TRUE(result.idleMs.has_value());
    EXPECT_EQ(result.loadedMs, 2000.0);
    EXPECT_GT(result.bytes, 0);
    EXPECT_LT(result.bytes, 5'000'000); // cut at the deadline
}

TEST(LightCheck, FailsOnABadDownloadStatus)
{
    MeasurementServer server;
    server.start();
    server.setRefusal("/__down", 503);
    MeasurementHttpClient client(HttpClientLimits {});
    try {
        test::waitFor(runLightCheck(client, QUrl(QString::fromStdString(server.baseUrl()))), 60s);
        ADD_FAILURE() << "the check passed";
    } catch (const HttpFailure &failure) {
        EXPECT_EQ(failure.kind(), QStringLiteral("HttpException"));
        EXPECT_TRUE(QString::fromUtf8(failure.what()).endsWith(QLatin1String("download 503"))) << failure.what();
    }
}

// The wake handler end to end: its own services over the stand-ins of both servers.
class WatchProbeHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        measurement.start();
        storage->items[QStringLiteral("desktop_billing_identity")]
            = test::storedForm(test::FixedIdentityStore::standardIdentity());
    }
    WatchProbeSystem system()
    {
        return WatchProbeSystem { .directories = dirs.directories(),
            .clock = clock,
            .network = std::make_shared<QNetworkAccessManager>(),
            .serviceBaseUrl = service.baseUrl(),
            .appKey = test::ServiceStandIn::appKey(),
            .measurementServerUrl = QString::fromStdString(measurement.baseUrl()),
            .identityStore = std::make_shared<SecureDesktopBillingIdentityStore>(
                storage, FileDesktopBillingIdentityStore(dirs.directories(), clock)),
            .redactor = TelemetryRedactor(),
            .readDefaultRoute = [] { return answer(routeOver(NetworkInterfaceType::wifi, "en0")); },
            .checkTimings = {} };
    }
    void wake(Json data) { test::waitFor(watchProbeBackgroundHandler(std::move(data), system()), 90s); }
    std::vector<std::string> namesSent() const
    {
        std::vector<std::string> names;
        for (const Json &body : service.bodiesTo(test::ServiceStandIn::telemetryIngestPath))
            for (const Json &event : body.at("events"))
                names.push_back(event.at("name").get<std::string>());
        return names;
    }
    QString logPath() const { return dirs.directories().supportFile(QStringLiteral("watch-probe.jsonl")); }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::ServiceStandIn service;
    MeasurementServer measurement;
    std::shared_ptr<test::MemorySecureStorage> storage = std::make_shared<test::MemorySecureStorage>();
};

TEST_F(WatchProbeHandlerTest, AWakeMessageRunsTheCheckAndSendsItsLog)
{
    wake(Json { { "kind", "watch_wake" }, { "sentAt", formatIsoUtc(clock.now().addSeconds(-3)).toStdString() } });
    EXPECT_EQ(namesSent(), (std::vector<std::string> { "watch.wake_received", "watch.check_completed" }));
    const std::vector<Json> bodies = service.bodiesTo(test::ServiceStandIn::telemetryIngestPath);
    ASSERT_EQ(bodies.size(), 2u);
    const Json &completed = bodies[1].at("events").at(0).at("properties");
    EXPECT_EQ(completed.at("bytes"), 5'000'000);
    EXPECT_EQ(bodies[0].at("events").at(0).at("properties").at("delaySeconds"), 3);
    EXPECT_FALSE(QFile::exists(logPath()));
    // The identity was only read, never made again.
    EXPECT_EQ(storage->writes, 0);
}

TEST_F(WatchProbeHandlerTest, IgnoresOtherMessages)
{
    wake(Json { { "kind", "wake" } });
    wake(Json::array());
    EXPECT_TRUE(service.requestsTo(test::ServiceStandIn::telemetryIngestPath).empty());
    EXPECT_FALSE(QFile::exists(logPath()));
    EXPECT_EQ(measurement.counters().connectionsAccepted, 0);
}

TEST_F(WatchProbeHandlerTest, KeepsTheLogWithoutAnIdentityOrWithTelemetryOff)
{
    storage->items.clear();
    wake(Json { { "kind", "watch_wake" } });
    EXPECT_TRUE(service.requestsTo(test::ServiceStandIn::telemetryIngestPath).empty());
    EXPECT_EQ(logLines(logPath()).size(), 2u);

    storage->items[QStringLiteral("desktop_billing_identity")]
        = test::storedForm(test::FixedIdentityStore::standardIdentity());
    test::waitFor(HttpAppTelemetryService::defaultPreferenceStore(dirs.directories(), clock)->setEnabled(false));
    wake(Json { { "kind", "watch_wake" } });
    EXPECT_TRUE(service.requestsTo(test::ServiceStandIn::telemetryIngestPath).empty());
    EXPECT_EQ(logLines(logPath()).size(), 4u);

    // Switched on again: everything kept goes, in order.
    test::waitFor(HttpAppTelemetryService::defaultPreferenceStore(dirs.directories(), clock)->setEnabled(true));
    wake(Json { { "kind", "watch_wake" } });
    EXPECT_EQ(namesSent().size(), 6u);
    EXPECT_FALSE(QFile::exists(logPath()));
}

TEST_F(WatchProbeHandlerTest, KeepsWhatTheServiceDidNotTake)
{
    service.answer("POST", test::ServiceStandIn::telemetryIngestPath, [](const test::HttpRequest &) {
        return test::HttpResponse::json(503, Json { { "error", "busy" } });
    });
    wake(Json { { "kind", "watch_wake" } });
    EXPECT_EQ(
        service.requestsTo(test::ServiceStandIn::telemetryIngestPath).size(), 1u); // the first refused, so it stopped
    EXPECT_EQ(logLines(logPath()).size(), 2u);
}

} // namespace
} // namespace lagwarden
