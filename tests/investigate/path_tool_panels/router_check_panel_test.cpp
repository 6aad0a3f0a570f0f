#include "ui/desktop/investigate/router_check_panel.h"

#include <chrono>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "panel_window.h"
#include "state/app_controller.h"
#include "state/investigate/path_tools_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/screen_test_kit.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/text/status_line.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/investigate/path_tool_parts.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using Finding = RouterCheckPanel::RouterCheckFinding;

const AppLocalizations strings = appStrings(nullptr);

StallPoint point(int ttl, const QString &address, QList<std::optional<double>> rtts, bool target = false)
{
    return { address, ttl, target, std::move(rtts) };
}

// Two routers in the home, the first holding the public address, and a router that keeps the port.
RouterProbeResult passthroughRouter()
{
    RouterProbeResult probe;
    UpnpGateway gateway;
    gateway.manufacturer = QStringLiteral("Acme");
    gateway.model = QStringLiteral("R1");
    gateway.externalAddress = QStringLiteral("198.51.100.7");
    gateway.mappings = { { QStringLiteral("UDP"), 3074, 3074, QStringLiteral("game console") },
        { QStringLiteral("TCP"), 8080, 8080, std::nullopt } };
    probe.gateway = gateway;
    probe.stun = StunFinding { QStringLiteral("198.51.100.7"), 5000, { 5000, 5000 }, 30, true };
    probe.dnsIntercepted = false;
    probe.hops = { QStringLiteral("192.168.1.1"), QStringLiteral("10.0.0.1"), QStringLiteral("203.0.113.9") };
    return probe;
}

// A router with a public address that gives every server its own port.
RouterProbeResult strictRouter()
{
    RouterProbeResult probe = passthroughRouter();
    probe.gateway->mappings.clear();
    probe.stun->mappedPorts = { 5000, 6100 };
    probe.hops = { QStringLiteral("192.168.1.1"), QStringLiteral("203.0.113.9") };
    return probe;
}

GatewayStallResult ownRouterStall()
{
    GatewayStallResult stall;
    stall.locus = StallLocus::ownRouter;
    stall.supported = true;
    stall.rounds = 60;
    stall.stalledRounds = 5;
    stall.points = { point(1, QStringLiteral("192.168.1.1"), { 1.2, 1.4, 212.4, 1.3 }),
        point(2, QStringLiteral("10.0.0.1"), { 9.9, 9.96, 10.1 }),
        point(64, QStringLiteral("1.1.1.1"), { 10.4, 10.4, 230.0 }, true) };
    stall.blamedPoint = stall.points.first();
    return stall;
}

GatewayStallResult calmStall()
{
    GatewayStallResult stall = ownRouterStall();
    stall.locus = StallLocus::none;
    stall.stalledRounds = 0;
    stall.blamedPoint.reset();
    return stall;
}

QStringList heads(const QList<Finding> &findings)
{
    QStringList texts;
    for (const Finding &finding : findings)
        texts.append(finding.head);
    return texts;
}

TEST(RouterCheckFindings, ProblemsComeFirstInTheirOwnOrder)
{
    const GatewayStallResult unsupported = [] {
        GatewayStallResult stall = ownRouterStall();
        stall.supported = false;
        return stall;
    }();
    RouterProbeResult failed = strictRouter();
    failed.error = QStringLiteral("no network");
    struct Case {
        const char *name;
        std::optional<RouterProbeResult> probe;
        std::optional<GatewayStallResult> stall;
        QStringList heads;
        QList<bool> problems;
    };
    const Case cases[] = {
        { "passthrough and healthy: two green findings", passthroughRouter(), std::nullopt,
            { strings.deskRouterPassthroughHead(), strings.deskRouterHealthyHead() }, { false, false } },
        { "a stall on the own router, then the strict NAT", strictRouter(), ownRouterStall(),
            { strings.deskRouterStallOwnHead(), strings.deskRouterStrictNatHead() }, { true, true } },
        { "a calm line sorts below every problem although it came first", strictRouter(), calmStall(),
            { strings.deskRouterStrictNatHead(), strings.deskRouterStallNoneHead() }, { true, false } },
        { "an unsupported stall check contributes no finding", passthroughRouter(), unsupported,
            { strings.deskRouterPassthroughHead(), strings.deskRouterHealthyHead() }, { false, false } },
        { "a probe with an error contributes nothing", failed, ownRouterStall(), { strings.deskRouterStallOwnHead() },
            { true } },
        { "nothing yet", std::nullopt, std::nullopt, {}, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Finding> findings = RouterCheckPanel::_findings(strings, c.probe, c.stall);
        EXPECT_EQ(heads(findings), c.heads);
        QList<bool> problems;
        for (const Finding &finding : findings)
            problems.append(finding.isProblem);
        EXPECT_EQ(problems, c.problems);
    }
}

TEST(RouterCheckFindings, StallSentencesCountRoundsAndTheWorstAnswer)
{
    GatewayStallResult stall = ownRouterStall();
    EXPECT_EQ(RouterCheckPanel::_stallFinding(strings, stall),
        (Finding { strings.deskRouterStallOwnHead(), strings.deskRouterStallOwnBody(5, 60, 212), true }));
    stall.locus = StallLocus::ispGateway;
    stall.blamedPoint = stall.points.at(1);
    EXPECT_EQ(RouterCheckPanel::_stallFinding(strings, stall).body, strings.deskRouterStallGatewayBody(5, 60, 10));
    // A blamed point that never answered counts as 0 ms.
    stall.locus = StallLocus::provider;
    stall.blamedPoint = point(3, QStringLiteral("203.0.113.9"), { std::nullopt, std::nullopt });
    EXPECT_EQ(RouterCheckPanel::_stallFinding(strings, stall).body, strings.deskRouterStallProviderBody(5, 60, 0));
    stall.locus = StallLocus::beyond;
    EXPECT_EQ(RouterCheckPanel::_stallFinding(strings, stall).body, strings.deskRouterStallBeyondBody(5, 60));
    EXPECT_EQ(RouterCheckPanel::_stallFinding(strings, calmStall()),
        (Finding { strings.deskRouterStallNoneHead(), strings.deskRouterStallNoneBody(60), false }));
}

TEST(RouterCheckFindings, ShortTimeoutNamesTheIdleWait)
{
    RouterProbeResult probe = passthroughRouter();
    probe.stun->idleSeconds = 12;
    EXPECT_EQ(RouterCheckPanel::_insightFinding(strings, RouterInsightKind::shortUdpTimeout, probe).body,
        strings.deskRouterShortTimeoutBody(12));
    probe.stun->idleSeconds.reset();
    EXPECT_EQ(RouterCheckPanel::_insightFinding(strings, RouterInsightKind::shortUdpTimeout, probe).body,
        strings.deskRouterShortTimeoutBody(30));
    probe.stun.reset();
    EXPECT_EQ(RouterCheckPanel::_insightFinding(strings, RouterInsightKind::shortUdpTimeout, probe).body,
        strings.deskRouterShortTimeoutBody(30));
}

TEST(RouterCheckFindings, StallTimesKeepADecimalBelowTenMilliseconds)
{
    const std::pair<std::optional<double>, const char *> cases[] = {
        { 9.96, "10.0 ms" },
        { 10.4, "10 ms" },
        { 10.0, "10 ms" },
        { 9.94, "9.9 ms" },
        { 0.25, "0.3 ms" },
        { 212.5, "213 ms" },
        { std::nullopt, "—" },
    };
    for (const auto &[ms, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(RouterCheckPanel::_stallMs(strings, ms), QString::fromUtf8(text));
    }
}

class RouterCheckPanelView : public ::testing::Test {
protected:
    void show(const RouterCheckPanelProps &props, QSize size = QSize(760, 900))
    {
        panel = new RouterCheckPanel;
        panel->setProps(props);
        window = test::panelWindow(panel, size);
    }
    QString text(const QString &key) const { return test::shownText(panel, key); }
    QStringList findingHeads() const
    {
        return test::shownTexts(panel, QStringLiteral("router-check-finding-"), QStringLiteral("-text"));
    }
    QColor dotOf(int finding) const
    {
        const auto *dot = test::findByKey<StatusDot>(panel, QStringLiteral("router-check-finding-%1-dot").arg(finding));
        return dot ? dot->props().color : QColor();
    }
    TextView *cell(int row, int column) const
    {
        return test::findByKey<TextView>(panel, QStringLiteral("router-check-stalls-%1-%2").arg(row).arg(column));
    }

    RouterCheckPanel *panel = nullptr;
    std::unique_ptr<QWidget> window;
};

TEST_F(RouterCheckPanelView, BeforeTheFirstRunOffersTheCheck)
{
    int runs = 0;
    show({ false, 0, std::nullopt, std::nullopt, [&] { ++runs; }, false });
    EXPECT_EQ(text("router-check-intro"), strings.deskRouterIntro());
    EXPECT_EQ(text("router-check-caveat"), strings.deskRouterCaveat());
    EXPECT_TRUE(findingHeads().isEmpty());
    EXPECT_FALSE(test::isShown(panel, "router-check-stalls"));
    EXPECT_FALSE(test::isShown(panel, "router-check-facts"));
    EXPECT_FALSE(test::isShown(panel, "router-check-title")); // the panel's own header carries it
    ActionButton *run = test::actionButton(panel, "router-check-run");
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->labelView()->text(), strings.deskRouterRun());
    test::click(run);
    EXPECT_EQ(runs, 1);
    test::grabPng(window.get(), "router-check-panel-initial");
}

TEST_F(RouterCheckPanelView, RunningCountsUpAndKeepsThePreviousRun)
{
    show({ true, 0.416, passthroughRouter(), calmStall(), [] { ADD_FAILURE() << "ran while running"; }, false });
    ActionButton *run = test::actionButton(panel, "router-check-run");
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->labelView()->text(), strings.deskRouterRunning(42));
    EXPECT_FALSE(run->isEnabled());
    test::click(run);
    EXPECT_EQ(findingHeads(),
        (QStringList {
            strings.deskRouterStallNoneHead(), strings.deskRouterPassthroughHead(), strings.deskRouterHealthyHead() }));
    // A calm line has no table.
    EXPECT_FALSE(test::isShown(panel, "router-check-stalls"));
    test::grabPng(window.get(), "router-check-panel-running");
}

TEST_F(RouterCheckPanelView, NoRunWhileTheControllerRefuses)
{
    show({ false, 0, std::nullopt, std::nullopt, {}, false });
    ActionButton *run = test::actionButton(panel, "router-check-run");
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->labelView()->text(), strings.deskRouterRun());
    EXPECT_FALSE(run->isEnabled());
}

TEST_F(RouterCheckPanelView, StallOnTheOwnRouterWithItsTableAndFacts)
{
    show({ false, 1, strictRouter(), ownRouterStall(), [] {}, false }, QSize(760, 1000));
    EXPECT_EQ(findingHeads(), (QStringList { strings.deskRouterStallOwnHead(), strings.deskRouterStrictNatHead() }));
    EXPECT_EQ(dotOf(0), LagwardenColors::attention);
    EXPECT_EQ(dotOf(1), LagwardenColors::attention);

    ASSERT_TRUE(test::isShown(panel, "router-check-stalls"));
    const QStringList header { strings.deskRouterStallPoint(), strings.deskRouterStallTypical(),
        strings.deskPathWorst(), strings.deskRouterStallSlow() };
    for (int c = 0; c < 4; ++c) {
        ASSERT_NE(cell(0, c), nullptr);
        EXPECT_EQ(cell(0, c)->text(), header.at(c));
        EXPECT_EQ(cell(0, c)->textStyle().color, LagwardenColors::inkLabel);
    }
    const QStringList first { "1  192.168.1.1", "1.4 ms", "212 ms", "1" };
    const QStringList second { "2  10.0.0.1", "10.0 ms", "10 ms", "0" }; // a median of 9.96
    const QStringList internet { strings.deskRouterStallInternet(), "10 ms", "230 ms", "1" };
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(cell(1, c)->text(), first.at(c));
        EXPECT_EQ(cell(2, c)->text(), second.at(c));
        EXPECT_EQ(cell(3, c)->text(), internet.at(c));
        EXPECT_EQ(cell(1, c)->textStyle().family, LagwardenType::monoFamily);
    }
    // The blamed router is orange; the others are body text.
    EXPECT_EQ(cell(1, 0)->textStyle().color, LagwardenColors::attention);
    EXPECT_EQ(cell(2, 0)->textStyle().color, LagwardenColors::inkSoft);
    EXPECT_EQ(cell(3, 0)->textStyle().color, LagwardenColors::inkSoft);

    EXPECT_EQ(text("router-check-fact-router-value"), "Acme R1");
    EXPECT_EQ(text("router-check-fact-nat-label"), strings.deskRouterFactNat());
    EXPECT_EQ(text("router-check-fact-nat-value"), strings.deskRouterNatStrict());
    EXPECT_EQ(text("router-check-fact-ports-value"), strings.deskRouterNone());
    test::grabPng(window.get(), "router-check-panel-stall");
}

TEST_F(RouterCheckPanelView, FactsListThePortsAppsOpened)
{
    show({ false, 1, passthroughRouter(), std::nullopt, [] {}, false });
    EXPECT_EQ(text("router-check-fact-nat-value"), strings.deskRouterNatOpen());
    // A mapping without a description shows its protocol and port only.
    EXPECT_EQ(text("router-check-fact-ports-value"), "UDP 3074 · game console\nTCP 8080");
    EXPECT_EQ(dotOf(0), LagwardenColors::good);
    EXPECT_EQ(dotOf(1), LagwardenColors::good);
    test::grabPng(window.get(), "router-check-panel-healthy");
}

TEST_F(RouterCheckPanelView, AFailedProbeLeavesTheStallHalf)
{
    RouterProbeResult failed = passthroughRouter();
    failed.error = QStringLiteral("no route");
    GatewayStallResult stall = ownRouterStall();
    stall.supported = false; // still shown as a table
    show({ false, 1, failed, stall, [] {}, false });
    EXPECT_TRUE(findingHeads().isEmpty());
    EXPECT_FALSE(test::isShown(panel, "router-check-facts"));
    EXPECT_TRUE(test::isShown(panel, "router-check-stalls"));
}

TEST_F(RouterCheckPanelView, CompactPutsTheTitleInTheBody)
{
    show({ false, 0, passthroughRouter(), std::nullopt, [] {}, true }, QSize(520, 900));
    EXPECT_EQ(text("router-check-title"), strings.deskRouterTitle());
    test::grabPng(window.get(), "router-check-panel-compact");
}

// The panel as the investigate section shows it: its props read from a real controller at every change.
TEST(RouterCheckPanelController, RunsTheControllersCheckAndShowsItsResult)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::ControllerKit kit(dirs.directories(), clock);
    kit.telemetry = &telemetry;
    // Nothing answers on the loopback: no router, no port mapping, and no hop probe for the stall rounds.
    test::FeatureControllers features;
    const std::unique_ptr<AppController> owner = test::composeControllers(kit.services(), features);
    AppController &controller = *owner;
    PathToolsController &tools = *features.pathTools;
    ASSERT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) > 0; }));

    auto *panel = new RouterCheckPanel;
    const auto window = test::panelWindow(panel);
    bindScreen(window.get(), &tools, [&] {
        panel->setProps(routerCheckPanelProps(&tools, controller.persisted().compactLayout));
    })->follow(&controller);
    test::settle();
    ActionButton *run = test::actionButton(panel, "router-check-run");
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(run->isEnabled());
    test::click(run);
    ASSERT_TRUE(tools.isCheckingRouter());
    test::settle();
    EXPECT_EQ(run->labelView()->text(), strings.deskRouterRunning(0));
    EXPECT_FALSE(run->isEnabled());

    ASSERT_TRUE(test::spinUntil([&] { return !tools.isCheckingRouter(); }, 60s));
    test::settle();
    EXPECT_TRUE(run->isEnabled());
    EXPECT_EQ(run->labelView()->text(), strings.deskRouterRun());
    ASSERT_TRUE(tools.routerProbeResult());
    EXPECT_EQ(test::shownTexts(panel, QStringLiteral("router-check-finding-"), QStringLiteral("-text")),
        QStringList { strings.deskRouterNoUpnpHead() });
    EXPECT_FALSE(test::isShown(panel, "router-check-facts"));
    test::grabPng(window.get(), "router-check-panel-controller");
    window->hide();
    test::drainBackgroundWork();
}

} // namespace
} // namespace lagwarden
