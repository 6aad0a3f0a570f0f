#include <map>
#include <numeric>
#include <set>

#include <QFile>
#include <QProgressBar>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/number_format.h"
#include "l10n/app_locale.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "support/screen_test_kit.h"
#include "ui/design_system/charts/banded_latency_chart.h"
#include "ui/design_system/panels/surface_panel.h"
#include "ui/design_system/text/text_view.h"
#include "ui/desktop/home/live_connection_test_view.h"

namespace lagwarden {
namespace {

using Phase = ConnectionTestPhase;

// The progress events of one whole connection test against the measurement-server stand-in with the
// short phases of the service's own tests, as the service sent them (sample values rounded to 1 µs).
std::vector<ConnectionTestProgress> recordedRun()
{
    QFile file(QStringLiteral(LAGWARDEN_DESIGN_RECORDINGS "/connection_test_progress.json"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing recording");
    const Json events = json::parse(file.readAll()).value();
    const std::map<std::string, Phase> phases { { "locating", Phase::locating },
        { "measuringLatency", Phase::measuringLatency }, { "measuringDownload", Phase::measuringDownload },
        { "measuringUpload", Phase::measuringUpload }, { "measuringCombined", Phase::measuringCombined },
        { "complete", Phase::complete }, { "failed", Phase::failed } };
    const auto optional
        = [](const Json &value) { return value.is_null() ? std::nullopt : std::optional<double>(value.get<double>()); };
    const auto samples = [](const Json &value) {
        QList<double> list;
        for (const Json &sample : value)
            list.append(sample.get<double>());
        return list;
    };
    std::vector<ConnectionTestProgress> run;
    for (const Json &event : events) {
        ConnectionTestProgress progress;
        for (const auto &[key, value] : event.items()) {
            if (key == "phase")
                progress.phase = phases.at(value.get<std::string>());
            else if (key == "progress")
                progress.progress = value.get<double>();
            else if (key == "currentMbps")
                progress.currentMbps = optional(value);
            else if (key == "idleSamplesMs")
                progress.idleSamplesMs = samples(value);
            else if (key == "loadedDownSamplesMs")
                progress.loadedDownSamplesMs = samples(value);
            else if (key == "loadedUpSamplesMs")
                progress.loadedUpSamplesMs = samples(value);
            else if (key == "loadedCombinedSamplesMs")
                progress.loadedCombinedSamplesMs = samples(value);
            else if (key == "idleBaselineMs")
                progress.idleBaselineMs = optional(value);
            else if (key == "downloadMbps")
                progress.downloadMbps = optional(value);
            else if (key == "uploadMbps")
                progress.uploadMbps = optional(value);
            else if (key == "latencyMs")
                progress.latencyMs = optional(value);
            else
                throw std::runtime_error("unknown key in the recording: " + key);
        }
        run.push_back(progress);
    }
    return run;
}

double mean(const QList<double> &samples)
{
    return std::accumulate(samples.begin(), samples.end(), 0.0) / double(samples.size());
}

QString gapLine(double gap)
{
    return QStringLiteral("The gap, under load: ") + (gap >= 0 ? QStringLiteral("+") : QString()) + formatFixed(gap, 1)
        + QStringLiteral(" ms");
}

bool indeterminate(const QProgressBar *bar)
{
    return bar->minimum() == 0 && bar->maximum() == 0;
}

TEST(LiveConnectionTestView, BeforeTheFirstEventEverythingWaits)
{
    LiveConnectionTestView view({ QStringLiteral("live"), std::nullopt, true });
    test::showAt(&view, QSize(700, 400));
    EXPECT_EQ(view.titleView()->text(), QStringLiteral("Finding your nearest server"));
    EXPECT_TRUE(view.progressBar()->isVisible());
    EXPECT_TRUE(indeterminate(view.progressBar()));
    EXPECT_EQ(view.facts(), QStringList { QStringLiteral("The gap, under load: —") });
    const BandedLatencyChartProps &chart = view.chart()->props();
    ASSERT_EQ(chart.phases.size(), 4);
    for (const LatencyPhase &phase : chart.phases) {
        EXPECT_TRUE(phase.pending);
        EXPECT_EQ(phase.bandOpacity, 0.045);
    }
    EXPECT_EQ(chart.phases[0].label, QStringLiteral("IDLE · —"));
    EXPECT_EQ(chart.phases[3].label, QStringLiteral("Combined load · —"));
    EXPECT_EQ(view.chart()->ceiling(), 120);
    EXPECT_FALSE(chart.referenceMs);
    EXPECT_TRUE(chart.live);
    EXPECT_EQ(chart.gridLines, 4);
    EXPECT_EQ(test::findByKey<TextView>(&view, "method")->text(), appStrings(&view).liveTestMethod());

    // Without the progress bar nothing else moves but the bar.
    view.setProps({ QStringLiteral("live"), std::nullopt, false });
    test::settle();
    EXPECT_FALSE(view.progressBar()->isVisible());
}

TEST(LiveConnectionTestView, FollowsARecordedRunThroughEachPhase)
{
    const std::vector<ConnectionTestProgress> run = recordedRun();
    ASSERT_GT(run.size(), 20u);
    auto *live = new LiveConnectionTestView({ QStringLiteral("live"), std::nullopt, true });
    LiveConnectionTestView &view = *live;
    SurfacePanel panel({ QStringLiteral("panel"), live, QStringLiteral("Live bufferbloat"), std::nullopt, nullptr,
        QMargins(16, 16, 16, 16) });
    test::showAt(&panel, QSize(760, 460));

    const std::map<Phase, QString> titles { { Phase::locating, QStringLiteral("Finding your nearest server") },
        { Phase::measuringLatency, QStringLiteral("Measuring ping and packet loss") },
        { Phase::measuringDownload, QStringLiteral("Testing download and bufferbloat") },
        { Phase::measuringUpload, QStringLiteral("Testing upload and bufferbloat") },
        { Phase::measuringCombined, QStringLiteral("Testing download + upload together") },
        // Shown while the test still runs: the rail above says the same, not "Completed".
        { Phase::complete, QStringLiteral("Finishing") } };
    QStringList shownTitles;
    std::set<QString> gapSources;
    int screenshots = 0;
    for (const ConnectionTestProgress &event : run) {
        SCOPED_TRACE(nameOf(event.phase).toStdString() + " at " + std::to_string(event.progress));
        view.setProps({ QStringLiteral("live"), event, true });
        test::settle();
        const QString title = view.titleView()->text();
        EXPECT_EQ(title, titles.at(event.phase));
        if (shownTitles.isEmpty() || shownTitles.constLast() != title)
            shownTitles.append(title);

        if (event.progress > 0) {
            ASSERT_FALSE(indeterminate(view.progressBar()));
            EXPECT_NEAR(double(view.progressBar()->value()) / view.progressBar()->maximum(), event.progress, 0.001);
        }

        // The gap follows the latest loaded phase with samples, measured from the idle reference.
        const QString gap = view.facts().constLast();
        const std::optional<double> reference = event.idleBaselineMs
            ? event.idleBaselineMs
            : (event.idleSamplesMs.isEmpty() ? std::nullopt : std::optional<double>(mean(event.idleSamplesMs)));
        const QList<double> *loaded = !event.loadedCombinedSamplesMs.isEmpty() ? &event.loadedCombinedSamplesMs
            : !event.loadedUpSamplesMs.isEmpty()                               ? &event.loadedUpSamplesMs
            : !event.loadedDownSamplesMs.isEmpty()                             ? &event.loadedDownSamplesMs
                                                                               : nullptr;
        if (!reference || !loaded) {
            EXPECT_EQ(gap, QStringLiteral("The gap, under load: —"));
            gapSources.insert(QStringLiteral("none"));
        } else {
            EXPECT_EQ(gap, gapLine(std::max(0.0, mean(*loaded) - *reference)));
            gapSources.insert(loaded == &event.loadedCombinedSamplesMs ? QStringLiteral("combined")
                    : loaded == &event.loadedUpSamplesMs               ? QStringLiteral("upload")
                                                                       : QStringLiteral("download"));
        }

        // The chart holds every sample so far; the phases still to come are pending and keep their room.
        const BandedLatencyChartProps &chart = view.chart()->props();
        ASSERT_EQ(chart.phases.size(), 4);
        EXPECT_EQ(chart.phases[0].samples, event.idleSamplesMs);
        EXPECT_EQ(chart.phases[1].samples, event.loadedDownSamplesMs);
        EXPECT_EQ(chart.phases[2].samples, event.loadedUpSamplesMs);
        EXPECT_EQ(chart.phases[3].samples, event.loadedCombinedSamplesMs);
        for (const LatencyPhase &phase : chart.phases)
            EXPECT_EQ(phase.pending, phase.samples.isEmpty());
        EXPECT_EQ(chart.referenceMs, reference);

        // A picture of the view in each phase, at its last event.
        const bool lastOfPhase = &event == &run.back() || (&event + 1)->phase != event.phase;
        if (lastOfPhase) {
            test::grabPng(&panel, QStringLiteral("live-connection-test-%1").arg(++screenshots));
        }
    }
    EXPECT_EQ(shownTitles,
        (QStringList { titles.at(Phase::locating), titles.at(Phase::measuringLatency),
            titles.at(Phase::measuringDownload), titles.at(Phase::measuringUpload), titles.at(Phase::measuringCombined),
            titles.at(Phase::complete) }));
    EXPECT_EQ(gapSources, (std::set<QString> { "none", "download", "upload", "combined" }));

    // At the end: both finished speeds, the gap under the combined load, every band captioned with its mean.
    const ConnectionTestProgress &last = run.back();
    EXPECT_EQ(view.facts(),
        (QStringList { QStringLiteral("Download: ") + formatFixed(*last.downloadMbps, 1) + QStringLiteral(" Mbps"),
            QStringLiteral("Upload: ") + formatFixed(*last.uploadMbps, 1) + QStringLiteral(" Mbps"),
            gapLine(mean(last.loadedCombinedSamplesMs) - *last.idleBaselineMs) }));
    const BandedLatencyChartProps &chart = view.chart()->props();
    // Every band's figure carries its unit, not only the combined one.
    EXPECT_EQ(chart.phases[0].label,
        QStringLiteral("IDLE · ") + formatFixed(mean(last.idleSamplesMs), 1) + QStringLiteral(" ms"));
    EXPECT_EQ(chart.phases[1].label,
        QStringLiteral("DOWNLOADING · ") + formatFixed(mean(last.loadedDownSamplesMs), 1) + QStringLiteral(" ms"));
    EXPECT_EQ(chart.phases[2].label,
        QStringLiteral("UPLOADING · ") + formatFixed(mean(last.loadedUpSamplesMs), 1) + QStringLiteral(" ms"));
    EXPECT_EQ(chart.phases[3].label,
        QStringLiteral("Combined load · ") + formatFixed(mean(last.loadedCombinedSamplesMs), 1)
            + QStringLiteral(" ms"));
    EXPECT_EQ(chart.phases[3].color, QColor(0xE040FB));
}

// The card grew a line when the combined load's fourth figure appeared and pushed everything under it down;
// its figures read in English units in German and Russian.
TEST(LiveConnectionTestView, KeepsItsHeightThroughTheRunAndWritesItsUnitsInTheLanguage)
{
    const std::vector<ConnectionTestProgress> run = recordedRun();
    for (const char *name : { "de", "ru" }) {
        SCOPED_TRACE(name);
        QWidget root;
        (new LocalizationScope(&root))->setLocale(AppLocale::fromName(QString::fromLatin1(name)));
        auto *view = new LiveConnectionTestView({ QStringLiteral("live"), std::nullopt, true }, &root);
        const AppLocalizations strings = appStrings(view);
        test::showAt(&root, QSize(470, 460));
        std::set<int> heights;
        for (const ConnectionTestProgress &event : run) {
            view->setProps({ QStringLiteral("live"), event, true });
            test::settle();
            heights.insert(view->heightForWidth(470));
        }
        EXPECT_EQ(heights.size(), 1u) << "the card changed its height during the run";
        const QStringList facts = view->facts();
        ASSERT_EQ(facts.size(), 3);
        EXPECT_TRUE(facts[0].endsWith(QLatin1Char(' ') + strings.unitMbps())) << facts[0].toStdString();
        EXPECT_TRUE(facts[2].endsWith(QLatin1Char(' ') + strings.unitMilliseconds())) << facts[2].toStdString();
        for (const LatencyPhase &phase : view->chart()->props().phases)
            EXPECT_TRUE(phase.label.endsWith(QLatin1Char(' ') + strings.unitMilliseconds()))
                << phase.label.toStdString();
        if (QString::fromLatin1(name) == QLatin1String("ru")) {
            EXPECT_TRUE(facts[0].endsWith(QStringLiteral(" Мбит/с"))) << facts[0].toStdString();
            EXPECT_TRUE(facts[2].endsWith(QStringLiteral(" мс"))) << facts[2].toStdString();
        }
    }
}

TEST(LiveConnectionTestView, EdgesOfTheBarTheGapAndTheFacts)
{
    ConnectionTestProgress event;
    event.phase = Phase::measuringUpload;
    event.progress = 1.4;
    event.currentMbps = 38.25;
    event.idleSamplesMs = { 20, 22 };
    event.loadedDownSamplesMs = { 60 };
    event.loadedUpSamplesMs = { 18, 19 }; // below idle: the line got quieter under upload
    LiveConnectionTestView view({ QStringLiteral("live"), event, true });
    test::showAt(&view, QSize(700, 400));
    // A fraction above 1 fills the bar; the reference is the idle mean without a baseline.
    EXPECT_EQ(view.progressBar()->value(), view.progressBar()->maximum());
    EXPECT_GT(view.progressBar()->maximum(), 0);
    // A gap is a rise: loaded samples under the idle reference are none, never a negative gap.
    EXPECT_EQ(
        view.facts(), (QStringList { QStringLiteral("38.3 Mbps"), QStringLiteral("The gap, under load: +0.0 ms") }));
    EXPECT_EQ(view.chart()->props().referenceMs, 21.0);

    // A fraction of exactly 0 is not progress yet; a failure says so.
    event.progress = 0;
    event.phase = Phase::failed;
    view.setProps({ QStringLiteral("live"), event, true });
    test::settle();
    EXPECT_TRUE(indeterminate(view.progressBar()));
    EXPECT_EQ(view.titleView()->text(), QStringLiteral("Failed"));

    // Idle samples alone give no gap; the baseline wins over the idle mean once it is known.
    ConnectionTestProgress idleOnly;
    idleOnly.phase = Phase::measuringLatency;
    idleOnly.idleSamplesMs = { 12, 14 };
    EXPECT_EQ(LiveConnectionTestView::gap(idleOnly), std::nullopt);
    idleOnly.loadedDownSamplesMs = { 40 };
    EXPECT_EQ(LiveConnectionTestView::gap(idleOnly), 27.0);
    idleOnly.idleBaselineMs = 10.0;
    EXPECT_EQ(LiveConnectionTestView::gap(idleOnly), 30.0);
    idleOnly.idleSamplesMs.clear();
    idleOnly.idleBaselineMs.reset();
    EXPECT_EQ(LiveConnectionTestView::gap(idleOnly), std::nullopt); // loaded samples without any reference
    EXPECT_EQ(LiveConnectionTestView::gapText(0.0), QStringLiteral("+0.0"));
    EXPECT_EQ(LiveConnectionTestView::gapText(-0.3), QStringLiteral("+0.0"));
    EXPECT_EQ(LiveConnectionTestView::gapText(std::nullopt), QStringLiteral("—"));
    EXPECT_EQ(LiveConnectionTestView::phaseTitle(appStrings(nullptr), Phase::idle),
        QStringLiteral("Finding your nearest server"));
}

} // namespace
} // namespace lagwarden
