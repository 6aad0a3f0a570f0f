#include "state/home/connection_test_controller.h"
#include "state/shell/shell_state.h"

#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/number_format.h"
#include "measurement_server.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/account/result_upload_service.h"
#include "services/app_data/local_data.h"
#include "services/home/connection_history_store.h"
#include "state/app_controller.h"
#include "state/watch/monitoring_controller.h"
#include "support/catalog_stand_in.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/scripted_host.h"
#include "support/service_stand_in.h"
#include "support/short_connection_test.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using Phase = ConnectionTestPhase;

constexpr const char *geoJson = R"({"city":"Testville","region":"North","country":"NL","isp":"Loop","asn":64500})";
const QString notifications = QStringLiteral("lagwarden/local_notifications");
const QString unreachable
    = QStringLiteral("Could not reach the Lagwarden test server. Check your connection and try again.");

MeasurementServerSwitches withGeo()
{
    MeasurementServerSwitches switches;
    switches.geoBody = geoJson;
    return switches;
}

ConnectionTestResult resultAt(int second, std::optional<QString> city = std::nullopt)
{
    ConnectionTestResult result;
    result.timestamp = Instant::fromMilliseconds(1'767'000'000'000).addSeconds(second);
    result.platform = QStringLiteral("macos");
    result.downloadMbps = 100.0 + second;
    result.uploadMbps = 20.0;
    result.idleLatencyMs = 10.0;
    result.loadedLatencyDownMs = 30.0;
    result.loadedLatencyUpMs = 25.0;
    result.context.city = std::move(city);
    result.context.country = QStringLiteral("NL");
    return result;
}

QList<Instant> timesOf(const QList<ConnectionTestResult> &results)
{
    QList<Instant> times;
    for (const ConnectionTestResult &result : results)
        times.append(result.timestamp);
    return times;
}

// What a reader of the link or the network answers: the value it was given when the read began.
template <typename Value> QCoro::Task<Value> readingOf(Value value)
{
    co_return value;
}

std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (const auto &item : object.items())
        keys.push_back(item.key());
    return keys;
}

// A controller over the real test service against the measurement-server stand-in on 127.0.0.1, with an
// account linked and the upload going to the service stand-in.
class ControllerConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.start();
        host.answer(notifications, QStringLiteral("show"), QCborValue(true));
    }

    void TearDown() override
    {
        // Uploads started by a test go on after it; let them end, and the host's answers still queued
        // (the start-up's weekly notification) reach the controller while the host is there.
        EXPECT_TRUE(test::spinUntil([&] { return upload.status() != ResultSyncStatus::saving; }));
        test::drainBackgroundWork();
        controller.reset();
    }

    AppServices servicesFor(const AppDirectories &directories)
    {
        test::ControllerKit kit(directories, clock);
        kit.telemetry = &telemetry;
        kit.serviceBaseUrl = stand.baseUrl();
        kit.measurementServerUrl = QString::fromStdString(server.baseUrl());
        kit.resultSync = &upload;
        // Linked: every result goes to the account's cloud history with the identity and its status.
        kit.isAccountLinked = [] { return true; };
        kit.messenger = &host.appMessenger();
        kit.connectionTestTimings = test::shortConnectionTestTimings();
        kit.adjustTestConfig = [this](ConnectionTestConfig config) {
            configs.push_back(config);
            return test::withShortPhases(std::move(config));
        };
        if (link)
            kit.readLinkDetail = [this] { return readingOf(*link); };
        if (network)
            kit.readNetworkIdentity = [this] { return readingOf(*network); };
        return kit.services();
    }

    // New controllers over `directories`, composed as the entry point composes them, in place of the
    // test's earlier ones; the connection-test controller is tests().
    void compose(const AppDirectories &directories)
    {
        controller.reset();
        controller = test::composeControllers(servicesFor(directories), features);
    }
    ConnectionTestController &tests() const { return *features.connectionTest; }

    // A new controller over the test's folders, once its start-up has finished.
    ConnectionTestController &start()
    {
        const int startedBefore = eventNamed("app.initialized");
        compose(dirs.directories());
        EXPECT_TRUE(test::spinUntil([&] { return eventNamed("app.initialized") > startedBefore; }));
        return tests();
    }

    int eventNamed(const char *name) const
    {
        return int(std::count_if(telemetry.events.begin(), telemetry.events.end(),
            [&](const auto &event) { return event.name == QLatin1String(name); }));
    }
    const test::RecordingTelemetry::Event *lastEvent(const char *name) const
    {
        for (auto it = telemetry.events.rbegin(); it != telemetry.events.rend(); ++it) {
            if (it->name == QLatin1String(name))
                return &*it;
        }
        return nullptr;
    }

    void placeState(const QByteArray &json) const
    {
        dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), json);
    }
    JsonFileRead stateFile() const
    {
        return readJsonFile(dirs.directories().lagwardenFile(QStringLiteral("app-state.json")));
    }
    QString historyPath() const { return dirs.directories().supportFile(QStringLiteral("connection_history.json")); }
    QList<ConnectionTestResult> storedHistory() const
    {
        ConnectionHistoryStore store(dirs.directories(), clock);
        return test::waitFor(store.load());
    }

    // The notifications shown through the host, as (title, body).
    std::vector<std::pair<QString, QString>> shown() const
    {
        std::vector<std::pair<QString, QString>> texts;
        for (const MethodCall &call : host.calls(notifications)) {
            const QCborMap arguments = call.arguments.toMap();
            texts.emplace_back(arguments.value(QStringLiteral("title")).toString(),
                arguments.value(QStringLiteral("body")).toString());
        }
        return texts;
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::ScriptedHost host;
    MeasurementServer server { withGeo() };
    test::ServiceStandIn stand;
    std::shared_ptr<FileDesktopBillingIdentityStore> identities
        = std::make_shared<FileDesktopBillingIdentityStore>(dirs.directories(), clock);
    ResultUploadService upload { std::make_shared<QNetworkAccessManager>(),
        [] { return std::make_shared<QNetworkAccessManager>(); }, stand.baseUrl(), identities,
        test::ServiceStandIn::appKey() };
    std::vector<ConnectionTestConfig> configs; // every configuration the controller built, before shortening
    // What the readers of the Wi-Fi link and of the network answer; none: the controller is given no reader.
    std::optional<LinkDetail> link;
    std::optional<NetworkIdentity> network;
    // Before the application controller, which goes first.
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
};

TEST_F(ControllerConnectionTest, RunsATestAndKeepsItsResult)
{
    ConnectionTestController &app = start();
    struct Seen {
        bool testing;
        Phase phase;
        double progress;
    };
    std::vector<Seen> seen;
    QObject::connect(&app, &ConnectionTestController::changed, [&] {
        seen.push_back({ app.isTesting(), app.testProgress().phase, app.testProgress().progress });
    });

    QCoro::Task<void> run = app.runConnectionTest();
    EXPECT_TRUE(app.isTesting()); // set before the test's first suspension
    ASSERT_TRUE(test::spinUntil([&] { return app.testProgress().phase == Phase::measuringDownload; }));
    // A second request while the test runs returns at once: no telemetry, no notification.
    const std::size_t notifiedBefore = seen.size();
    test::waitFor(app.runConnectionTest());
    EXPECT_EQ(seen.size(), notifiedBefore);
    EXPECT_EQ(eventNamed("connection_test.started"), 1);
    test::waitFor(std::move(run), 30s);

    // The default preferences give the service's default configuration.
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0], ConnectionTestConfig {});

    // Progress: the idle event first, then the service's events, then the end of the test.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_TRUE(seen.front().testing);
    EXPECT_EQ(seen.front().phase, Phase::idle);
    EXPECT_DOUBLE_EQ(seen.front().progress, 0.0);
    EXPECT_TRUE(
        std::any_of(seen.begin(), seen.end(), [](const Seen &s) { return s.phase == Phase::measuringCombined; }));
    EXPECT_FALSE(seen.back().testing);
    EXPECT_FALSE(app.isTesting());
    EXPECT_EQ(app.testProgress().phase, Phase::complete); // the last event stays

    ASSERT_EQ(app.history().size(), 1);
    const ConnectionTestResult &result = app.history().last();
    EXPECT_FALSE(app.testError());
    EXPECT_FALSE(controller->lastError());
    EXPECT_EQ(app.lastResult(), result);
    EXPECT_EQ(app.lastTestAt(), result.timestamp);
    EXPECT_EQ(result.context.city, QStringLiteral("Testville"));
    EXPECT_GT(result.downloadMbps, 0.0);
    EXPECT_DOUBLE_EQ(app.quickStats().bandwidthMbps, result.downloadMbps);
    EXPECT_EQ(app.quickStats().bufferbloatGrade, label(result.bufferbloatGrade()));
    ASSERT_TRUE(app.healthScore());
    EXPECT_GT(app.healthScore()->score, 0);

    // Stored: the history file holds the result, and the state file was written.
    EXPECT_EQ(timesOf(storedHistory()), QList<Instant> { result.timestamp });
    EXPECT_EQ(stateFile().status, FileReadStatus::ok);

    const auto *completed = lastEvent("connection_test.completed");
    ASSERT_NE(completed, nullptr);
    // The grade and the bands of the speeds, never a figure the result's upload carries too.
    EXPECT_EQ(keysOf(completed->properties),
        (std::vector<std::string> { "durationMs", "bufferbloatGrade", "downloadBand", "uploadBand" }));
    EXPECT_TRUE(completed->properties["durationMs"].is_number_integer());
    EXPECT_EQ(completed->properties["bufferbloatGrade"], label(result.bufferbloatGrade()).toStdString());
    EXPECT_TRUE(completed->properties["downloadBand"].is_string());
    EXPECT_TRUE(completed->properties["uploadBand"].is_string());
    EXPECT_TRUE(telemetry.errors.empty());
    EXPECT_TRUE(shown().empty()); // the test-complete notification is off by default

    // Then uploaded with the identity, after the test had ended.
    ASSERT_TRUE(test::spinUntil([&] { return eventNamed("result_sync.completed") == 1; }));
    EXPECT_EQ(lastEvent("result_sync.completed")->properties, (Json { { "status", "saved" } }));
    ASSERT_EQ(stand.requestsTo(test::ServiceStandIn::submitResultPath).size(), 1u);
}

// The readers the controller's services were composed with reach both of its test services: each result is
// tied to the Wi-Fi link and to the network it ran on, and a result on another network than the one before
// it is announced as a change.
TEST_F(ControllerConnectionTest, TiesEachResultToItsLinkAndNetwork)
{
    link = LinkDetail { .band = QStringLiteral("5 GHz"),
        .channelWidthMhz = {},
        .interfaceType = QStringLiteral("wifi"),
        .noiseDbm = {},
        .phyMode = {},
        .signalDbm = -55,
        .txRateMbps = {} };
    network = NetworkIdentity { .type = NetworkInterfaceType::wifi,
        .fingerprint = QStringLiteral("home-network"),
        .interfaceName = {},
        .localAddress = {},
        .gateway = {} };
    ConnectionTestController &app = start();
    test::waitFor(app.runConnectionTest(), 30s);
    ASSERT_EQ(app.testError(), std::nullopt);
    ASSERT_TRUE(app.lastResult().has_value());
    EXPECT_EQ(app.lastResult()->context.networkFingerprint, QStringLiteral("home-network"));
    EXPECT_EQ(app.lastResult()->context.interfaceType, QStringLiteral("wifi"));
    EXPECT_EQ(app.lastResult()->context.wifiBand, QStringLiteral("5 GHz"));
    EXPECT_EQ(app.lastResult()->context.wifiSignalDbm, -55);
    EXPECT_TRUE(app.networkChanges().isEmpty());

    network = NetworkIdentity { .type = NetworkInterfaceType::ethernet,
        .fingerprint = QStringLiteral("office-network"),
        .interfaceName = {},
        .localAddress = {},
        .gateway = {} };
    test::waitFor(app.runConnectionTest(), 30s);
    ASSERT_EQ(app.testError(), std::nullopt);
    EXPECT_EQ(app.lastResult()->context.networkFingerprint, QStringLiteral("office-network"));
    ASSERT_EQ(app.networkChanges().size(), 1);
    EXPECT_EQ(app.networkChanges().front().fromInterface, QStringLiteral("wifi"));
    EXPECT_EQ(app.networkChanges().front().toInterface, QStringLiteral("ethernet"));
    EXPECT_EQ(eventNamed("network.changed"), 1);
    const QString changedTitle
        = test::catalogFollowingTheSystem().appStringsForSystemLocale().notifNetworkChangedTitle();
    EXPECT_TRUE(test::spinUntil([&] {
        const auto texts = shown();
        return std::count(texts.begin(), texts.end(),
                   std::pair { changedTitle, QStringLiteral("Connection changed from Wi-Fi to Ethernet.") })
            == 1;
    }));

    // The background monitor's light check runs on a service of its own, with the same readers.
    const ConnectionTestResult checked = test::waitFor(features.monitoring->runLightCheck(), 30s);
    EXPECT_EQ(checked.context.networkFingerprint, QStringLiteral("office-network"));
    EXPECT_EQ(checked.context.wifiSignalDbm, -55);
}

TEST_F(ControllerConnectionTest, AFailedTestSetsBothErrorsAndReportsIt)
{
    MeasurementServerSwitches switches = withGeo();
    switches.refusals = { { "/__ws", 403 }, { "/__down", 503 } };
    server.setSwitches(switches);
    ConnectionTestController &app = start();
    telemetry.errors.clear();

    test::waitFor(app.runConnectionTest(), 30s);
    EXPECT_FALSE(app.isTesting());
    ASSERT_TRUE(app.testError());
    EXPECT_TRUE(app.testError()->startsWith(unreachable)) << app.testError()->toStdString();
    EXPECT_EQ(controller->lastError(), app.testError());
    EXPECT_EQ(eventNamed("connection_test.completed"), 0);
    const auto *failed = lastEvent("connection_test.failed");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->severity, TelemetrySeverity::error);
    EXPECT_EQ(keysOf(failed->properties), std::vector<std::string> { "durationMs" });
    ASSERT_EQ(telemetry.errors.size(), 1u);
    EXPECT_EQ(
        telemetry.errors[0].context, (Json { { "operation", "connection_test" }, { "phase", "measuringLatency" } }));
    EXPECT_TRUE(app.history().isEmpty());
    EXPECT_TRUE(stand.requestsTo(test::ServiceStandIn::submitResultPath).empty());
}

TEST_F(ControllerConnectionTest, AHistoryThatCannotBeWrittenKeepsTheMeasuredResultAndSaysSo)
{
    test::TempAppDirectories caseDirs;
    // Application support as a plain file: no store under it can be written.
    const QString blocked = caseDirs.root() + QStringLiteral("/blocked");
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const AppDirectories directories(blocked, caseDirs.directories().temporary(), caseDirs.directories().downloads(),
        caseDirs.directories().documents());
    server.setSwitches(withGeo());
    compose(directories);
    ASSERT_TRUE(test::spinUntil([&] { return eventNamed("app.initialized") > 0; }));

    test::waitFor(tests().runConnectionTest(), 30s);
    EXPECT_FALSE(tests().isTesting());
    // The test finished: its result is the current one, and only the save failed.
    EXPECT_EQ(tests().testError(), std::nullopt);
    EXPECT_TRUE(tests().resultNotSaved());
    ASSERT_TRUE(tests().lastResult());
    ASSERT_EQ(tests().history().size(), 1);
    EXPECT_EQ(*tests().lastResult(), tests().history().last());
    EXPECT_EQ(eventNamed("connection_test.completed"), 1);
    EXPECT_FALSE(QFile::exists(directories.supportFile(QStringLiteral("connection_history.json"))));

    // A test whose result is saved clears it.
    controller.reset();
    ConnectionTestController &app = start();
    test::waitFor(app.runConnectionTest(), 30s);
    EXPECT_FALSE(app.resultNotSaved());
    EXPECT_EQ(app.history().size(), 1);
}

TEST_F(ControllerConnectionTest, AFailedUploadIsSentAgainOnRetry)
{
    auto status = std::make_shared<int>(503);
    stand.answer("POST", test::ServiceStandIn::submitResultPath, [status](const test::HttpRequest &) {
        return test::HttpResponse::json(*status, Json { { "id", "result-7" } });
    });
    ConnectionTestController &app = start();
    test::waitFor(app.runConnectionTest(), 30s);
    ASSERT_TRUE(test::spinUntil([&] { return eventNamed("result_sync.completed") == 1; }));
    EXPECT_EQ(lastEvent("result_sync.completed")->properties, (Json { { "status", "rejected" } }));
    EXPECT_EQ(app.resultSync()->status(), ResultSyncStatus::rejected);

    *status = 200;
    test::waitFor(app.retryResultSync());
    EXPECT_EQ(eventNamed("result_sync.completed"), 2);
    EXPECT_EQ(lastEvent("result_sync.completed")->properties, (Json { { "status", "saved" } }));
    const std::vector<Json> bodies = stand.bodiesTo(test::ServiceStandIn::submitResultPath);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1]["result"], bodies[0]["result"]);
}

TEST_F(ControllerConnectionTest, ABackgroundCheckBesideAUserTestKeepsToItsOwnService)
{
    ConnectionTestController &app = start();
    std::vector<ConnectionTestProgress> shown;
    QObject::connect(&app, &ConnectionTestController::changed, [&] {
        if (app.isTesting())
            shown.push_back(app.testProgress());
    });

    QCoro::Task<void> user = app.runConnectionTest();
    const ConnectionTestResult checked = test::waitFor(features.monitoring->runLightCheck(), 30s);
    QList<ConnectionTestResult> results { checked };
    test::waitFor(app.appendConnectionResults(results));
    test::waitFor(std::move(user), 30s);

    // The user's progress comes from the user's test alone: one pass through the phases, never back.
    ASSERT_FALSE(shown.empty());
    double progress = 0.0;
    Phase phase = Phase::idle;
    for (const ConnectionTestProgress &event : shown) {
        EXPECT_GE(event.progress, progress);
        EXPECT_GE(int(event.phase), int(phase));
        progress = event.progress;
        phase = event.phase;
    }
    EXPECT_EQ(phase, Phase::complete);
    EXPECT_FALSE(app.testError());
    EXPECT_GT(features.monitoring->lightCheckBytes(), 0);
    // The light check's own configuration, beside the user's.
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(configs[1], ConnectionTestConfig::light());
    // Both results joined the history and its file.
    QStringList methods;
    for (const ConnectionTestResult &result : storedHistory())
        methods.append(result.measurementMethod.value_or(QString()));
    methods.sort();
    EXPECT_EQ(methods, (QStringList { QStringLiteral("load:0:2:true"), QStringLiteral("load:0:4:true") }));
    EXPECT_EQ(checked.measurementMethod, QStringLiteral("load:0:2:true"));
    EXPECT_EQ(app.history().size(), 2);
}

TEST_F(ControllerConnectionTest, ChangesOfTheHistoryRunOneAtATimeInOrder)
{
    ConnectionTestController &app = start();
    QList<ConnectionTestResult> earlier;
    for (int second = 1; second <= 98; ++second)
        earlier.append(resultAt(second));
    test::waitFor(app.appendConnectionResults(earlier));

    // Started in one turn: each append builds on what the one before it saved.
    QList<ConnectionTestResult> one { resultAt(99) };
    QList<ConnectionTestResult> three { resultAt(100), resultAt(101), resultAt(102) };
    QCoro::Task<void> first = app.appendConnectionResults(one);
    QCoro::Task<void> second = app.appendConnectionResults(three);
    test::waitFor(std::move(first));
    test::waitFor(std::move(second));
    ASSERT_EQ(app.history().size(), 100); // the oldest two gave way
    EXPECT_EQ(app.history().first().timestamp, resultAt(3).timestamp);
    EXPECT_EQ(app.lastResult()->timestamp, resultAt(102).timestamp);
    EXPECT_EQ(app.lastTestAt(), resultAt(102).timestamp);
    EXPECT_EQ(timesOf(storedHistory()), timesOf(app.history()));

    // A clear asked for while a save is on its way clears that result too.
    QList<ConnectionTestResult> late { resultAt(103) };
    QCoro::Task<void> append = app.appendConnectionResults(late);
    QCoro::Task<LocalDataClearing> clear = controller->clearLocalHistory();
    test::waitFor(std::move(append));
    test::waitFor(std::move(clear));
    EXPECT_TRUE(app.history().isEmpty());
    EXPECT_FALSE(QFile::exists(historyPath()));
    EXPECT_FALSE(app.lastResult());
}

TEST_F(ControllerConnectionTest, ClearingTheLocalHistory)
{
    placeState(R"({"sessionHistory": [{"id": "session-1"}],
                   "operationTimeline": [{"type": "restore", "result": "success",
                                          "startedAt": "2026-01-01T10:00:00.000", "durationMs": 1200}],
                   "lastBenchmark": {"timestamp": "2026-01-01T10:00:00.000", "profile": "custom"},
                   "lastRarozUzadScan": {"timestamp": "2026-01-01T09:30:00.000"},
                   "compactLayout": true})");
    {
        ConnectionHistoryStore store(dirs.directories(), clock);
        test::waitFor(store.save({ resultAt(1), resultAt(2) }));
    }
    ConnectionTestController &app = start();
    ASSERT_EQ(app.history().size(), 2);
    ASSERT_EQ(controller->persisted().sessionHistory.size(), 1u);
    ASSERT_EQ(controller->persisted().operationTimeline.size(), 1u);
    ASSERT_TRUE(controller->persisted().lastBenchmark);
    EXPECT_EQ(app.verdict().scannedAt, parseIsoInstant(QStringLiteral("2026-01-01T09:30:00.000")));
    ASSERT_TRUE(app.lastResult());
    ASSERT_TRUE(app.healthScore());

    EXPECT_TRUE(test::waitFor(controller->clearLocalHistory()).complete());
    EXPECT_FALSE(controller->lastError());
    EXPECT_TRUE(app.history().isEmpty());
    EXPECT_FALSE(QFile::exists(historyPath()));
    const JsonFileRead state = stateFile();
    ASSERT_EQ(state.status, FileReadStatus::ok);
    EXPECT_EQ(state.value["sessionHistory"], Json::array());
    EXPECT_EQ(state.value["operationTimeline"], Json::array());
    EXPECT_FALSE(state.value.contains("lastBenchmark"));
    EXPECT_FALSE(state.value.contains("lastRarozUzadScan"));
    EXPECT_EQ(state.value["compactLayout"], true); // the rest of the state stays
    // Home shows nothing of the deleted results any more.
    EXPECT_FALSE(app.lastResult());
    EXPECT_FALSE(app.lastTestAt());
    EXPECT_EQ(app.quickStats(), QuickStats {});
    EXPECT_FALSE(app.healthScore());
    EXPECT_EQ(app.verdict().status, VerdictStatus::notMeasured);

    // A history that cannot be deleted: named as what stayed, with the failure's text.
    ASSERT_TRUE(QDir().mkpath(historyPath() + QStringLiteral("/in-the-way")));
    EXPECT_EQ(test::waitFor(controller->clearLocalHistory()).notCleared, (QList { LocalRecordKind::testResults }));
    ASSERT_TRUE(controller->lastError());
    EXPECT_TRUE(controller->lastError()->contains(QStringLiteral("connection_history.json")))
        << controller->lastError()->toStdString();
}

// A state file cut off mid-way (a crash during a write) costs none of the stored results: the history is
// read whatever became of the state file, the next test adds its result to the stored ones, and the damaged
// state file is kept aside before the first save replaces it.
TEST_F(ControllerConnectionTest, ADamagedStateFileCostsNoStoredResult)
{
    const QByteArray damaged = R"({"compactLayout": true, "operationTimeline": [{"type": "restore", "resu)";
    placeState(damaged);
    {
        ConnectionHistoryStore store(dirs.directories(), clock);
        test::waitFor(store.save({ resultAt(1), resultAt(2) }));
    }
    ConnectionTestController &app = start();
    EXPECT_FALSE(controller->stateLoaded());
    ASSERT_EQ(telemetry.errors.size(), 1u);
    EXPECT_EQ(telemetry.errors[0].context, (Json { { "operation", "load_state" } }));
    EXPECT_EQ(timesOf(app.history()), timesOf({ resultAt(1), resultAt(2) }));
    ASSERT_TRUE(app.lastResult()); // Home shows the newest stored result, not "not checked yet"
    EXPECT_EQ(app.lastResult()->timestamp, resultAt(2).timestamp);

    test::waitFor(app.runConnectionTest(), 30s);
    ASSERT_EQ(app.testError(), std::nullopt);
    ASSERT_EQ(app.history().size(), 3);
    EXPECT_EQ(timesOf(app.history().mid(0, 2)), timesOf({ resultAt(1), resultAt(2) }));
    EXPECT_EQ(timesOf(storedHistory()), timesOf(app.history()));
    const QDir support(dirs.directories().applicationSupport());
    EXPECT_TRUE(support.entryList({ QStringLiteral("connection_history.json.unreadable-*") }).isEmpty());

    // The state file was saved after the test; what it held before is kept aside byte for byte.
    EXPECT_EQ(stateFile().status, FileReadStatus::ok);
    const QDir lagwarden(dirs.directories().lagwardenFolder());
    const QStringList kept = lagwarden.entryList({ QStringLiteral("app-state.json.unreadable-*") }, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(test::readFileOrEmpty(lagwarden.filePath(kept[0])), damaged);
}

// A result that comes before the start-up has read the history (a quick test from the menu bar at launch)
// is added to the stored results, not saved in their place.
TEST_F(ControllerConnectionTest, AResultBeforeTheStartUpReadJoinsTheStoredHistory)
{
    {
        ConnectionHistoryStore store(dirs.directories(), clock);
        test::waitFor(store.save({ resultAt(1), resultAt(2) }));
    }
    compose(dirs.directories());
    QList<ConnectionTestResult> early { resultAt(3) };
    QCoro::Task<void> append = tests().appendConnectionResults(early);
    ASSERT_TRUE(test::spinUntil([&] { return eventNamed("app.initialized") == 1; }));
    test::waitFor(std::move(append));
    EXPECT_EQ(timesOf(tests().history()), timesOf({ resultAt(1), resultAt(2), resultAt(3) }));
    EXPECT_EQ(timesOf(storedHistory()), timesOf(tests().history()));
    EXPECT_EQ(tests().lastResult()->timestamp, resultAt(3).timestamp);
}

TEST_F(ControllerConnectionTest, LegacySamplesBecomeTheHistoryOnce)
{
    placeState(R"({"speedHistory": [
        {"timestamp": "2025-12-01T10:00:00.000", "latencyMs": 14.0, "packetLossPercent": 0.5, "bandwidthMbps": 90.0,
         "uploadMbps": 12.0, "jitterMs": 2.0, "loadedLatencyDownMs": 40.0, "loadedLatencyUpMs": 60.0,
         "bufferbloatGrade": "B"},
        {"timestamp": "2025-12-02T10:00:00.000", "latencyMs": 11.0, "packetLossPercent": 0.0, "bandwidthMbps": 120.0,
         "uploadMbps": 15.0, "jitterMs": 1.0, "loadedLatencyDownMs": 30.0, "loadedLatencyUpMs": 20.0,
         "bufferbloatGrade": "A"}]})");
    ConnectionTestController &app = start();
    ASSERT_EQ(app.history().size(), 2);
    const ConnectionTestResult &newest = app.history().last();
    EXPECT_EQ(newest.platform, QStringLiteral("legacy"));
    EXPECT_EQ(newest.timestamp, parseIsoInstant(QStringLiteral("2025-12-02T10:00:00.000")));
    EXPECT_DOUBLE_EQ(newest.downloadMbps, 120.0);
    EXPECT_DOUBLE_EQ(newest.uploadMbps, 15.0);
    EXPECT_DOUBLE_EQ(newest.idleLatencyMs, 11.0);
    EXPECT_DOUBLE_EQ(newest.loadedLatencyDownMs, 30.0);
    EXPECT_DOUBLE_EQ(newest.loadedLatencyUpMs, 20.0);
    EXPECT_DOUBLE_EQ(newest.jitterMs, 1.0);
    EXPECT_DOUBLE_EQ(app.history().first().packetLossPercent, 0.5);
    EXPECT_EQ(newest.latencySamples, 0);
    EXPECT_TRUE(newest.idleSamplesMs.isEmpty());
    EXPECT_EQ(app.lastResult(), newest);
    EXPECT_DOUBLE_EQ(app.quickStats().bandwidthMbps, 120.0);
    EXPECT_TRUE(app.healthScore());
    EXPECT_TRUE(controller->legacySpeedHistory().empty());
    EXPECT_EQ(storedHistory().size(), 2);

    // The next state save keeps an empty list, and a later start migrates nothing again.
    test::waitFor(features.shell->resolveCloseRequest(true, true));
    EXPECT_EQ(stateFile().value["speedHistory"], Json::array());
    placeState(R"({"speedHistory": [{"timestamp": "2025-12-03T10:00:00.000", "bandwidthMbps": 1.0}]})");
    controller.reset();
    ConnectionTestController &again = start();
    EXPECT_EQ(timesOf(again.history()), timesOf(storedHistory()));
    EXPECT_EQ(again.history().size(), 2);
}

TEST_F(ControllerConnectionTest, ANewNetworkIsReportedWhenTheSwitchIsOn)
{
    struct Case {
        const char *name;
        bool switchOn;
        QString secondNetwork;
        int notices;
        int events;
    };
    const Case cases[] = {
        { "another network", true, QStringLiteral("B"), 1, 1 },
        { "the same network", true, QStringLiteral("A"), 0, 0 },
        { "another network, switch off", false, QStringLiteral("B"), 1, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempAppDirectories caseDirs;
        caseDirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"),
            c.switchOn ? R"({"notifyNetworkChanges": true})" : R"({"notifyNetworkChanges": false})");
        telemetry.events.clear();
        compose(caseDirs.directories());
        ASSERT_TRUE(test::spinUntil([&] { return eventNamed("app.initialized") > 0; }));
        ConnectionTestResult first = resultAt(1);
        first.context.networkFingerprint = QStringLiteral("A");
        first.context.interfaceType = QStringLiteral("wifi");
        ConnectionTestResult second = resultAt(2);
        second.context.networkFingerprint = c.secondNetwork;
        second.context.interfaceType = QStringLiteral("ethernet");
        QList<ConnectionTestResult> results { first };
        test::waitFor(tests().appendConnectionResults(results));
        results = { second };
        test::waitFor(tests().appendConnectionResults(results));

        EXPECT_EQ(tests().networkChanges().size(), c.notices);
        EXPECT_EQ(eventNamed("network.changed"), c.events);
        ASSERT_TRUE(test::spinUntil([&] { return int(shown().size()) == c.events; }));
        if (c.events > 0) {
            EXPECT_EQ(shown().back(),
                std::make_pair(
                    QStringLiteral("Network changed"), QStringLiteral("Connection changed from Wi-Fi to Ethernet.")));
        }
        host.clearCalls();
        if (c.events > 0) {
            EXPECT_EQ(lastEvent("network.changed")->properties,
                (Json { { "fromInterface", "wifi" }, { "toInterface", "ethernet" } }));
            EXPECT_EQ(lastEvent("network.changed")->severity, TelemetrySeverity::info);
        }
        controller.reset();
    }
}

// At the history's cap the oldest result gives way as each new one comes: a change of network is still
// announced, though the number of notices stays the same. After the history was cleared, the first change
// is announced again.
TEST_F(ControllerConnectionTest, ANewNetworkIsAnnouncedAtTheHistoryCapAndAfterAClear)
{
    ConnectionTestController &app = start();
    const auto on = [](int second, const char *network) {
        ConnectionTestResult result = resultAt(second);
        result.context.networkFingerprint = QString::fromLatin1(network);
        result.context.interfaceType = QStringLiteral("wifi");
        return result;
    };
    QList<ConnectionTestResult> full { on(1, "A") };
    for (int second = 2; second <= 100; ++second)
        full.append(on(second, "B"));
    test::waitFor(app.appendConnectionResults(full));
    ASSERT_EQ(app.networkChanges().size(), 1);
    ASSERT_EQ(eventNamed("network.changed"), 1);
    ASSERT_TRUE(test::spinUntil([&] { return shown().size() == 1; }));

    QList<ConnectionTestResult> back { on(101, "A") };
    test::waitFor(app.appendConnectionResults(back));
    ASSERT_EQ(app.history().size(), 100);
    ASSERT_EQ(app.networkChanges().size(), 1); // the change to B went with the oldest result
    EXPECT_EQ(app.networkChanges().last().at, back[0].timestamp);
    EXPECT_EQ(eventNamed("network.changed"), 2);
    ASSERT_TRUE(test::spinUntil([&] { return shown().size() == 2; }));
    EXPECT_EQ(shown().back(),
        std::make_pair(
            QStringLiteral("Network changed"), QStringLiteral("Lagwarden detected a different Wi-Fi network.")));

    // The same network again: nothing to announce, though the oldest result gave way once more.
    QList<ConnectionTestResult> same { on(102, "A") };
    test::waitFor(app.appendConnectionResults(same));
    EXPECT_EQ(eventNamed("network.changed"), 2);

    ASSERT_TRUE(test::waitFor(controller->clearLocalHistory()).complete());
    EXPECT_TRUE(app.networkChanges().isEmpty()) << "the weekly report counts none of the deleted changes";
    QList<ConnectionTestResult> afresh { on(103, "A"), on(104, "B") };
    test::waitFor(app.appendConnectionResults(afresh));
    ASSERT_EQ(app.networkChanges().size(), 1);
    EXPECT_EQ(eventNamed("network.changed"), 3);
}

TEST_F(ControllerConnectionTest, CityAveragesAreFetchedAgainWhileTheyAreNotSettled)
{
    auto answers = std::make_shared<std::vector<test::HttpResponse>>();
    stand.answer("GET", QStringLiteral("/api/city-stats"), [answers](const test::HttpRequest &) {
        test::HttpResponse next = answers->front();
        if (answers->size() > 1)
            answers->erase(answers->begin());
        return next;
    });
    const auto cityAnswer = [](int tests) {
        return test::HttpResponse::json(
            200, Json { { "city", "Testville" }, { "hasData", true }, { "testCount", tests } });
    };
    *answers = { cityAnswer(12), cityAnswer(40), test::HttpResponse::text(503, "down"), cityAnswer(3) };
    const auto requests = [&] { return stand.requestsTo(QStringLiteral("/api/city-stats")).size(); };
    ConnectionTestController &app = start();
    test::waitFor(app.loadCityStats()); // no result yet: nothing to ask for
    EXPECT_EQ(requests(), 0u);

    QList<ConnectionTestResult> results { resultAt(1, QStringLiteral("Testville")) };
    test::waitFor(app.appendConnectionResults(results));
    test::waitFor(app.loadCityStats());
    ASSERT_TRUE(app.cityStats());
    EXPECT_EQ(app.cityStats()->testCount, 12);
    EXPECT_FALSE(app.isLoadingCityStats());
    const std::vector<test::HttpRequest> first = stand.requestsTo(QStringLiteral("/api/city-stats"));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].queryValue(u"city"), QStringLiteral("Testville"));
    EXPECT_EQ(first[0].queryValue(u"country"), QStringLiteral("NL"));
    test::waitFor(app.loadCityStats()); // held already
    EXPECT_EQ(requests(), 1u);

    // Fewer than 30 tests: asked again after the next result; 40 are settled.
    results = { resultAt(2, QStringLiteral("Testville")) };
    test::waitFor(app.appendConnectionResults(results));
    test::waitFor(app.loadCityStats());
    EXPECT_EQ(requests(), 2u);
    EXPECT_EQ(app.cityStats()->testCount, 40);
    results = { resultAt(3, QStringLiteral("Testville")) };
    test::waitFor(app.appendConnectionResults(results));
    test::waitFor(app.loadCityStats());
    EXPECT_EQ(requests(), 2u);

    // A failed fetch leaves no averages and is tried again by the next call.
    results = { resultAt(4, QStringLiteral("Otherton")) };
    test::waitFor(app.appendConnectionResults(results));
    test::waitFor(app.loadCityStats());
    EXPECT_EQ(requests(), 3u);
    EXPECT_FALSE(app.cityStats());
    test::waitFor(app.loadCityStats());
    EXPECT_EQ(requests(), 4u);
    EXPECT_EQ(app.cityStats()->testCount, 3);
}

TEST_F(ControllerConnectionTest, VerdictAndTrendsFollowTheHistory)
{
    ConnectionTestController &app = start();
    EXPECT_EQ(app.verdict(), ConnectionVerdict::notMeasured());
    for (const TrendMetric metric : allTrendMetrics)
        EXPECT_EQ(app.trendFor(metric), MetricTrend::empty()) << nameOf(metric).toStdString();

    clock.set(resultAt(10).timestamp);
    QList<ConnectionTestResult> results { resultAt(1), resultAt(2), resultAt(3) };
    test::waitFor(app.appendConnectionResults(results));
    EXPECT_EQ(app.verdict().testCount, 3);
    EXPECT_EQ(app.verdict().latestTestAt, resultAt(3).timestamp);
    EXPECT_EQ(app.trendFor(TrendMetric::download).values, (QList<double> { 101.0, 102.0, 103.0 }));
}

TEST_F(ControllerConnectionTest, TheHeroArmCanBeOverriddenOnce)
{
    ConnectionTestController &app = start();
    ASSERT_TRUE(
        test::spinUntil([&] { return QFile::exists(dirs.directories().supportFile(SpeedTestHeroStore::fileName)); }));
    const SpeedTestHeroArm assigned = app.speedTestHeroExperiment().assignment;
    EXPECT_EQ(app.speedTestHeroArm(), assigned);
    const SpeedTestHeroArm other
        = assigned == SpeedTestHeroArm::gauge ? SpeedTestHeroArm::phaseList : SpeedTestHeroArm::gauge;

    test::waitFor(app.setSpeedTestHeroArm(other));
    EXPECT_EQ(app.speedTestHeroArm(), other);
    EXPECT_EQ(app.speedTestHeroExperiment().assignment, assigned);
    ASSERT_EQ(eventNamed("hero_arm.overridden"), 1);
    EXPECT_EQ(lastEvent("hero_arm.overridden")->properties, app.speedTestHeroExperiment().telemetryProperties());
    const QByteArray saved = dirs.readSupportFile(SpeedTestHeroStore::fileName);
    EXPECT_EQ(json::parse(saved).value(), app.speedTestHeroExperiment().toJson());

    test::waitFor(app.setSpeedTestHeroArm(other)); // the same arm again
    EXPECT_EQ(eventNamed("hero_arm.overridden"), 1);
}

TEST_F(ControllerConnectionTest, StartsOneTestAtLaunchOnlyWhileNothingIsMeasured)
{
    placeState(R"({"runTestOnLaunch": true})");
    start();
    ASSERT_TRUE(test::spinUntil([&] { return eventNamed("connection_test.completed") == 1; }, 30s));
    EXPECT_EQ(eventNamed("connection_test.started"), 1);
    EXPECT_EQ(tests().history().size(), 1);
    ASSERT_TRUE(test::spinUntil([&] { return upload.status() != ResultSyncStatus::saving; }));
    test::drainBackgroundWork();
    controller.reset();

    telemetry.events.clear();
    start(); // with a result in the history
    EXPECT_EQ(eventNamed("connection_test.started"), 0);
    EXPECT_EQ(tests().history().size(), 1);
}

TEST_F(ControllerConnectionTest, TheMenuBarQuickTestAnswersOnceTheTestIsDone)
{
    placeState(R"({"notifyTestComplete": true})");
    ConnectionTestController &app = start();
    features.shell->registerTrayChannel(host.appMessenger());
    EXPECT_EQ(test::waitFor(host.invoke(QStringLiteral("lagwarden/tray"), QStringLiteral("tray.runQuickTest")), 30s),
        QCborValue(nullptr));
    EXPECT_TRUE(features.shell->openHomeRequested());
    EXPECT_FALSE(app.isTesting());
    ASSERT_EQ(app.history().size(), 1);

    // "Connection test complete" with the rate (one decimal, a dot) and the grade.
    const ConnectionTestResult &result = app.history().last();
    ASSERT_TRUE(test::spinUntil([&] { return shown().size() == 1; }));
    EXPECT_EQ(shown()[0].first, QStringLiteral("Connection test complete"));
    EXPECT_EQ(shown()[0].second,
        formatFixed(result.downloadMbps, 1) + QStringLiteral(" Mbps \u00B7 ") + label(result.bufferbloatGrade()));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d Mbps \u00B7 (A\\+|[ABCDF])$"))
                    .match(shown()[0].second)
                    .hasMatch())
        << shown()[0].second.toStdString();
}

TEST_F(ControllerConnectionTest, AQuickTestDuringATestAnswersAtOnce)
{
    ConnectionTestController &app = start();
    features.shell->registerTrayChannel(host.appMessenger());
    QCoro::Task<void> run = app.runConnectionTest();
    ASSERT_TRUE(test::spinUntil([&] { return app.testProgress().phase == Phase::measuringLatency; }));

    EXPECT_EQ(test::waitFor(host.invoke(QStringLiteral("lagwarden/tray"), QStringLiteral("tray.runQuickTest"))),
        QCborValue(nullptr));
    EXPECT_TRUE(app.isTesting()); // answered before the running test ended
    EXPECT_TRUE(features.shell->openHomeRequested());
    test::waitFor(std::move(run), 30s);
    EXPECT_EQ(eventNamed("connection_test.started"), 1);
    EXPECT_EQ(app.history().size(), 1);
}

} // namespace
} // namespace lagwarden
