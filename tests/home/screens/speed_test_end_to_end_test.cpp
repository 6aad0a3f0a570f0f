#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "core/json.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "main/root_view.h"
#include "services/home/speed_test_hero_store.h"
#include "state/settings/language_preference.h"
#include "support/screen_test_kit.h"
#include "support/short_connection_test.h"
#include "support/wait_for.h"
#include "surface_fixture.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/toggle_with_consequence.h"
#include "ui/design_system/text/status_line.h"
#include "ui/design_system/text/text_view.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/home/live_connection_test_view.h"
#include "ui/desktop/home/speed_dial.h"
#include "ui/desktop/home/speed_test_surface.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/runtime/message_bar.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

// The whole road of a connection test through the window: the root view with its shell over a controller
// that measures against the measurement-server stand-in on 127.0.0.1 with short phases, on the system
// clock as in the program.
class SpeedTestEndToEnd : public test::SurfaceFixture {
protected:
    SpeedTestEndToEnd() { appClock = &SystemClock::shared(); }
    // The root view goes before the language it reads.
    ~SpeedTestEndToEnd() override { screen.reset(); }

    // Tests with the short phases, the transfers `transfer` long (none: short too) and the combined load
    // `combined` long.
    void usePhases(std::optional<std::chrono::milliseconds> transfer, std::chrono::milliseconds combined)
    {
        configure = [transfer, combined](test::ControllerKit &kit) {
            kit.adjustTestConfig = [transfer, combined](ConnectionTestConfig config) {
                config = test::withShortPhases(std::move(config));
                if (transfer) {
                    config.downloadDuration = *transfer;
                    config.uploadDuration = *transfer;
                }
                config.combinedDuration = combined;
                return config;
            };
        };
    }
    // The window over `app` in German at `size`, once Home offers the first test.
    void showInGerman(AppController &app, QSize size)
    {
        germanPreference = std::make_unique<LanguagePreference>(dirs.directories(), *appClock);
        test::waitFor(germanPreference->select(QStringLiteral("de")));
        auto *root = new RootView(features.with(&app), nullptr, *germanPreference, screen.get());
        auto *layout = new QVBoxLayout(screen.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(root);
        test::showAt(screen.get(), size);
        ASSERT_TRUE(test::spinUntil([&] { return isShown(QStringLiteral("overview-run-first-test")); }));
    }

    // The results in the history file, as the file holds them.
    QList<ConnectionTestResult> historyFile() const
    {
        QFile file(dirs.directories().supportFile(QStringLiteral("connection_history.json")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const std::optional<Json> json = json::parse(file.readAll());
        QList<ConnectionTestResult> results;
        if (!json || !json->is_object() || !json->contains("entries"))
            return results;
        for (const Json &entry : (*json)["entries"]) {
            if (const std::optional<ConnectionTestResult> result = ConnectionTestResult::tryFromJson(entry))
                results.append(*result);
        }
        return results;
    }
    QStringList downloads() const { return QDir(dirs.directories().downloads()).entryList(QDir::Files, QDir::Name); }

    std::unique_ptr<LanguagePreference> germanPreference; // showInGerman()'s
};

TEST_F(SpeedTestEndToEnd, ARunFromTheScreenEndsInTheHistoryAndTheReports)
{
    AppController &app = start();
    const LanguagePreference language(dirs.directories(), *appClock);
    auto *root = new RootView(features.with(&app), nullptr, language, screen.get());
    auto *layout = new QVBoxLayout(screen.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root);
    test::showAt(screen.get(), QSize(1440, 1100));
    ASSERT_TRUE(test::spinUntil([&] { return isShown(QStringLiteral("overview-run-first-test")); }));

    // Started from the screen: the rows of the running test replace the overview and follow its phases.
    test::click(button(QStringLiteral("overview-run-first-test")));
    ASSERT_TRUE(app.connectionTest().isTesting());
    ASSERT_TRUE(test::spinUntil([&] { return isShown(QStringLiteral("speed-rail")); }));
    EXPECT_TRUE(isShown(QStringLiteral("speed-live-test")));
    EXPECT_FALSE(button(QStringLiteral("speed-fix-rise"))->isEnabled());
    EXPECT_EQ(textIn(QStringLiteral("speed-fix-rise"), QStringLiteral("caption")),
        QStringLiteral("AVAILABLE WHEN THE TEST FINISHES"));
    EXPECT_EQ(textIn(QStringLiteral("speed-recent-row-0"), QStringLiteral("time")), QStringLiteral("NOW"));
    EXPECT_FALSE(isShown(QStringLiteral("speed-run-again")));
    // The upload phase: the rail stands at step 4, the download's rate stays and the upload climbs live.
    bool sawUpload = false;
    ASSERT_TRUE(test::spinUntil(
        [&] {
            sawUpload = text(QStringLiteral("speed-rail-caption")) == QStringLiteral("RUNNING · PHASE 4 OF 5")
                && textIn(QStringLiteral("speed-upload"), QStringLiteral("suffix"))
                    == QStringLiteral("MBPS · STILL CLIMBING");
            return sawUpload || !app.connectionTest().isTesting();
        },
        30s));
    EXPECT_TRUE(sawUpload);
    EXPECT_NE(textIn(QStringLiteral("speed-download"), QStringLiteral("value")), QStringLiteral("—"));
    EXPECT_GT(view(QStringLiteral("speed-live-test"))->findChild<QProgressBar *>()->value(), 0);
    EXPECT_FALSE(test::grabPng(screen.get(), QStringLiteral("speed-test-running")).isEmpty());

    ASSERT_TRUE(test::spinUntil([&] { return !app.connectionTest().isTesting(); }, 30s));
    test::settle();
    ASSERT_EQ(app.connectionTest().testError(), std::nullopt);

    // The finished result, on screen and in the history file alike.
    const QList<ConnectionTestResult> stored = historyFile();
    ASSERT_EQ(stored.size(), 1);
    const ConnectionTestResult &result = stored.last();
    EXPECT_EQ(text(QStringLiteral("speed-rail-caption")), QStringLiteral("DONE"));
    EXPECT_EQ(textIn(QStringLiteral("speed-grade-tile"), QStringLiteral("grade")),
        label(gradeBufferbloat(result.latencyIncreaseMs())));
    EXPECT_EQ(textIn(QStringLiteral("speed-download"), QStringLiteral("value")), formatMbps(result.downloadMbps));
    EXPECT_EQ(textIn(QStringLiteral("speed-upload"), QStringLiteral("value")), formatMbps(result.uploadMbps));
    EXPECT_EQ(metric(QStringLiteral("speed-metric-idle")).value, formatLatencyMs(result.idleLatencyMs));
    EXPECT_EQ(metric(QStringLiteral("speed-metric-loaded-down")).value, formatLatencyMs(result.loadedLatencyDownMs));
    EXPECT_EQ(metric(QStringLiteral("speed-metric-jitter")).value, formatLatencyMs(result.jitterMs));
    EXPECT_TRUE(isShown(QStringLiteral("speed-latency-chart")));
    EXPECT_FALSE(isShown(QStringLiteral("speed-live-test")));
    EXPECT_TRUE(button(QStringLiteral("speed-save-evidence"))->isEnabled());
    EXPECT_FALSE(test::grabPng(screen.get(), QStringLiteral("speed-test-finished")).isEmpty());
    // Narrower than the hero's two columns: the latency panel stands below the figures.
    screen->resize(1000, 1300);
    test::settle();
    const auto top = [&](const char *key) { return view(QLatin1String(key))->mapTo(screen.get(), QPoint()).y(); };
    EXPECT_GT(top("speed-latency-panel"), top("speed-hero-body"));
    EXPECT_FALSE(test::grabPng(screen.get(), QStringLiteral("speed-test-finished-narrow")).isEmpty());
    screen->resize(1440, 1100);
    test::settle();

    // A second run from the rail's own action.
    test::click(button(QStringLiteral("speed-run-again")));
    ASSERT_TRUE(test::spinUntil([&] { return !app.connectionTest().isTesting() && historyFile().size() == 2; }, 30s));
    test::settle();
    EXPECT_TRUE(isShown(QStringLiteral("speed-recent-row-1")));

    // "Save as evidence" opens the watch section, whose reports export into the downloads folder.
    test::click(button(QStringLiteral("speed-save-evidence")));
    ASSERT_TRUE(test::spinUntil([&] { return isShown(QStringLiteral("reports-export-weekly")); }));
    EXPECT_EQ(root->findChild<DesktopShell *>()->section(), DesktopSection::watch);
    EXPECT_EQ(view<StatusLine>(QStringLiteral("reports-status"))->props().facts,
        (QStringList { QStringLiteral("2 tests"), QStringLiteral("0 incidents") }));
    test::click(button(QStringLiteral("reports-export-weekly")));
    ASSERT_TRUE(test::spinUntil([&] { return app.connectionTest().lastWeeklyReportPath().has_value(); }));
    test::click(button(QStringLiteral("reports-export-csv")));
    ASSERT_TRUE(
        test::spinUntil([&] { return !app.connectionTest().isExportingEvidenceReport() && downloads().size() == 5; }));
    test::settle();
    QStringList suffixes;
    for (const QString &name : downloads())
        suffixes.append(QFileInfo(name).suffix());
    suffixes.sort();
    EXPECT_EQ(suffixes,
        (QStringList { QStringLiteral("csv"), QStringLiteral("html"), QStringLiteral("html"), QStringLiteral("md"),
            QStringLiteral("md") }));
    EXPECT_EQ(text(QStringLiteral("reports-earlier-path")), *app.connectionTest().lastWeeklyReportPath());
    EXPECT_EQ(app.lastError(), std::nullopt);
    // The export says what it wrote and where: the three files share the name it gives.
    auto *said = MessageBar::of(root);
    ASSERT_TRUE(test::spinUntil([&] { return said->isShowing(); }));
    const QString csv = downloads().filter(QStringLiteral(".csv")).value(0);
    const QString name = QFileInfo(csv).completeBaseName();
    for (const char *suffix : { ".md", ".csv", ".html" })
        EXPECT_TRUE(downloads().contains(name + QLatin1String(suffix))) << suffix;
    EXPECT_EQ(said->text(),
        QStringLiteral("Saved %1 as Markdown, CSV and HTML in %2.")
            .arg(name, QDir::toNativeSeparators(dirs.directories().downloads())));
    EXPECT_FALSE(test::grabPng(screen.get(), QStringLiteral("reports-after-export")).isEmpty());
}

// "Show the speed dial" during a running test, through the window in German at both sizes: the switch in
// Settings turns the running test's screen from the phase rail and the live latency chart into the dial and
// back, and the dial shows the rate and the phase the progress carries. The phases are long enough for the
// switch to be flipped twice while the test runs.
class SpeedDialThroughTheWindow : public SpeedTestEndToEnd, public ::testing::WithParamInterface<QSize> {
protected:
    SpeedDialThroughTheWindow() { usePhases(6s, 2s); }
    QString sized(const char *name) const
    {
        return QStringLiteral("%1_de_%2x%3").arg(QLatin1String(name)).arg(GetParam().width()).arg(GetParam().height());
    }
    void select(DesktopSection section)
    {
        test::click(view(railKey(section)));
        test::settle();
    }
    void flipTheDial()
    {
        test::click(view(QStringLiteral("settings-settingsSpeedDialLabel")));
        test::drainBackgroundWork();
        test::settle();
    }
};

TEST_P(SpeedDialThroughTheWindow, TheSwitchTurnsTheRunningTestIntoTheDialAndBack)
{
    // No cross-fade between the sections: each picture shows the one section.
    dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), R"({"reduceMotion": true})");
    AppController &app = start();
    ASSERT_NO_FATAL_FAILURE(showInGerman(app, GetParam()));
    const AppLocalizations german = appStringsFor(AppLocale::fromName("de"), {});
    ASSERT_EQ(app.connectionTest().speedTestHeroArm(), SpeedTestHeroArm::phaseList)
        << "the start-up's draw is read before the test";

    test::click(button(QStringLiteral("overview-run-first-test")));
    ASSERT_TRUE(app.connectionTest().isTesting());
    ASSERT_TRUE(test::spinUntil([&] { return isShown(QStringLiteral("speed-rail")); }));
    EXPECT_TRUE(isShown(QStringLiteral("speed-live-test")));
    EXPECT_FALSE(isShown(QStringLiteral("speed-dial")));

    // On in Settings while the test runs.
    select(DesktopSection::settings);
    flipTheDial();
    ASSERT_EQ(app.connectionTest().speedTestHeroArm(), SpeedTestHeroArm::gauge);
    ASSERT_TRUE(app.connectionTest().isTesting());
    EXPECT_TRUE(view<ToggleWithConsequence>(QStringLiteral("settings-settingsSpeedDialLabel"))->track()->props().value);
    EXPECT_EQ(textIn(QStringLiteral("settings-settingsSpeedDialLabel"), QStringLiteral("consequence")),
        german.settingsSpeedDialConsequence());
    EXPECT_FALSE(test::grabPng(screen.get(), sized("settings_speed_dial_on_running")).isEmpty());

    // Home: the dial leads, the rail and the live chart are gone, and the dial reads the progress.
    select(DesktopSection::home);
    ASSERT_TRUE(test::spinUntil([&] { return isShown(QStringLiteral("speed-dial")); }));
    EXPECT_FALSE(isShown(QStringLiteral("speed-rail")));
    EXPECT_FALSE(isShown(QStringLiteral("speed-live-test")));
    auto *dial = view<SpeedDial>(QStringLiteral("speed-dial"));
    ASSERT_NE(dial, nullptr);
    ASSERT_TRUE(test::spinUntil(
        [&] {
            return app.connectionTest().testProgress().phase == ConnectionTestPhase::measuringDownload
                && dial->props().mbps.value_or(0) > 0;
        },
        30s));
    test::settle();
    const ConnectionTestProgress progress = app.connectionTest().testProgress();
    EXPECT_EQ(dial->props().mbps, progress.currentMbps);
    EXPECT_EQ(dial->props().value, formatMbps(progress.currentMbps));
    EXPECT_EQ(dial->props().phase, german.speedPhaseDownloadTest());
    EXPECT_EQ(dial->props().step, german.speedRailRunning(3, 5).toUpper());
    EXPECT_EQ(dial->props().scaleMbps, speedDialScale(progress));
    EXPECT_GT(dial->filled(), 0.0);
    EXPECT_LE(*progress.currentMbps, dial->props().scaleMbps);
    EXPECT_FALSE(test::grabPng(screen.get(), sized("home_speed_dial_running")).isEmpty());

    // Off again while the test still runs: the rail and the live chart are back.
    select(DesktopSection::settings);
    flipTheDial();
    ASSERT_EQ(app.connectionTest().speedTestHeroArm(), SpeedTestHeroArm::phaseList);
    select(DesktopSection::home);
    ASSERT_TRUE(app.connectionTest().isTesting()) << "the test ended before the switch went off again";
    ASSERT_TRUE(test::spinUntil([&] { return isShown(QStringLiteral("speed-rail")); }));
    EXPECT_TRUE(isShown(QStringLiteral("speed-live-test")));
    EXPECT_FALSE(isShown(QStringLiteral("speed-dial")));
    ASSERT_TRUE(test::spinUntil([&] { return !app.connectionTest().isTesting(); }, 60s));
}

INSTANTIATE_TEST_SUITE_P(BothSizes, SpeedDialThroughTheWindow, ::testing::Values(QSize(760, 640), QSize(1440, 900)));

// A start that already shows the speed dial: the presentation is stored before the window is built, as the
// first start's draw or the user's choice leaves it. Every run of the test leads with the dial up to its
// combined load, in place of the rail and the live chart, and every finished run brings the latency panel
// back; Home turns from the overview into the test's rows, and from a finished test into the next one.
struct StoredDial {
    const char *name;
    const char *stored; // the hero experiment's file
    QSize size;
};

class SpeedDialFromTheStart : public SpeedTestEndToEnd, public ::testing::WithParamInterface<StoredDial> {
protected:
    SpeedDialFromTheStart() { usePhases(std::nullopt, 2s); }
    QString sized(const char *name) const
    {
        return QStringLiteral("%1_%2_de_%3x%4")
            .arg(QLatin1String(name), QLatin1String(GetParam().name))
            .arg(GetParam().size.width())
            .arg(GetParam().size.height());
    }
    // Waits for the combined load of the running test, then holds what the hero shows.
    void expectTheDialInTheCombinedLoad(AppController &app, const char *run)
    {
        SCOPED_TRACE(run);
        ASSERT_TRUE(test::spinUntil(
            [&] {
                return app.connectionTest().testProgress().phase == ConnectionTestPhase::measuringCombined
                    || !app.connectionTest().isTesting();
            },
            30s));
        test::settle();
        ASSERT_TRUE(app.connectionTest().isTesting()) << "the test ended before its combined load was seen";
        EXPECT_TRUE(isShown(QStringLiteral("speed-hero")));
        EXPECT_TRUE(isShown(QStringLiteral("speed-dial-panel")));
        EXPECT_TRUE(isShown(QStringLiteral("speed-dial")));
        EXPECT_GT(view(QStringLiteral("speed-dial"))->height(), 0);
        EXPECT_FALSE(isShown(QStringLiteral("speed-latency-panel")));
        EXPECT_FALSE(isShown(QStringLiteral("speed-live-test")));
        EXPECT_FALSE(isShown(QStringLiteral("speed-rail")));
        const AppLocalizations german = appStringsFor(AppLocale::fromName("de"), {});
        auto *dial = view<SpeedDial>(QStringLiteral("speed-dial"));
        ASSERT_NE(dial, nullptr);
        EXPECT_EQ(dial->props().step, german.speedRailRunning(5, 5).toUpper());
        // The scale's two ends stand apart, each whole.
        for (const char *end : { "speed-dial-scale-start", "speed-dial-scale-end" }) {
            auto *label = view<TextView>(QLatin1String(end));
            ASSERT_NE(label, nullptr) << end;
            EXPECT_EQ(label->shownText(), label->text()) << end;
        }
        EXPECT_FALSE(view(QStringLiteral("speed-dial-scale-start"))
                         ->geometry()
                         .intersects(view(QStringLiteral("speed-dial-scale-end"))->geometry()));
        EXPECT_FALSE(test::grabPng(screen.get(), sized(run)).isEmpty());
    }
    void expectTheFinishedResult(AppController &app, const char *run)
    {
        SCOPED_TRACE(run);
        ASSERT_TRUE(test::spinUntil([&] { return !app.connectionTest().isTesting(); }, 30s));
        test::settle();
        ASSERT_EQ(app.connectionTest().testError(), std::nullopt);
        EXPECT_TRUE(isShown(QStringLiteral("speed-rail")));
        EXPECT_TRUE(isShown(QStringLiteral("speed-latency-panel")));
        EXPECT_TRUE(isShown(QStringLiteral("speed-latency-chart")));
        EXPECT_FALSE(isShown(QStringLiteral("speed-dial-panel")));
    }
};

TEST_P(SpeedDialFromTheStart, EveryRunLeadsWithTheDial)
{
    dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), R"({"reduceMotion": true})");
    dirs.writeSupportFile(SpeedTestHeroStore::fileName, GetParam().stored);
    AppController &app = start();
    ASSERT_NO_FATAL_FAILURE(showInGerman(app, GetParam().size));
    ASSERT_EQ(app.connectionTest().speedTestHeroArm(), SpeedTestHeroArm::gauge);

    test::click(button(QStringLiteral("overview-run-first-test")));
    ASSERT_TRUE(app.connectionTest().isTesting());
    expectTheDialInTheCombinedLoad(app, "first_run");
    expectTheFinishedResult(app, "first_run");

    test::click(button(QStringLiteral("speed-run-again")));
    ASSERT_TRUE(app.connectionTest().isTesting());
    expectTheDialInTheCombinedLoad(app, "second_run");
    expectTheFinishedResult(app, "second_run");
}

INSTANTIATE_TEST_SUITE_P(StoredDials, SpeedDialFromTheStart,
    ::testing::Values(StoredDial { "drawn", R"({"assignment":"gauge","chosen":null})", QSize(760, 640) },
        StoredDial { "chosen", R"({"assignment":"phase_list","chosen":"gauge"})", QSize(1440, 900) }),
    [](const ::testing::TestParamInfo<StoredDial> &info) { return std::string(info.param.name); });

} // namespace
} // namespace lagwarden
