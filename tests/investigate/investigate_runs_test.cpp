#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "investigate/path_tools/scripted_tos_probe.h"
#include "l10n/app_locale.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "services/investigate/path_run_store.h"
#include "state/investigate/path_tools_controller.h"
#include "support/controller_kit.h"
#include "support/fake_command_runner.h"
#include "support/path_run_fixtures.h"
#include "support/screen_test_kit.h"
#include "support/wait_for.h"
#include "surface_fixture.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/panels/tool_card.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/text/tool_status_line.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/home/home_surface.h"
#include "ui/desktop/investigate/investigate_surface.h"
#include "ui/desktop/investigate/path_trace_card.h"

// The investigate section (and Home's path card) over main's composition, in German: what Trace path says
// of a target it refuses, the run a Stop leaves on screen, an earlier run opened read-only, and the run
// monitoring was on for when Lagwarden last closed.
namespace lagwarden {
namespace {

using namespace std::chrono_literals;

const QString target = QStringLiteral("127.0.0.1");
const QSize sizes[] = { QSize(760, 640), QSize(1440, 900) };

// One router (127.0.0.2, answering in 0.04 ms) before the loopback target (0.3 ms), as the native probe
// would see it; the end-to-end probes go to loopback ports where nothing listens.
void overALoopbackPath(test::ControllerKit &kit)
{
    auto hops = std::make_shared<test::ScriptedTosProbe>();
    hops->answer = [](const test::ScriptedTosProbe::Call &call) {
        return call.ttl == 1 ? test::exceeded(QStringLiteral("127.0.0.2"), 0.04) : test::echoed(call.target, 0.3);
    };
    kit.makeHopProbe = [hops] { return hops; };
    kit.commands->setUnscripted(test::FakeCommandResponse::unavailable());
    kit.probeEndpoints.tcpPort = 9;
    kit.probeEndpoints.dnsPort = 9;
}

QString clockOf(Instant at)
{
    return formatClock(at.toDateTimeLocal());
}

class InvestigateRuns : public test::SurfaceFixture {
protected:
    InvestigateRuns() { configure = overALoopbackPath; }
    void TearDown() override
    {
        if (features.pathTools && features.pathTools->activePathRun())
            test::waitFor(features.pathTools->stopPathMonitor());
        // A round's end-to-end probes end at their own time limit.
        EXPECT_TRUE(test::pathMonitorWorkEnded());
        test::drainBackgroundWork();
    }

    // The section in German in the fixture's screen.
    InvestigateSurface &showInvestigate(AppController &app)
    {
        (new LocalizationScope(screen.get()))->setLocale(AppLocale::fromName(QStringLiteral("de")));
        auto *surface = new InvestigateSurface(
            &app.connectionTest(), features.preferences.get(), features.monitoring.get(), features.pathTools.get(),
            features.account.get(), [](const DesktopTarget &) {}, {}, screen.get());
        (new QVBoxLayout(screen.get()))->addWidget(surface);
        test::showAt(screen.get(), sizes[0]);
        return *surface;
    }
    AppLocalizations german() const { return appStrings(screen.get()); }
    // The runs' rounds are real time: a few of them.
    void monitorFor(int rounds)
    {
        PathToolsController &tools = *features.pathTools;
        ASSERT_TRUE(test::spinUntil([&] { return tools.pathMonitor().isMonitoring(); }, 30s));
        ASSERT_TRUE(test::spinUntil(
            [&] {
                const auto run = tools.activePathRun();
                return run && !run->hops.empty() && int(run->hops.front().samples.size()) >= rounds;
            },
            30s));
        test::settle();
    }
    QString statusText() const { return textIn(QStringLiteral("investigate-status"), QStringLiteral("text")); }
};

// 999.1.1.1, ten thousand letters and a quoted name with a snowman each get a sentence under the field that
// says what is wrong, and nothing starts; Enter in the field traces as the button does.
TEST_F(InvestigateRuns, TraceSaysUnderTheFieldWhatIsWrongWithTheTextAndEnterStartsIt)
{
    AppController &app = start();
    showInvestigate(app);
    const AppLocalizations de = german();
    PathToolsController &tools = *features.pathTools;
    auto *custom = view<QLineEdit>(QStringLiteral("investigate-target-custom"));
    EXPECT_FALSE(isShown(QStringLiteral("investigate-target-problem")));
    const std::pair<QString, QString> cases[] = {
        { QStringLiteral("999.1.1.1"), de.deskPathTargetAddress() },
        { QString(10'000, QLatin1Char('a')), de.deskPathTargetTooLong() },
        { QStringLiteral("\"router's name\" \u2603 -x"), de.deskPathTargetCharacters() },
    };
    for (const QSize size : sizes) {
        test::showAt(screen.get(), size);
        for (const auto &[typed, said] : cases) {
            SCOPED_TRACE(typed.left(30).toStdString());
            custom->setFocus();
            custom->setText(typed);
            QTest::keyClick(custom, Qt::Key_Return);
            test::settle();
            ASSERT_TRUE(isShown(QStringLiteral("investigate-target-problem")));
            EXPECT_EQ(text(QStringLiteral("investigate-target-problem")), said);
            EXPECT_EQ(tools.activePathRun(), nullptr);
            // The button says the same.
            test::click(view<ToolStatusLine>(QStringLiteral("investigate-status"))->button());
            test::settle();
            EXPECT_EQ(text(QStringLiteral("investigate-target-problem")), said);
            EXPECT_EQ(tools.activePathRun(), nullptr);
        }
        test::grabPng(screen.get(), QStringLiteral("investigate-refused-target-de-%1").arg(size.width()));
    }

    // Another text takes the sentence back; Enter on an address starts the trace.
    custom->setText(QStringLiteral(" ") + target);
    test::settle();
    EXPECT_FALSE(isShown(QStringLiteral("investigate-target-problem")));
    QTest::keyClick(custom, Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return tools.activePathRun() != nullptr; }, 10s));
    EXPECT_EQ(tools.activePathRun()->target, target);
    EXPECT_EQ(tools.refusedPathTarget(), std::nullopt);
}

// After Stop the stopped run stays on the card with its verdict, table and when it stopped; an earlier run
// opens read-only from the list, beside a run that is monitored, and closes again.
TEST_F(InvestigateRuns, StopKeepsTheRunOnScreenAndEarlierRunsOpenReadOnly)
{
    AppController &app = start();
    InvestigateSurface &surface = showInvestigate(app);
    const AppLocalizations de = german();
    PathToolsController &tools = *features.pathTools;

    test::waitFor(tools.startPathMonitor(target), 30s);
    monitorFor(3);
    const std::shared_ptr<const PathRun> first = tools.activePathRun();
    test::click(view<SecondaryAction>(QStringLiteral("investigate-stop"))->button());
    ASSERT_TRUE(test::spinUntil([&] { return !tools.activePathRun(); }, 10s));
    test::settle();
    ASSERT_TRUE(first->endedAt);
    EXPECT_EQ(surface.shownRun(), first);
    EXPECT_EQ(view<ToolCard>(QStringLiteral("investigate-path-card"))->state(), ToolCardState::result);
    EXPECT_EQ(statusText(), de.deskPathNoRise());
    ASSERT_TRUE(isShown(QStringLiteral("path-hop-0")));
    EXPECT_EQ(textIn(QStringLiteral("path-hop-0"), QStringLiteral("address")), "127.0.0.2");
    // A figure under a millisecond shows as one, not as "0 ms".
    EXPECT_EQ(textIn(QStringLiteral("path-hop-0"), QStringLiteral("median")), "0.04 ms");
    EXPECT_EQ(textIn(QStringLiteral("path-hop-1"), QStringLiteral("median")), "0.30 ms");
    EXPECT_EQ(text(QStringLiteral("investigate-run-notice-text")),
        de.deskPathStoppedAt(clockOf(*first->endedAt),
            pathDurationText(de, first->startedAt.microsecondsTo(*first->endedAt) / 1'000'000)));
    EXPECT_TRUE(view<ToolStatusLine>(QStringLiteral("investigate-status"))->button()->isEnabled());
    for (const QSize size : sizes) {
        test::showAt(screen.get(), size);
        test::grabPng(screen.get(), QStringLiteral("investigate-stopped-de-%1").arg(size.width()));
    }

    // A second run, monitored while the first is opened from the list.
    clock.advanceSeconds(120);
    test::waitFor(tools.startPathMonitor(target), 30s);
    monitorFor(2);
    EXPECT_EQ(surface.shownRun(), tools.activePathRun());
    EXPECT_FALSE(isShown(QStringLiteral("investigate-run-notice")));
    ASSERT_TRUE(isShown(QStringLiteral("investigate-history-0")));
    test::click(view(QStringLiteral("investigate-history-0")));
    test::settle();
    EXPECT_EQ(surface.shownRun(), first);
    EXPECT_EQ(text(QStringLiteral("investigate-run-notice-text")),
        de.deskPathEarlierRun(target, clockOf(first->startedAt), clockOf(*first->endedAt)));
    EXPECT_EQ(statusText(), de.deskPathNoRise());
    // The monitor goes on meanwhile, and can be stopped from here.
    EXPECT_TRUE(isShown(QStringLiteral("investigate-stop")));
    EXPECT_NE(view<ToolCard>(QStringLiteral("investigate-path-card"))->state(), ToolCardState::running);
    // A refresh of the monitored run leaves the earlier one on screen.
    const quint64 revision = tools.activePathRun()->revision.count;
    ASSERT_TRUE(test::spinUntil([&] { return tools.activePathRun()->revision.count > revision; }, 10s));
    test::settle();
    EXPECT_EQ(surface.shownRun(), first);
    for (const QSize size : sizes) {
        test::showAt(screen.get(), size);
        test::grabPng(screen.get(), QStringLiteral("investigate-earlier-run-de-%1").arg(size.width()));
    }
    test::click(view<SecondaryAction>(QStringLiteral("investigate-close-run"))->button());
    test::settle();
    EXPECT_EQ(surface.shownRun(), tools.activePathRun());
    EXPECT_FALSE(isShown(QStringLiteral("investigate-run-notice")));
}

// What a kill -9 (or a quit) leaves: the newest stored run without an end. The next start says on
// Investigate and on Home that monitoring of its target stopped when Lagwarden closed, and when; one press
// resumes it on the same target.
TEST_F(InvestigateRuns, MonitoringThatStoppedWhenLagwardenClosedIsSaidAndResumedWithOnePress)
{
    PathRun left;
    left.startedAt = clock.now().addSeconds(-3600);
    left.id = QStringLiteral("path-%1").arg(left.startedAt.millisecondsSinceEpoch());
    left.target = target;
    left.probeMethod = QStringLiteral("scripted-raw");
    left.hops = { HopSeries { PathHop { 1, QStringLiteral("127.0.0.2") }, {}, {} },
        HopSeries { PathHop { 2, target }, {}, {} } };
    const Instant lastRound = clock.now().addSeconds(-600);
    for (qint64 second = 0; second < 60; ++second)
        for (HopSeries &series : left.hops)
            series.samples.push_back({ lastRound.addSeconds(second - 59), 0.2 });
    {
        FilePathRunStore store(dirs.directories(), clock);
        ASSERT_TRUE(test::waitFor(store.save({ std::make_shared<const PathRun>(left) })));
    }

    AppController &app = start();
    PathToolsController &tools = *features.pathTools;
    ASSERT_TRUE(test::spinUntil([&] { return tools.interruptedPathRun() != nullptr; }, 10s));
    InvestigateSurface &surface = showInvestigate(app);
    const AppLocalizations de = german();
    const QString said = de.deskPathStoppedOnClose(target, clockOf(lastRound));
    EXPECT_EQ(surface.shownRun(), tools.interruptedPathRun());
    EXPECT_EQ(text(QStringLiteral("investigate-run-notice-text")), said);
    EXPECT_EQ(view<ToolCard>(QStringLiteral("investigate-path-card"))->state(), ToolCardState::result);
    for (const QSize size : sizes) {
        test::showAt(screen.get(), size);
        test::grabPng(screen.get(), QStringLiteral("investigate-closed-while-monitoring-de-%1").arg(size.width()));
    }

    // Home says it too, under its first row.
    QWidget home;
    (new LocalizationScope(&home))->setLocale(AppLocale::fromName(QStringLiteral("de")));
    HomeSurface::Options options { [](DesktopSection) {}, [](const DesktopTarget &) {}, {}, &tools };
    auto *homeSurface = new HomeSurface(&app.connectionTest(), features.preferences.get(), app.measurements(),
        app.clock(), features.optimization.get(), features.deviceCare.get(), features.monitoring.get(),
        features.assistant.get(), options, &home);
    (new QVBoxLayout(&home))->addWidget(homeSurface);
    for (const QSize size : sizes) {
        test::showAt(&home, size);
        ASSERT_TRUE(test::isShownIn(&home, QStringLiteral("home-path-card")));
        EXPECT_EQ(test::findByKey<TextView>(&home, QStringLiteral("home-path-card-text"))->text(), said);
        test::grabPng(&home, QStringLiteral("home-closed-while-monitoring-de-%1").arg(size.width()));
    }

    // One press on Investigate resumes it on the same target; what closed is no longer said.
    test::click(view<SecondaryAction>(QStringLiteral("investigate-resume"))->button());
    ASSERT_TRUE(test::spinUntil([&] { return tools.activePathRun() != nullptr; }, 10s));
    EXPECT_EQ(tools.activePathRun()->target, target);
    EXPECT_EQ(tools.interruptedPathRun(), nullptr);
    test::settle();
    EXPECT_EQ(surface.shownRun(), tools.activePathRun());
    EXPECT_FALSE(isShown(QStringLiteral("investigate-run-notice")));
    EXPECT_FALSE(test::isShownIn(&home, QStringLiteral("home-path-card")));
}

// The same press on Home: the card then says how long the resumed run has been watched.
TEST_F(InvestigateRuns, HomesPathCardResumesMonitoringAndFollowsTheRun)
{
    PathRun left;
    left.startedAt = clock.now().addSeconds(-120);
    left.id = QStringLiteral("path-%1").arg(left.startedAt.millisecondsSinceEpoch());
    left.target = target;
    left.hops = { HopSeries { PathHop { 1, target }, { HopSample { clock.now().addSeconds(-60), 0.2 } }, {} } };
    {
        FilePathRunStore store(dirs.directories(), clock);
        ASSERT_TRUE(test::waitFor(store.save({ std::make_shared<const PathRun>(left) })));
    }
    AppController &app = start();
    PathToolsController &tools = *features.pathTools;
    ASSERT_TRUE(test::spinUntil([&] { return tools.interruptedPathRun() != nullptr; }, 10s));
    (new LocalizationScope(screen.get()))->setLocale(AppLocale::fromName(QStringLiteral("de")));
    DesktopSection selected = DesktopSection::home;
    HomeSurface::Options options { [&selected](DesktopSection section) { selected = section; },
        [](const DesktopTarget &) {}, {}, &tools };
    auto *home = new HomeSurface(&app.connectionTest(), features.preferences.get(), app.measurements(), app.clock(),
        features.optimization.get(), features.deviceCare.get(), features.monitoring.get(), features.assistant.get(),
        options, screen.get());
    (new QVBoxLayout(screen.get()))->addWidget(home);
    test::showAt(screen.get(), sizes[1]);
    const AppLocalizations de = german();

    test::click(view<SecondaryAction>(QStringLiteral("home-path-resume"))->button());
    ASSERT_TRUE(test::spinUntil([&] { return tools.activePathRun() != nullptr; }, 10s));
    EXPECT_EQ(tools.activePathRun()->target, target);
    test::settle();
    ASSERT_TRUE(isShown(QStringLiteral("home-path-card")));
    // The fake clock stands still: watched for no time yet.
    EXPECT_EQ(text(QStringLiteral("home-path-card-text")), de.deskPathRunning(target, pathDurationText(de, 0)));
    test::click(view<SecondaryAction>(QStringLiteral("home-path-open"))->button());
    EXPECT_EQ(selected, DesktopSection::investigate);
    test::grabPng(screen.get(), QStringLiteral("home-path-resumed-de"));
    test::waitFor(tools.stopPathMonitor());
    test::settle();
    EXPECT_FALSE(isShown(QStringLiteral("home-path-card")));
}

} // namespace
} // namespace lagwarden
