#include "state/home/connection_test_controller.h"

#include <cstring>

#include <QCborMap>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "services/home/connection_history_store.h"
#include "state/app_controller.h"
#include "support/catalog_stand_in.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/http_test_server.h"
#include "support/read_only_folder.h"
#include "support/recording_telemetry.h"
#include "support/scripted_host.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

constexpr qint64 day = 86'400;
constexpr char deliveryFile[] = "weekly-report-delivery.txt";

class AppControllerReportsTest : public ::testing::Test {
protected:
    explicit AppControllerReportsTest(bool withDownloads = true)
        : dirs(withDownloads)
    {
    }

    enum class Delivery { none, due };

    // Runs the start-up to its end: it ends after the weekly delivery when one is due.
    std::unique_ptr<AppController> start(Delivery delivery, QString serviceBaseUrl = {})
    {
        const int deliveredBefore = eventsNamed("weekly_report.delivered");
        // A delivery is due only after a week of records: an earlier run started it, unless the test did.
        if (delivery == Delivery::due && dirs.readSupportFile(deliveryFile).isEmpty())
            recordDeliveryAged(8);
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        kit.serviceBaseUrl = std::move(serviceBaseUrl);
        kit.appKey = QString(64, QLatin1Char('a'));
        kit.messenger = &host.appMessenger();
        kit.weeklyReportCheckInterval = weeklyReportCheckInterval;
        auto controller = test::composeControllers(kit.services(), features);
        EXPECT_TRUE(test::spinUntil([&] { return eventsNamed("app.initialized") > 0 && !controller->isLoading(); }));
        if (delivery == Delivery::due) {
            EXPECT_TRUE(test::spinUntil([&] { return eventsNamed("weekly_report.delivered") > deliveredBefore; }));
        }
        return controller;
    }

    // Results `ageInDays` before the clock's now, through the real history store, in place of what it held.
    void storeResultsAged(const QList<double> &ageInDays)
    {
        QList<ConnectionTestResult> results;
        for (const double age : ageInDays) {
            ConnectionTestResult result;
            result.timestamp = clock.now().addSeconds(-qint64(age * day));
            result.downloadMbps = 90.0;
            result.uploadMbps = 20.0;
            result.idleLatencyMs = 12.0;
            result.loadedLatencyDownMs = 40.0;
            result.loadedLatencyUpMs = 30.0;
            result.context.isp = QStringLiteral("Acme Fiber");
            results.append(std::move(result));
        }
        ConnectionHistoryStore store(dirs.directories(), clock);
        test::waitFor(store.load()); // a store replaces only a history it has read
        test::waitFor(store.save(results));
    }

    // The delivery record an earlier run left: a delivery, or its first run, `ageInDays` ago.
    void recordDeliveryAged(double ageInDays)
    {
        dirs.writeSupportFile(deliveryFile, formatIsoUtc(clock.now().addSeconds(-qint64(ageInDays * day))).toUtf8());
    }

    int eventsNamed(const char *name) const { return telemetry.eventCount(QLatin1String(name)); }
    const test::RecordingTelemetry::Event *lastEvent(const char *name) const
    {
        return telemetry.lastEvent(QLatin1String(name));
    }

    QStringList filesIn(const QString &folder) const { return QDir(folder).entryList(QDir::Files, QDir::Name); }

    // The connection-test controller of the last start, which exports the reports.
    ConnectionTestController &reports() const { return *features.connectionTest; }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::ScriptedHost host;
    std::chrono::milliseconds weeklyReportCheckInterval = std::chrono::hours(1);
    // Kept before the tests' application controllers, which go first.
    test::FeatureControllers features;
};

const QString notifications = QStringLiteral("lagwarden/local_notifications");

class AppControllerReportsWithoutDownloadsTest : public AppControllerReportsTest {
protected:
    AppControllerReportsWithoutDownloadsTest()
        : AppControllerReportsTest(false)
    {
    }
};

TEST_F(AppControllerReportsTest, AnEmptyHistoryMakesNoReport)
{
    auto controller = start(Delivery::none);
    EXPECT_FALSE(reports().canExportEvidenceReport());
    EXPECT_EQ(test::waitFor(reports().exportEvidenceReport()), std::nullopt);
    EXPECT_EQ(
        controller->lastError(), QStringLiteral("Not enough measurements yet to produce a report worth sending."));
    EXPECT_FALSE(reports().weeklyReport());
    EXPECT_EQ(test::waitFor(reports().exportWeeklyReport()), std::nullopt);
    EXPECT_EQ(controller->lastError(), QStringLiteral("Run at least three tests this week to create a weekly report."));
    EXPECT_TRUE(filesIn(dirs.directories().downloads()).isEmpty());
    EXPECT_EQ(eventsNamed("weekly_report.delivered"), 0);
}

TEST_F(AppControllerReportsTest, ExportsTheEvidenceReportIntoDownloads)
{
    storeResultsAged({ 3.5, 2.0, 0.5 });
    dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"),
        R"({"runTestOnLaunch": false, "reportBrandName": " Northwind  IT "})");
    auto controller = start(Delivery::due);
    ASSERT_TRUE(reports().canExportEvidenceReport());
    ASSERT_TRUE(reports().reportBrand());
    EXPECT_EQ(reports().reportBrand()->name(), QStringLiteral("Northwind IT"));

    const auto folder = test::waitFor(reports().exportEvidenceReport());
    EXPECT_EQ(folder, dirs.directories().downloads());
    EXPECT_EQ(controller->lastError(), std::nullopt);
    EXPECT_FALSE(reports().isExportingEvidenceReport());
    const QStringList files = filesIn(*folder);
    ASSERT_EQ(files.size(), 3);
    for (const QString &file : files)
        EXPECT_TRUE(file.startsWith(QStringLiteral("lagwarden-report_acme-fiber_"))) << file.toStdString();
    QFile markdown(*folder + QLatin1Char('/') + files.filter(QStringLiteral(".md")).first());
    ASSERT_TRUE(markdown.open(QIODevice::ReadOnly));
    EXPECT_TRUE(markdown.readLine().startsWith("# Northwind IT connection performance report"));

    const auto *event = lastEvent("evidence_report.exported");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->properties, (Json { { "samples", 3 }, { "days", 3 } }));

    // Nothing on or after `since`: the same refusal as an empty history.
    EXPECT_EQ(test::waitFor(reports().exportEvidenceReport(clock.now())), std::nullopt);
    EXPECT_EQ(
        controller->lastError(), QStringLiteral("Not enough measurements yet to produce a report worth sending."));
}

TEST_F(AppControllerReportsTest, ASecondExportWhileOneRunsGivesNothing)
{
    storeResultsAged({ 1.0 });
    auto controller = start(Delivery::due);
    QCoro::Task<std::optional<QString>> first = reports().exportEvidenceReport();
    EXPECT_TRUE(reports().isExportingEvidenceReport());
    EXPECT_EQ(test::waitFor(reports().exportEvidenceReport()), std::nullopt);
    EXPECT_EQ(test::waitFor(std::move(first)), dirs.directories().downloads());
    EXPECT_FALSE(reports().isExportingEvidenceReport());
    EXPECT_EQ(eventsNamed("evidence_report.exported"), 1);
}

TEST_F(AppControllerReportsTest, ShowsTheExportsOwnMessageWhenTheFolderCannotBeWritten)
{
    storeResultsAged({ 1.0 });
    auto controller = start(Delivery::due);
    // A file where the downloads folder should be.
    const QString downloads = dirs.directories().downloads();
    QDir(downloads).removeRecursively();
    QFile blocker(downloads);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EXPECT_EQ(test::waitFor(reports().exportEvidenceReport()), std::nullopt);
    ASSERT_TRUE(controller->lastError());
    EXPECT_TRUE(controller->lastError()->startsWith(QStringLiteral("Could not create %1: ").arg(downloads)))
        << controller->lastError()->toStdString();
    EXPECT_FALSE(reports().isExportingEvidenceReport());
    EXPECT_TRUE(telemetry.errors.empty());

    EXPECT_EQ(test::waitFor(reports().exportWeeklyReport()), std::nullopt);
    ASSERT_TRUE(controller->lastError());
    EXPECT_TRUE(controller->lastError()->startsWith(QStringLiteral("The weekly report could not be saved: ")))
        << controller->lastError()->toStdString();
    EXPECT_FALSE(reports().isExportingWeeklyReport());
    EXPECT_EQ(reports().lastWeeklyReportPath(), std::nullopt);
}

TEST_F(AppControllerReportsTest, AReadOnlyDownloadsFolderFailsWithTheExportsOwnMessage)
{
    storeResultsAged({ 1.0 });
    auto controller = start(Delivery::due);
    const QString downloads = dirs.directories().downloads();
    const test::ReadOnlyFolder folder(downloads);
    if (!folder.readOnly())
        GTEST_SKIP() << "this file system cannot make a folder read-only for root";
    const QString reason = QString::fromLocal8Bit(std::strerror(folder.expectedError()));
    const QString day = EvidenceReport::_date(reports().history().first().timestamp);

    // The downloads folder exists, so there is no fallback: the user learns why nothing was saved.
    EXPECT_EQ(test::waitFor(reports().exportEvidenceReport()), std::nullopt);
    EXPECT_EQ(controller->lastError(),
        QStringLiteral("Could not write %1/lagwarden-report_acme-fiber_%2_to_%2.md: %3").arg(downloads, day, reason));
    EXPECT_EQ(eventsNamed("evidence_report.exported"), 0);

    EXPECT_EQ(test::waitFor(reports().exportWeeklyReport()), std::nullopt);
    ASSERT_TRUE(controller->lastError());
    EXPECT_TRUE(controller->lastError()->startsWith(QStringLiteral("The weekly report could not be saved: ")));
    EXPECT_TRUE(controller->lastError()->endsWith(reason)) << controller->lastError()->toStdString();
    EXPECT_EQ(reports().lastWeeklyReportPath(), std::nullopt);

    EXPECT_TRUE(filesIn(downloads).isEmpty());
    EXPECT_TRUE(filesIn(dirs.directories().documents()).isEmpty());
    EXPECT_FALSE(reports().isExportingEvidenceReport());
    EXPECT_FALSE(reports().isExportingWeeklyReport());
}

TEST_F(AppControllerReportsWithoutDownloadsTest, WritesIntoDocumentsWithoutADownloadsFolder)
{
    storeResultsAged({ 4.0 });
    auto controller = start(Delivery::due);
    EXPECT_EQ(test::waitFor(reports().exportEvidenceReport()), dirs.directories().documents());
    EXPECT_EQ(filesIn(dirs.directories().documents()).size(), 3);
}

TEST_F(AppControllerReportsTest, ExportsTheWeeklyReportOfOneRecentTest)
{
    storeResultsAged({ 4.0 });
    auto controller = start(Delivery::due);
    const auto report = reports().weeklyReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->tests, 1);

    const auto path = test::waitFor(reports().exportWeeklyReport());
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->startsWith(dirs.directories().downloads() + QStringLiteral("/lagwarden-weekly_")));
    EXPECT_TRUE(path->endsWith(QStringLiteral(".md")));
    EXPECT_EQ(reports().lastWeeklyReportPath(), path);
    EXPECT_EQ(filesIn(dirs.directories().downloads()).size(), 2);
    const auto *event = lastEvent("weekly_report.exported");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->properties, (Json { { "tests", 1 } }));
}

TEST_F(AppControllerReportsTest, AWeekWithoutTestsHasNoWeeklyReport)
{
    storeResultsAged({ 8.0 });
    auto controller = start(Delivery::none);
    EXPECT_TRUE(reports().canExportEvidenceReport());
    EXPECT_FALSE(reports().weeklyReport());
    EXPECT_EQ(test::waitFor(reports().exportWeeklyReport()), std::nullopt);
    EXPECT_EQ(controller->lastError(), QStringLiteral("Run at least three tests this week to create a weekly report."));
    EXPECT_EQ(eventsNamed("weekly_report.delivered"), 0);
}

// The first run of all delivers nothing, whatever the history holds: it records itself, and the first
// report comes a week later, to a program left running as much as at a start.
TEST_F(AppControllerReportsTest, TheFirstRunStartsTheWeekAndARunningProgramDeliversWhenItIsDue)
{
    host.answer(notifications, QStringLiteral("show"), true);
    storeResultsAged({ 0.1, -1.0 }); // one before the first run, one a day after it
    weeklyReportCheckInterval = std::chrono::milliseconds(20);
    auto controller = start(Delivery::none);
    const Instant firstRun = clock.now();
    test::drainBackgroundWork();
    EXPECT_EQ(eventsNamed("weekly_report.delivered"), 0);
    EXPECT_TRUE(host.calls(notifications).isEmpty());
    EXPECT_EQ(dirs.readSupportFile(deliveryFile), formatIsoUtc(firstRun).toUtf8());

    // Six days on, nothing is due yet; a week and a minute after the first run the program, still running,
    // delivers, once.
    clock.advanceSeconds(6 * day);
    test::waitFor(reports().maybeDeliverWeeklyReport());
    EXPECT_EQ(eventsNamed("weekly_report.delivered"), 0);
    clock.advanceSeconds(day + 60);
    ASSERT_TRUE(test::spinUntil([&] { return eventsNamed("weekly_report.delivered") == 1; }));
    EXPECT_EQ(lastEvent("weekly_report.delivered")->properties, (Json { { "tests", 1 } }));
    EXPECT_EQ(host.calls(notifications).size(), 1);
    ASSERT_TRUE(
        test::spinUntil([&] { return dirs.readSupportFile(deliveryFile) == formatIsoUtc(clock.now()).toUtf8(); }));
    test::waitFor(reports().maybeDeliverWeeklyReport());
    EXPECT_EQ(eventsNamed("weekly_report.delivered"), 1);
}

TEST_F(AppControllerReportsTest, DeliversTheWeeklyReportAtMostOncePerWeek)
{
    storeResultsAged({ 0.1 });
    recordDeliveryAged(8);
    {
        auto controller = start(Delivery::due);
        ASSERT_EQ(eventsNamed("weekly_report.delivered"), 1);
        EXPECT_EQ(lastEvent("weekly_report.delivered")->properties, (Json { { "tests", 1 } }));
        EXPECT_EQ(dirs.readSupportFile(deliveryFile), formatIsoUtc(clock.now()).toUtf8());
    }

    clock.advanceSeconds(day);
    {
        auto controller = start(Delivery::none);
        EXPECT_EQ(eventsNamed("weekly_report.delivered"), 1);
    }

    clock.advanceSeconds(7 * day);
    storeResultsAged({ 0.1 });
    {
        auto controller = start(Delivery::due);
        EXPECT_EQ(eventsNamed("weekly_report.delivered"), 2);
    }
}

TEST_F(AppControllerReportsTest, TellsOfTheDeliveryInALocalNotification)
{
    storeResultsAged({ 0.5, 1.5 });
    host.answer(notifications, QStringLiteral("show"), true);
    auto controller = start(Delivery::due);
    const QList<MethodCall> calls = host.calls(notifications);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].method, QStringLiteral("show"));
    // In the language of the user the kit stands in for, who chose none.
    const AppLocalizations strings = test::catalogFollowingTheSystem().appStringsForSystemLocale();
    const QCborMap arguments = calls[0].arguments.toMap();
    EXPECT_EQ(arguments.value(QStringLiteral("title")).toString(), strings.notifWeeklyReportTitle());
    // Two tests, no incident, and a rise of 28 ms: grade A.
    EXPECT_EQ(arguments.value(QStringLiteral("body")).toString(),
        strings.notifWeeklyReportBody(
            strings.reportsHeroMeta(2), strings.reportsHeroMetaIncidents(0), QStringLiteral("A")));
}

TEST_F(AppControllerReportsTest, ADeliveryTheHostCannotShowStillCounts)
{
    storeResultsAged({ 0.5 });
    host.fail(notifications, QStringLiteral("show"), QStringLiteral("ERR_INVALID_NOTIFICATION"), QStringLiteral("no"));
    auto controller = start(Delivery::due);
    EXPECT_EQ(host.calls(notifications).size(), 1);
    EXPECT_FALSE(dirs.readSupportFile(deliveryFile).isEmpty());
}

TEST_F(AppControllerReportsTest, AFailedDeliveryRecordFailsTheStartUpAndTheNextStartDeliversAgain)
{
    storeResultsAged({ 0.1 });
    recordDeliveryAged(8);
    host.answer(notifications, QStringLiteral("show"), true);
    {
        // An empty record nothing may replace: it holds no time and cannot be written.
        const test::ImmutableFile locked(dirs.directories().supportFile(deliveryFile));
        ASSERT_TRUE(locked.immutable());
        auto controller = start(Delivery::none);
        ASSERT_TRUE(test::spinUntil([&] { return eventsNamed("app.initialization_failed") > 0; }));
        // The notification went out before the record failed.
        EXPECT_EQ(host.calls(notifications).size(), 1);
        EXPECT_EQ(eventsNamed("weekly_report.delivered"), 0);
        ASSERT_TRUE(controller->lastError());
        EXPECT_TRUE(controller->lastError()->contains(deliveryFile)) << controller->lastError()->toStdString();
    }

    auto controller = start(Delivery::due);
    EXPECT_EQ(host.calls(notifications).size(), 2);
    EXPECT_FALSE(dirs.readSupportFile(deliveryFile).isEmpty());
}

TEST_F(AppControllerReportsTest, AsksForTheWeeksReadingWithFiveResultsButNotWithFour)
{
    for (const int count : { 4, 5 }) {
        SCOPED_TRACE(count);
        QDir(dirs.directories().applicationSupport()).removeRecursively();
        QList<double> ages;
        for (int i = 0; i < count; ++i)
            ages.append(0.5 + i);
        storeResultsAged(ages);

        test::HttpTestServer service;
        bool answered = false;
        service.route("POST", QStringLiteral("/api/trend-analysis"), [&](const test::HttpRequest &) {
            answered = true;
            return test::HttpResponse::json(500, Json { { "error", "busy" } });
        });
        auto controller = start(Delivery::due, service.baseUrl());
        // The start-up also asks the service for its setting recommendations; only the readings count.
        const auto readings = [&service] {
            std::vector<test::HttpRequest> found;
            for (const test::HttpRequest &request : service.requests())
                if (request.path == QLatin1String("/api/trend-analysis"))
                    found.push_back(request);
            return found;
        };
        if (count < 5) {
            EXPECT_TRUE(readings().empty());
            continue;
        }
        // The reading notifies once more when its answer (here a failure, which is ignored) is in.
        int changesAfterAnswer = 0;
        QObject::connect(
            &reports(), &ConnectionTestController::changed, [&] { changesAfterAnswer += answered ? 1 : 0; });
        ASSERT_TRUE(test::spinUntil([&] { return changesAfterAnswer > 0; }));
        ASSERT_EQ(readings().size(), 1u);
        const Json body = *json::parse(readings().front().body);
        EXPECT_EQ(body["points"].size(), 5u);
        EXPECT_EQ(controller->lastError(), std::nullopt);
    }
}

} // namespace
} // namespace lagwarden
