#include "state/app_controller.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "measurement_server.h"
#include "state/fix/boost_controller.h"
#include "state/fix/optimization_controller.h"
#include "state/fix/upload_shaper.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/service_stand_in.h"
#include "support/short_connection_test.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

const QString stateFile = QStringLiteral("lagwarden/app-state.json");
const QString reportFile = QStringLiteral("lagwarden/adaptive-last-session.json");

QStringList idsOf(const QList<SettingRecommendation> &rows)
{
    QStringList ids;
    for (const SettingRecommendation &row : rows)
        ids.append(row.id);
    return ids;
}

// A controller over the test's folders, with the service stand-in as its service unless a test takes it
// away, and the measurement-server stand-in for its connection tests.
class ControllerOptimizationTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }
    void TearDown() override
    {
        if (controller)
            test::waitFor(controller->adaptiveTraffic().flushPreferences());
        test::drainBackgroundWork();
        controller.reset();
    }

    AppController &start(bool withService = true)
    {
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        if (withService)
            kit.serviceBaseUrl = stand.baseUrl();
        else
            kit.serviceBaseUrl = QStringLiteral("http://127.0.0.1:9"); // nothing listens there
        kit.measurementServerUrl = QString::fromStdString(server.baseUrl());
        kit.connectionTestTimings = test::shortConnectionTestTimings();
        kit.adjustTestConfig = [](ConnectionTestConfig config) { return test::withShortPhases(std::move(config)); };
        const int before = telemetry.eventCount(QLatin1String("app.initialized"));
        controller = test::composeControllers(kit.services(), features);
        EXPECT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) > before; }));
        return *controller;
    }
    OptimizationController &optimization() const { return *features.optimization; }
    void placeState(const QByteArray &json) const { dirs.writeSupportFile(stateFile, json); }
    Json savedState() const { return json::parse(dirs.readSupportFile(stateFile)).value_or(Json()); }
    int errorsFor(const char *operation) const
    {
        return int(std::count_if(telemetry.errors.begin(), telemetry.errors.end(),
            [&](const auto &error) { return error.context.value("operation", "") == operation; }));
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::ServiceStandIn stand;
    MeasurementServer server;
    // Before the application controller, which goes first.
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
};

TEST_F(ControllerOptimizationTest, TakesTheServiceRowsAtStartUp)
{
    start();
    ASSERT_EQ(optimization().recommendations().size(), 2);
    EXPECT_EQ(optimization().recommendations()[0],
        (SettingRecommendation {
            QStringLiteral("win-nagle"), QStringLiteral("Nagle's algorithm"), SettingState::disable }));
    ASSERT_EQ(optimization().settingsProfiles().size(), 4);
    EXPECT_EQ(optimization().settingsProfiles()[2].type, ProfileType::defaults);
    EXPECT_EQ(stand.requestsTo(test::ServiceStandIn::osSettingsPath).size(), 1u);
    EXPECT_EQ(errorsFor("fetch_recommendations"), 0);
    // Nothing is detected here: the status stays unknown, and no system change can be applied.
    EXPECT_EQ(optimization().optimizationStatus(), OptimizationStatus::unknown);
    EXPECT_FALSE(optimization().canApplySystemChanges());
}

TEST_F(ControllerOptimizationTest, AnUnreachableServiceLeavesTheBuiltInProfiles)
{
    start(false);
    EXPECT_TRUE(optimization().recommendations().isEmpty());
    QList<ProfileType> types;
    for (const SettingsProfile &profile : optimization().settingsProfiles()) {
        types.append(profile.type);
        EXPECT_TRUE(profile.settingIds.isEmpty());
    }
    EXPECT_EQ(types,
        (QList<ProfileType> {
            ProfileType::gaming, ProfileType::streaming, ProfileType::defaults, ProfileType::custom }));
    EXPECT_EQ(errorsFor("fetch_recommendations"), 1);
    EXPECT_TRUE(optimization()._activeRecommendations().isEmpty());
    EXPECT_EQ(optimization().optimizationStatus(), OptimizationStatus::unknown);
}

TEST_F(ControllerOptimizationTest, TheSelectedProfileChoosesTheActiveRecommendations)
{
    struct Case {
        const char *state;
        QStringList active;
    };
    const Case cases[] = {
        { R"({"selectedProfile":"gaming"})", { QStringLiteral("win-nagle") } },
        // A profile without ids makes every recommendation active.
        { R"({"selectedProfile":"streaming"})", { QStringLiteral("win-nagle"), QStringLiteral("win-rss") } },
        { R"({"selectedProfile":"custom","customSettingIds":["win-rss","other"]})", { QStringLiteral("win-rss") } },
        { R"({"selectedProfile":"custom","customSettingIds":[]})", {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        placeState(c.state);
        start();
        EXPECT_EQ(idsOf(optimization()._activeRecommendations()), c.active);
        EXPECT_FALSE(optimization().canApplySystemChanges());
        test::drainBackgroundWork();
        controller.reset();
    }
}

TEST_F(ControllerOptimizationTest, OptimizeNowIsRefusedAndRecordedAsAFailure)
{
    AppController &app = start();
    std::vector<bool> optimizing;
    QObject::connect(&optimization(), &OptimizationController::changed,
        [&] { optimizing.push_back(optimization().isOptimizing()); });
    test::waitFor(optimization().optimizeNow(optimization().recommendations(), QStringLiteral("ai_host_fix")));

    EXPECT_EQ(optimizing.front(), true);
    EXPECT_FALSE(optimization().isOptimizing());
    EXPECT_EQ(app.lastError(), QStringLiteral("Apply is only supported on Windows."));
    ASSERT_FALSE(app.operationTimeline().empty());
    const OperationEvent &event = app.operationTimeline().front();
    EXPECT_EQ(event.type, OperationType::optimize);
    EXPECT_EQ(event.result, OperationResult::failure);
    EXPECT_EQ(event.errorCode, QStringLiteral("ERR_PLATFORM"));
    EXPECT_EQ(event.errorMessage, QStringLiteral("Apply is only supported on Windows."));
    EXPECT_EQ(event.details, QStringLiteral("Command failed before diagnostic output was captured."));
    const auto *started = telemetry.lastEvent(QLatin1String("optimization.started"));
    ASSERT_TRUE(started);
    EXPECT_EQ(
        started->properties, (Json { { "profile", "gaming" }, { "trigger", "ai_host_fix" }, { "operations", 2 } }));
    const auto *blocked = telemetry.lastEvent(QLatin1String("optimization.blocked"));
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->properties, (Json { { "reason", "platform_unsupported" }, { "source", "ai_host_fix" } }));
    EXPECT_EQ(blocked->severity, TelemetrySeverity::warning);
    EXPECT_EQ(errorsFor("optimization"), 1);
    // Saved with the failed record.
    EXPECT_EQ(savedState().at("operationTimeline").at(0).value("errorCode", ""), "ERR_PLATFORM");
}

TEST_F(ControllerOptimizationTest, TheInertOperationsChangeNothing)
{
    AppController &app = start();
    // The limiter refuses without the companion service: the switch did not take effect.
    EXPECT_FALSE(test::waitFor(optimization().setUploadShaperEnabled(true)));
    EXPECT_FALSE(optimization().uploadShaper().running());
    EXPECT_EQ(optimization().uploadShaper().lastError(), QStringLiteral("Could not connect to Lagwarden Helper."));
    EXPECT_EQ(telemetry.lastEvent(QLatin1String("shaper.switched"))->properties,
        (Json { { "on", true }, { "result", "needs_helper" } }));
    EXPECT_TRUE(test::waitFor(optimization().setUploadShaperEnabled(false)));
    EXPECT_EQ(telemetry.lastEvent(QLatin1String("shaper.switched"))->properties,
        (Json { { "on", false }, { "result", "off" } }));

    test::waitFor(optimization().startAdaptiveTraffic());
    EXPECT_EQ(app.adaptiveTraffic().error(), QStringLiteral("Apply is only supported on Windows."));
    EXPECT_EQ(telemetry.lastEvent(QLatin1String("optimization.blocked"))->properties,
        (Json { { "reason", "platform_unsupported" }, { "source", "adaptive_traffic" } }));

    EXPECT_FALSE(test::waitFor(optimization().refreshElevation()));
    EXPECT_FALSE(test::waitFor(optimization().relaunchElevated()));
    EXPECT_EQ(app.lastError(),
        QStringLiteral("Could not relaunch as administrator. Right-click Lagwarden and choose Run as administrator."));
    EXPECT_FALSE(app.persisted().pendingOptimizationReview);
    EXPECT_FALSE(
        savedState().contains("pendingOptimizationReview") && !savedState().at("pendingOptimizationReview").is_null());

    // A game session's end touches no setting and sends nothing.
    test::waitFor(optimization().boost().onGameEnded());
    EXPECT_EQ(telemetry.eventCount(QLatin1String("boost.undone")), 0);
    EXPECT_EQ(optimization().boost().phase(), BoostPhase::idle);
    EXPECT_FALSE(optimization().boost().settings().autoBoost);
    EXPECT_FALSE(test::waitFor(optimization().boost().run(true)));
    for (const char *name : { "boost.json", "boost-proof.json", "upload-limit.json" }) {
        EXPECT_FALSE(QFile::exists(dirs.directories().lagwardenFile(QString::fromLatin1(name)))) << name;
        EXPECT_FALSE(QFile::exists(dirs.directories().supportFile(QString::fromLatin1(name)))) << name;
    }
}

TEST_F(ControllerOptimizationTest, AStoredBoostFileHasNoEffect)
{
    dirs.writeSupportFile(QStringLiteral("lagwarden/boost.json"), R"({"version":1,"autoBoost":true,"checks":{}})");
    start();
    EXPECT_FALSE(optimization().boost().settings().autoBoost);
}

TEST_F(ControllerOptimizationTest, ThePowerSnapshotSurvivesALoadAndASave)
{
    struct Case {
        const char *stored;
        std::optional<Json> saved;
    };
    const Case cases[] = {
        { R"({"values":{"a":1,"b":"2","c":3}})", Json::parse(R"({"values":{"a":1,"c":3}})") },
        { R"({"values":[]})", std::nullopt },
        { "{}", std::nullopt },
        { "[1,2]", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        placeState(QByteArray(R"({"runTestOnLaunch":false,"cpuPowerSnapshot":)") + c.stored + "}");
        start();
        test::waitFor(optimization().optimizeNow({})); // anything that saves the state
        const Json saved = savedState();
        EXPECT_EQ(saved.contains("cpuPowerSnapshot") ? std::optional<Json>(saved.at("cpuPowerSnapshot")) : std::nullopt,
            c.saved);
        test::drainBackgroundWork();
        controller.reset();
    }
}

TEST_F(ControllerOptimizationTest, EveryTestJoinsTheAdaptiveBaseline)
{
    AppController &app = start();
    test::waitFor(app.connectionTest().runConnectionTest(), 60s);
    ASSERT_EQ(app.connectionTest().testError(), std::nullopt);
    test::waitFor(app.adaptiveTraffic().flushPreferences());
    const Json report = json::parse(dirs.readSupportFile(reportFile)).value_or(Json());
    ASSERT_EQ(report.value("baseline", Json::array()).size(), 1u);
    const Json &entry = report.at("baseline").at(0);
    const ConnectionTestResult stored = ConnectionTestResult::fromJson(entry.at("result"));
    EXPECT_EQ(stored.timestamp, app.connectionTest().lastResult()->timestamp);
    EXPECT_EQ(json::toQString(entry.at("method").get<std::string>()),
        app.connectionTest().lastResult()->measurementMethod.value_or(QStringLiteral("load:10:16:true")));

    // A failed test records nothing.
    server.stop();
    test::waitFor(app.connectionTest().runConnectionTest(), 60s);
    ASSERT_TRUE(app.connectionTest().testError());
    test::waitFor(app.adaptiveTraffic().flushPreferences());
    const Json after = json::parse(dirs.readSupportFile(reportFile)).value_or(Json());
    EXPECT_EQ(after.value("baseline", Json::array()).size(), 1u);
}

} // namespace
} // namespace lagwarden
