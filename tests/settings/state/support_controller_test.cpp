#include "state/settings/support_controller.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "services/home/connection_history_store.h"
#include "state/app_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/http_test_server.h"
#include "support/read_only_folder.h"
#include "support/recording_telemetry.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using test::HttpResponse;

// The support bundle of the application's state against an https intake of the test kit.
class SupportControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        intake.route("POST", QStringLiteral("/bundle"), [this](const test::HttpRequest &) { return answer; });
    }

    std::unique_ptr<AppController> start(Json state = Json::object())
    {
        state["runTestOnLaunch"] = false;
        dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), json::dump(state));
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        kit.supportIntakeUrl = intake.url(QStringLiteral("/bundle")).toString();
        kit.machineRedactor = TelemetryRedactor({ QStringLiteral("alicewonder"), QStringLiteral("alices-macbook") });
        auto controller = test::composeControllers(kit.services(), features);
        EXPECT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) > 0; }));
        return controller;
    }

    void storeResults(int count)
    {
        QList<ConnectionTestResult> results;
        for (int i = 0; i < count; ++i) {
            ConnectionTestResult result;
            result.timestamp = clock.now().addSeconds(-3600 * (count - i));
            result.downloadMbps = double(i);
            result.uploadMbps = 20.0;
            result.idleLatencyMs = 12.0;
            results.append(std::move(result));
        }
        ConnectionHistoryStore store(dirs.directories(), clock);
        test::waitFor(store.load());
        test::waitFor(store.save(results));
    }

    static Json readBundle(const QString &path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return json::parse(file.readAll()).value_or(Json());
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::FeatureControllers features;
    test::HttpTestServer intake { test::HttpTestServer::Transport::Tls };
    HttpResponse answer = HttpResponse::json(201, Json { { "reference", "LW-42" } });
};

TEST_F(SupportControllerTest, ExportsTheLastErrorAndClearsIt)
{
    auto controller = start();
    controller->setLastError(QStringLiteral("Storage could not be inspected: alicewonder's disk"));
    int notifications = 0;
    std::optional<QString> errorAtFirst = QStringLiteral("unset");
    QObject::connect(controller.get(), &AppController::changed, [&] {
        if (notifications++ == 0)
            errorAtFirst = controller->lastError();
    });
    const std::optional<QString> path = test::waitFor(features.support->exportSupportBundle());
    ASSERT_TRUE(path);
    EXPECT_EQ(errorAtFirst, std::nullopt);
    EXPECT_EQ(controller->lastError(), std::nullopt);
    EXPECT_EQ(features.support->supportBundlePath(), path);
    EXPECT_TRUE(QFileInfo(*path).fileName().startsWith(QStringLiteral("lagwarden-support-")));
    // Where the reports are exported: the user's file, not one of the program's records.
    EXPECT_EQ(QFileInfo(*path).path(), dirs.directories().downloads());
    const Json bundle = readBundle(*path);
    EXPECT_EQ(bundle["lastError"], "Storage could not be inspected: [redacted-local]'s disk");
    EXPECT_EQ(json::dump(bundle["settings"]),
        R"({"profile":"gaming","status":"unknown","autoOptimizeOnGameDetect":false,"autoSuspendProcesses":false,)"
        R"("autoPowerPlan":false,"firstUseWarningAccepted":false,"detected":{}})");
    EXPECT_EQ(bundle["app"]["installationId"], nullptr);
    EXPECT_EQ(bundle["app"]["diagnosticsEnabled"], true);
}

TEST_F(SupportControllerTest, CarriesTheNewestTwentyResultsAndAHundredRecords)
{
    storeResults(100);
    Json timeline = Json::array();
    for (int i = 0; i < 150; ++i)
        timeline.push_back(Json { { "type", "optimize" }, { "result", "success" },
            { "startedAt", "2026-01-01T10:00:00.000" }, { "durationMs", i }, { "errorCode", nullptr },
            { "errorMessage", nullptr }, { "details", "secret detail" } });
    auto controller = start(Json { { "operationTimeline", timeline } });
    ASSERT_EQ(controller->connectionTest().history().size(), 100);
    ASSERT_EQ(controller->operationTimeline().size(), 150u);
    const Json bundle = readBundle(test::waitFor(features.support->exportSupportBundle()).value());
    ASSERT_EQ(bundle["recentResults"].size(), 20u);
    // The newest twenty (not the oldest), oldest of them first.
    EXPECT_EQ(bundle["recentResults"][0]["downloadMbps"], 80.0);
    EXPECT_EQ(bundle["recentResults"][19]["downloadMbps"], 99.0);
    EXPECT_EQ(bundle["recentResults"][19]["timestamp"],
        formatIsoLocal(controller->connectionTest().history().last().timestamp).toStdString());
    ASSERT_EQ(bundle["operations"].size(), 100u);
    EXPECT_EQ(bundle["operations"][0]["durationMs"], 0);
    EXPECT_FALSE(bundle["operations"][0].contains("details"));
}

TEST_F(SupportControllerTest, UploadsTheLastBundleOrSaysThereIsNone)
{
    auto controller = start();
    EXPECT_EQ(test::waitFor(features.support->uploadSupportBundle()), std::nullopt);
    EXPECT_EQ(controller->lastError(), QStringLiteral("There is no support bundle to send yet."));
    EXPECT_EQ(features.support->lastUploadError(), std::nullopt);
    EXPECT_TRUE(intake.requests().empty());

    const QString path = test::waitFor(features.support->exportSupportBundle()).value();
    EXPECT_EQ(test::waitFor(features.support->uploadSupportBundle()), QStringLiteral("LW-42"));
    EXPECT_EQ(controller->lastError().value_or(QString()).toStdString(), "");
    ASSERT_EQ(intake.requests().size(), 1u);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(intake.requests().front().body, file.readAll());

    answer = HttpResponse::json(429, Json::object());
    EXPECT_EQ(test::waitFor(features.support->uploadSupportBundle()), std::nullopt);
    EXPECT_EQ(
        controller->lastError(), QStringLiteral("Too many bundles sent from this connection. Try again in a minute."));
    // What the screen says in the user's language, and why.
    ASSERT_TRUE(features.support->lastUploadError());
    EXPECT_EQ(features.support->lastUploadError()->failure, SupportUploadFailure::tooMany);
    answer = HttpResponse::json(500, Json::object());
    EXPECT_EQ(test::waitFor(features.support->uploadSupportBundle()), std::nullopt);
    ASSERT_TRUE(features.support->lastUploadError());
    EXPECT_EQ(features.support->lastUploadError()->failure, SupportUploadFailure::refused);
    EXPECT_EQ(features.support->lastUploadError()->status, 500);
    answer = HttpResponse::json(201, Json { { "reference", "LW-43" } });
    EXPECT_EQ(test::waitFor(features.support->uploadSupportBundle()), QStringLiteral("LW-43"));
    EXPECT_EQ(features.support->lastUploadError(), std::nullopt);
}

TEST_F(SupportControllerTest, AFailedExportKeepsThePathAndReportsIt)
{
    auto controller = start();
    const QString first = test::waitFor(features.support->exportSupportBundle()).value();
    {
        test::ReadOnlyFolder folder(dirs.directories().downloads());
        if (!folder.readOnly())
            GTEST_SKIP() << "this file system lets root write into a read-only folder";
        clock.advanceSeconds(1);
        EXPECT_EQ(test::waitFor(features.support->exportSupportBundle()), std::nullopt);
        ASSERT_TRUE(controller->lastError());
        EXPECT_TRUE(controller->lastError()->startsWith(QStringLiteral("Could not write the support bundle: ")));
    }
    EXPECT_EQ(features.support->supportBundlePath(), first);
    EXPECT_EQ(QDir(dirs.directories().downloads()).entryList({ QStringLiteral("lagwarden-support-*") }).size(), 1);
}

TEST_F(SupportControllerTest, AcknowledgesTheCrashAndRecordsFeedbackEvents)
{
    auto controller = start();
    controller->setPreviousCrash(UncleanShutdown { clock.now(), clock.now(), QStringLiteral("0.2.15"),
        QStringLiteral("34"), QStringLiteral("running"), std::nullopt });
    ASSERT_TRUE(controller->previousCrash());
    int notifications = 0;
    QObject::connect(controller.get(), &AppController::changed, [&] { ++notifications; });
    controller->acknowledgePreviousCrash();
    EXPECT_EQ(controller->previousCrash(), std::nullopt);
    EXPECT_EQ(notifications, 1);

    test::waitFor(features.support->recordFeedbackEvent(QStringLiteral("feedback.opened"), QStringLiteral("watch")));
    const auto *event = telemetry.lastEvent(QLatin1String("feedback.opened"));
    ASSERT_TRUE(event);
    EXPECT_EQ(json::dump(event->properties), R"({"screen":"watch"})");
}

} // namespace
} // namespace lagwarden
