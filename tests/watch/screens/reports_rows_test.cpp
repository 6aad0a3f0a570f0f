#include "ui/desktop/watch/reports_surface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "support/read_only_folder.h"
#include "support/scoped_environment.h"
#include "support/screen_layers.h"
#include "support/screen_test_kit.h"
#include "support/wait_for.h"
#include "surface_fixture.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/design_system/panels/metric_column.h"
#include "ui/design_system/panels/metric_row.h"
#include "ui/design_system/text/status_line.h"
#include "ui/design_system/text/text_view.h"
#include "ui/runtime/message_bar.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

constexpr qint64 hour = 3600;
constexpr qint64 day = 86'400;

ConnectionTestResult withRise(Instant at, double rise)
{
    ConnectionTestResult result;
    result.timestamp = at;
    result.idleLatencyMs = 10;
    result.loadedLatencyDownMs = 10 + rise;
    result.loadedLatencyUpMs = 10;
    result.idleSamplesMs = { 9, 10, 11 };
    result.loadedDownSamplesMs = { 30, 40 };
    result.loadedUpSamplesMs = { 12 };
    result.loadedCombinedSamplesMs = { 50, 60, 70 };
    return result;
}

WeeklyReport reportEndingAt(Instant end)
{
    WeeklyReport report;
    report.end = end;
    report.start = end.addSeconds(-WeeklyReport::windowSeconds);
    return report;
}

Instant localTime(int year, int month, int dayOfMonth, int hourOfDay)
{
    return Instant::fromDateTime(QDateTime(QDate(year, month, dayOfMonth), QTime(hourOfDay, 0)));
}

TEST(ReportStats, MedianRiseAndAttentionAtTheGap)
{
    const Instant end = localTime(2026, 5, 20, 12);
    const WeeklyReport report = reportEndingAt(end);
    const struct {
        QList<double> rises;
        std::optional<double> median;
        bool attention;
    } cases[] = {
        { { 10, 70, 80 }, 70, true },
        { { 50, 70.2 }, 60.1, true }, // beyond grade B
        { { 50, 70 }, 60, false }, // the threshold itself is still grade B
        { { 80, 39.8 }, 59.9, false },
        { { 5 }, 5, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<double>(c.rises.begin(), c.rises.end())));
        QList<ConnectionTestResult> history;
        for (const double rise : c.rises)
            history.append(withRise(end.addSeconds(-hour * (history.size() + 1)), rise));
        const ReportsSurfaceStats stats = _computeStats(history, report);
        ASSERT_TRUE(stats.medianRiseMs.has_value());
        EXPECT_NEAR(*stats.medianRiseMs, *c.median, 1e-9);
        EXPECT_EQ(weekNeedsAttention(report, stats), c.attention);
    }
    EXPECT_FALSE(weekNeedsAttention(std::nullopt, std::nullopt));
}

TEST(ReportStats, TheWindowIncludesBothEndsAndKeepsHistoryOrder)
{
    const Instant end = localTime(2026, 5, 20, 12);
    const WeeklyReport report = reportEndingAt(end);
    const QList<ConnectionTestResult> history {
        withRise(report.start.addMicroseconds(-1), 1), // just before the window
        withRise(end, 2), withRise(report.start, 3), withRise(end.addMicroseconds(1), 4), // just after
    };
    const ReportsSurfaceStats stats = _computeStats(history, report);
    ASSERT_EQ(stats.results.size(), 2);
    EXPECT_EQ(stats.results[0].timestamp, end);
    EXPECT_EQ(stats.results[1].timestamp, report.start);
    // Idle, download and upload samples: 3 + 2 + 1 per test; the combined ones do not count.
    EXPECT_EQ(stats.samples, 12);
    EXPECT_EQ(stats.incidentMinutes, 0);
}

Incident incidentAt(Instant start, std::optional<Instant> end)
{
    Incident incident;
    incident.id = QStringLiteral("incident-%1").arg(start.millisecondsSinceEpoch());
    incident.startedAt = start;
    incident.endedAt = end;
    incident.kinds = { MonitorAlertKind::packetLoss };
    return incident;
}

// The incidents that started in the window (both ends included) add their whole minutes, each cut on
// its own and at least one, an open one up to now; their bands span the week's tests, unclamped.
TEST(ReportStats, IncidentsOfTheWindowAddMinutesAndBands)
{
    const Instant end = localTime(2026, 5, 20, 12);
    const WeeklyReport report = reportEndingAt(end);
    const Instant now = end;
    const QList<ConnectionTestResult> history { withRise(end.addSeconds(-4 * day), 1), withRise(end, 1) };
    const QList<Incident> incidents {
        incidentAt(report.start.addSeconds(-60), report.start.addSeconds(600)), // started before: none
        incidentAt(report.start, report.start.addSeconds(150)), // 2 min 30 s: 2
        incidentAt(end.addSeconds(-2 * day), end.addSeconds(-2 * day + 119)), // 1 min 59 s: 1
        incidentAt(end.addSeconds(-600), std::nullopt), // open, 10 min up to now
        incidentAt(end.addSeconds(-3 * day), end.addSeconds(-3 * day + 20)), // 20 s: a minute, never 0
    };
    const ReportsSurfaceStats stats = _computeStats(history, report, incidents, now);
    EXPECT_EQ(stats.incidentMinutes, 14);

    const QList<TimelineBand> bands = _weekIncidentBands(stats.results, incidents, report, now);
    ASSERT_EQ(bands.size(), 4);
    const double span = 4.0 * day;
    EXPECT_NEAR(bands[0].start, -3.0 * day / span, 1e-12); // before the first test: below 0
    EXPECT_NEAR(bands[1].start, 2.0 * day / span, 1e-12);
    EXPECT_NEAR(bands[1].end, (2.0 * day + 119) / span, 1e-12);
    EXPECT_NEAR(bands[2].end, 1.0, 1e-12); // open: up to now
    EXPECT_EQ(bands[2].color, QColor(0xF87171));
    // One test: no span, every band at 0..0.
    for (const TimelineBand &band : _weekIncidentBands({ withRise(end, 1) }, incidents, report, now)) {
        EXPECT_EQ(band.start, 0.0);
        EXPECT_EQ(band.end, 0.0);
    }
}

TEST(ReportStats, DaysWithoutTestsCountLocalCalendarDates)
{
    const Instant end = localTime(2026, 5, 20, 12);
    const WeeklyReport report = reportEndingAt(end);
    const ConnectionTestResult lastMonth = withRise(report.start.addSeconds(-30 * day), 1);
    // Tests only today, after one a month ago: eight dates in the window, one of them tested.
    EXPECT_EQ(
        _computeStats({ lastMonth, withRise(end.addSeconds(-hour), 1), withRise(end.addSeconds(-2 * hour), 1) }, report)
            .daysWithoutTests,
        7);
    // The first day of use: the days before the first test are no gaps.
    EXPECT_EQ(_computeStats({ withRise(end.addSeconds(-hour), 1), withRise(end.addSeconds(-2 * hour), 1) }, report)
                  .daysWithoutTests,
        0);
    // First used two days before the end, tested on the last day only: one gap.
    EXPECT_EQ(_computeStats({ withRise(end.addSeconds(-2 * day), 1), withRise(end, 1) }, report).daysWithoutTests, 1);
    // One test on each of the first and the last date.
    EXPECT_EQ(_computeStats({ withRise(report.start, 1), withRise(end, 1) }, report).daysWithoutTests, 6);
    // A test every day of the window leaves no gap.
    QList<ConnectionTestResult> daily;
    for (int i = 0; i <= 7; ++i)
        daily.append(withRise(report.start.addSeconds(i * day), 1));
    EXPECT_EQ(_computeStats(daily, report).daysWithoutTests, 0);
}

TEST(ReportStats, AWeekAcrossADaylightSavingChangeCountsEachDateOnce)
{
    const test::ScopedTimeZone berlin("Europe/Berlin");
    if (QDateTime(QDate(2026, 3, 30), QTime(12, 0)).offsetFromUtc() != 7200)
        GTEST_SKIP() << "the Europe/Berlin zone is not installed";
    // The clocks go forward in the night to 29 March: the window from 22 March 22:30 to 29 March 23:30
    // holds the eight dates 22 to 29 March.
    const WeeklyReport report = reportEndingAt(Instant::fromDateTime(QDateTime(QDate(2026, 3, 29), QTime(23, 30))));
    ASSERT_EQ(report.start.toDateTimeLocal(), QDateTime(QDate(2026, 3, 22), QTime(22, 30)));
    QList<ConnectionTestResult> daily { withRise(report.start, 1) };
    for (int dayOfMonth = 23; dayOfMonth <= 29; ++dayOfMonth)
        daily.append(withRise(localTime(2026, 3, dayOfMonth, 23), 1));
    EXPECT_EQ(_computeStats(daily, report).daysWithoutTests, 0);
    // Only the tests of the last evening, on the date the hour was lost, after one long before.
    EXPECT_EQ(_computeStats({ withRise(localTime(2026, 2, 1, 12), 1), withRise(localTime(2026, 3, 29, 23), 1) }, report)
                  .daysWithoutTests,
        7);
}

class ReportsRowsTest : public test::SurfaceFixture {
protected:
    void show(AppController &source)
    {
        rows = new ReportsRows(&source.connectionTest(), features.preferences.get(), features.monitoring.get(),
            source.clock(), screen.get());
        showRows(
            source, [this] { return rows->rows(); }, QSize(1400, 1400));
    }
    QStringList downloads() const { return QDir(dirs.directories().downloads()).entryList(QDir::Files, QDir::Name); }

    ReportsRows *rows = nullptr;
};

TEST_F(ReportsRowsTest, WithoutATestThisWeekThereIsNoReportToExport)
{
    storeHistory({ withRise(clock.now().addSeconds(-8 * day), 70) });
    show(start());

    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[2].minHeight, 210.0);
    const StatusLineProps status = view<StatusLine>(QStringLiteral("reports-status"))->props();
    EXPECT_EQ(status.status, SurfaceStatus::notMeasured);
    EXPECT_EQ(status.label, QStringLiteral("Not checked yet"));
    EXPECT_TRUE(status.facts.isEmpty());
    EXPECT_EQ(text(QStringLiteral("reports-headline")),
        QStringLiteral("Run a few more tests this week and a report will build itself."));
    EXPECT_FALSE(isShown(QStringLiteral("reports-preliminary")));
    EXPECT_FALSE(button(QStringLiteral("reports-export-weekly"))->isEnabled());
    // The older test still makes an evidence report.
    EXPECT_TRUE(button(QStringLiteral("reports-export-csv"))->isEnabled());
    for (const char *key :
        { "reports-metric-download", "reports-metric-rise", "reports-metric-degraded", "reports-metric-grade" }) {
        SCOPED_TRACE(key);
        EXPECT_EQ(metric(QLatin1String(key)).value, std::nullopt);
        EXPECT_EQ(metric(QLatin1String(key)).emptyInterpretation, QStringLiteral("Not measured yet."));
    }
    EXPECT_EQ(view<MetricRow>(QStringLiteral("reports-metrics"))->props().leadIndex, std::nullopt);
    EXPECT_TRUE(isShown(QStringLiteral("reports-week-placeholder")));
    EXPECT_EQ(text(QStringLiteral("reports-earlier-note")), QStringLiteral("No report has been exported yet."));
}

// The weekly export says where it was pressed what it wrote and where, or that it could not be saved, in
// the screen's language at both sizes: it used to write its files and say nothing either way.
class ReportsRowsInGerman : public ReportsRowsTest, public ::testing::WithParamInterface<QSize> { };

TEST_P(ReportsRowsInGerman, TheWeeklyExportSaysWhatItWroteAndWhere)
{
    storeHistory({ withRise(clock.now().addSeconds(-3 * day), 10), withRise(clock.now().addSeconds(-2 * day), 80),
        withRise(clock.now().addSeconds(-day), 70) });
    AppController &controller = start();
    (new LocalizationScope(screen.get()))->setLocale(AppLocale::fromName("de"));
    rows = new ReportsRows(&controller.connectionTest(), features.preferences.get(), features.monitoring.get(),
        controller.clock(), screen.get());
    showRows(
        controller, [this] { return rows->rows(); }, GetParam());
    const AppLocalizations german = appStringsFor(AppLocale::fromName("de"), {});
    const QString folder = dirs.directories().downloads();

    test::click(button(QStringLiteral("reports-export-weekly")));
    const QString said = test::messageShown(screen.get());
    ASSERT_TRUE(controller.connectionTest().lastWeeklyReportPath());
    const QFileInfo written(*controller.connectionTest().lastWeeklyReportPath());
    EXPECT_EQ(said, german.reportsWeeklyExportSaved(written.completeBaseName(), QDir::toNativeSeparators(folder)));
    test::grabPng(
        screen.get(), QStringLiteral("reports_weekly_saved_de_%1x%2").arg(GetParam().width()).arg(GetParam().height()));
    MessageBar::of(screen.get())->dismiss();

    test::ReadOnlyFolder locked(folder);
    if (!locked.readOnly())
        GTEST_SKIP() << "this file system lets root write into a read-only folder";
    test::click(button(QStringLiteral("reports-export-weekly")));
    EXPECT_EQ(test::messageShown(screen.get()), german.reportsExportFailed(QDir::toNativeSeparators(folder)));
}

INSTANTIATE_TEST_SUITE_P(BothSizes, ReportsRowsInGerman, ::testing::Values(QSize(760, 640), QSize(1440, 900)));

TEST_F(ReportsRowsTest, AWeekOfRisingLagNeedsAttentionAndExportsIntoDownloads)
{
    storeHistory({ withRise(clock.now().addSeconds(-3 * day), 10), withRise(clock.now().addSeconds(-2 * day), 80),
        withRise(clock.now().addSeconds(-day), 70) });
    AppController &controller = start();
    show(controller);

    const StatusLineProps status = view<StatusLine>(QStringLiteral("reports-status"))->props();
    EXPECT_EQ(status.status, SurfaceStatus::needsAttention);
    EXPECT_EQ(status.facts, (QStringList { QStringLiteral("3 tests"), QStringLiteral("0 incidents") }));
    EXPECT_EQ(text(QStringLiteral("reports-headline")),
        QStringLiteral("A week of evidence, in the language a support desk can't argue with."));
    EXPECT_FALSE(isShown(QStringLiteral("reports-preliminary")));
    EXPECT_EQ(view<MetricRow>(QStringLiteral("reports-metrics"))->props().leadIndex, 2);
    const MetricColumnProps rise = metric(QStringLiteral("reports-metric-rise"));
    EXPECT_EQ(rise.value, QStringLiteral("+70"));
    EXPECT_EQ(rise.color, QColor(0xFB923C));
    EXPECT_EQ(rise.interpretation, QStringLiteral("The finding this report makes."));
    EXPECT_EQ(metric(QStringLiteral("reports-metric-grade")).value, QStringLiteral("C"));
    EXPECT_EQ(metric(QStringLiteral("reports-metric-degraded")).value, QStringLiteral("0"));
    EXPECT_TRUE(isShown(QStringLiteral("reports-week-chart")));
    EXPECT_EQ(textIn(QStringLiteral("reports-week-samples"), QStringLiteral("value")), QStringLiteral("18"));
    test::grabPng(screen.get(), QStringLiteral("reports-rows-attention"));

    // The weekly export: Markdown and HTML in the downloads folder, and its path shown below.
    test::click(button(QStringLiteral("reports-export-weekly")));
    ASSERT_TRUE(test::spinUntil([&] { return controller.connectionTest().lastWeeklyReportPath().has_value(); }));
    test::settle();
    const QString path = *controller.connectionTest().lastWeeklyReportPath();
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(dirs.directories().downloads()).absoluteFilePath());
    EXPECT_EQ(text(QStringLiteral("reports-earlier-path")), path);
    EXPECT_EQ(text(QStringLiteral("reports-earlier-note")),
        QStringLiteral("Lagwarden keeps the most recent export here; earlier ones stay wherever they were saved."));

    // The raw export adds the evidence report's Markdown, CSV and HTML.
    const QStringList before = downloads();
    test::click(button(QStringLiteral("reports-export-csv")));
    ASSERT_TRUE(test::spinUntil([&] {
        return !controller.connectionTest().isExportingEvidenceReport() && downloads().size() > before.size();
    }));
    QStringList suffixes;
    for (const QString &name : downloads()) {
        if (!before.contains(name))
            suffixes.append(QFileInfo(name).suffix());
    }
    suffixes.sort();
    EXPECT_EQ(suffixes, (QStringList { QStringLiteral("csv"), QStringLiteral("html"), QStringLiteral("md") }));
    EXPECT_EQ(controller.lastError(), std::nullopt);
}

TEST_F(ReportsRowsTest, AnExportThatCannotBeWrittenSaysWhereInTheScreensLanguage)
{
    storeHistory({ withRise(clock.now().addSeconds(-day), 70) });
    // A file where the downloads folder belongs: nothing can be written into it, not even as root.
    const QString folder = dirs.directories().downloads();
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AppController &controller = start();
    (new LocalizationScope(screen.get()))->setLocale(AppLocale::fromName(QStringLiteral("de")));
    show(controller);

    test::click(button(QStringLiteral("reports-export-csv")));
    MessageBar *said = MessageBar::of(screen.get());
    ASSERT_TRUE(
        test::spinUntil([&] { return !controller.connectionTest().isExportingEvidenceReport() && said->isShowing(); }));
    EXPECT_EQ(said->text(),
        QStringLiteral("Der Bericht konnte nicht in %1 gespeichert werden.").arg(QDir::toNativeSeparators(folder)));
    EXPECT_FALSE(controller.connectionTest().lastEvidenceReport().has_value());
}

// The footers say what the reports hold and where earlier ones are, not what the build lacks, in the
// screen's language.
TEST_F(ReportsRowsTest, TheFootersSayWhatTheReportsHoldInTheScreensLanguage)
{
    storeHistory({ withRise(clock.now().addSeconds(-day), 30) });
    AppController &controller = start();
    (new LocalizationScope(screen.get()))->setLocale(AppLocale::fromName(QStringLiteral("de")));
    show(controller);
    EXPECT_EQ(
        text(QStringLiteral("reports-contents-footer")), QStringLiteral("Jeder Bericht enthält alle diese Zeilen."));
    test::click(button(QStringLiteral("reports-export-weekly")));
    ASSERT_TRUE(test::spinUntil([&] { return controller.connectionTest().lastWeeklyReportPath().has_value(); }));
    test::settle();
    EXPECT_EQ(text(QStringLiteral("reports-earlier-note")),
        QString::fromUtf8("Lagwarden zeigt hier den letzten Export; frühere liegen dort, wo sie gespeichert wurden."));
    test::grabPng(screen.get(), QStringLiteral("reports-rows-de"));
}

TEST_F(ReportsRowsTest, OneOrTwoTestsMakeAPreliminaryReport)
{
    storeHistory({ withRise(clock.now().addSeconds(-day), 50), withRise(clock.now().addSeconds(-hour), 10) });
    show(start());

    EXPECT_EQ(view<StatusLine>(QStringLiteral("reports-status"))->props().status, SurfaceStatus::allClear);
    EXPECT_TRUE(text(QStringLiteral("reports-headline")).endsWith(QLatin1Char('*')));
    EXPECT_TRUE(isShown(QStringLiteral("reports-preliminary")));
    EXPECT_EQ(metric(QStringLiteral("reports-metric-rise")).value, QStringLiteral("+30"));
    EXPECT_EQ(metric(QStringLiteral("reports-metric-rise")).color, std::nullopt);
    EXPECT_EQ(metric(QStringLiteral("reports-metric-rise")).interpretation,
        QStringLiteral("Comfortably under the point where a call would stutter."));
    EXPECT_EQ(view<MetricRow>(QStringLiteral("reports-metrics"))->props().leadIndex, std::nullopt);
    EXPECT_TRUE(button(QStringLiteral("reports-export-weekly"))->isEnabled());
}

} // namespace
} // namespace lagwarden
