#include <chrono>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "panel_window.h"
#include "services/probes/native/linux_icmp_probes.h"
#include "state/app_controller.h"
#include "state/investigate/path_tools_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/http_test_server.h"
#include "support/recording_telemetry.h"
#include "support/screen_test_kit.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/text/text_view.h"
#include "ui/desktop/investigate/ecn_check_panel.h"
#include "ui/desktop/investigate/network_quality_panel.h"
#include "ui/runtime/screen_binding.h"

// The network-quality and ECN panels as the investigate section shows them: their props read from a
// real controller at every change, its tools run by the panel's own button.
namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::FakeCommandResponse;

const AppLocalizations strings = appStrings(nullptr);

class PathToolPanelsOverTheController : public ::testing::Test {
protected:
    void start()
    {
        controller = test::composeControllers(kit.services(), features);
        tools = features.pathTools.get();
        ASSERT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) > 0; }));
    }
    // `panel` in a window, refreshed from the controller as the section refreshes it.
    template <typename Panel, typename Props> void show(Panel *panel, Props props)
    {
        window = test::panelWindow(panel, QSize(760, 520));
        bindScreen(window.get(), tools, [panel, props] { panel->setProps(props()); })->follow(controller.get());
        test::settle();
    }
    void TearDown() override
    {
        window.reset();
        test::drainBackgroundWork();
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::ControllerKit kit = [this] {
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        return kit;
    }();
    // Before the application controller, which goes first.
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
    PathToolsController *tools = nullptr;
    std::unique_ptr<QWidget> window;
};

// On this machine's system there is no such tool: the panel says so and offers no run, so nothing runs.
TEST_F(PathToolPanelsOverTheController, NetworkQualityIsNotOfferedWhereTheSystemHasNoSuchTool)
{
    start();
    auto *panel = new NetworkQualityPanel;
    show(panel, [this] { return networkQualityPanelProps(tools, controller->persisted().compactLayout); });
    EXPECT_FALSE(networkQualityPanelProps(tools, controller->persisted().compactLayout).onRun);
    EXPECT_FALSE(test::isShown(panel, "network-quality-run"));
    EXPECT_EQ(test::shownText(panel, "network-quality-unavailable"),
        strings.capPlatformUnavailable(HostPlatform::running().name));
    EXPECT_TRUE(kit.commands->calls().isEmpty());
    test::grabPng(window.get(), "network-quality-panel-controller-elsewhere");
}

// A Mac without the tool: one run shows the failure, and no run that cannot work is offered.
TEST_F(PathToolPanelsOverTheController, NetworkQualityWithoutTheToolFailsOnce)
{
    kit.host = HostPlatform::macos();
    kit.commands->script(
        QStringLiteral("networkQuality"), { QStringLiteral("-c") }, FakeCommandResponse::unavailable());
    start();
    auto *panel = new NetworkQualityPanel;
    show(panel, [this] { return networkQualityPanelProps(tools, controller->persisted().compactLayout); });
    ActionButton *run = test::actionButton(panel, "network-quality-run");
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(run->isEnabled());
    EXPECT_FALSE(test::isShown(panel, "network-quality-failed"));
    test::click(run);
    ASSERT_TRUE(test::spinUntil([&] { return tools->networkQualityResult().has_value(); }, 30s));
    test::settle();
    EXPECT_EQ(tools->networkQualityResult()->failure, NetworkQualityFailure::unsupported);
    EXPECT_EQ(test::shownText(panel, "network-quality-failed"), strings.deskNqFailed());
    EXPECT_FALSE(test::isShown(panel, "network-quality-rpm"));
    EXPECT_EQ(run->labelView()->text(), strings.deskNqRun());
    EXPECT_FALSE(run->isEnabled());
    test::click(run);
    EXPECT_FALSE(tools->isMeasuringNetworkQuality());
    test::grabPng(window.get(), "network-quality-panel-controller-missing");
}

TEST_F(PathToolPanelsOverTheController, NetworkQualityShowsWhatTheToolMeasured)
{
    kit.host = HostPlatform::macos();
    kit.commands->script(QStringLiteral("networkQuality"), { QStringLiteral("-c") },
        FakeCommandResponse::exits(0,
            R"({"responsiveness":700,"base_rtt":18.5,"dl_throughput":94000000,"ul_throughput":21250000})", {}, 300ms));
    start();
    auto *panel = new NetworkQualityPanel;
    show(panel, [this] { return networkQualityPanelProps(tools, controller->persisted().compactLayout); });
    ActionButton *run = test::actionButton(panel, "network-quality-run");
    test::click(run);
    ASSERT_TRUE(tools->isMeasuringNetworkQuality());
    test::settle();
    EXPECT_EQ(run->labelView()->text(), strings.deskNqRunning());
    EXPECT_FALSE(run->isEnabled());
    ASSERT_TRUE(test::spinUntil([&] { return !tools->isMeasuringNetworkQuality(); }, 30s));
    test::settle();
    EXPECT_EQ(test::shownText(panel, "network-quality-rpm"), strings.deskNqResponsiveness(700));
    EXPECT_EQ(test::shownText(panel, "network-quality-detail"), strings.deskNqDetail(86, "19 ms", "94.0", "21.3"));
    EXPECT_TRUE(run->isEnabled());
    test::grabPng(window.get(), "network-quality-panel-controller-measured");
}

// The ping socket cannot read the header a router quotes: without a check server there is nothing to run.
TEST_F(PathToolPanelsOverTheController, EcnWithAProbeThatCannotReadMarks)
{
    kit.makeHopProbe = [] { return std::make_shared<LinuxPingSocketProbe>(); };
    start();
    ASSERT_FALSE(tools->ecnPathSupported());
    auto *panel = new EcnCheckPanel;
    show(panel, [this] {
        return ecnCheckPanelProps(
            tools, controller->persisted().compactLayout, {}, [] { return QStringLiteral("127.0.0.1"); });
    });
    EXPECT_EQ(test::shownText(panel, "ecn-check-intro"), strings.deskEcnUnsupported());
    EXPECT_FALSE(test::isShown(panel, "ecn-check-run"));
    test::grabPng(window.get(), "ecn-check-panel-controller-no-marks");
}

// The same probe with a check server: the server is asked, and its verdict shown.
TEST_F(PathToolPanelsOverTheController, EcnAsksTheServerWhenMarksCannotBeRead)
{
    test::HttpTestServer reflection;
    reflection.route("GET", "/ecn", [](const test::HttpRequest &) {
        test::HttpResponse answer
            = test::HttpResponse::json(200, Json { { "negotiated", true }, { "ectSeen", false } });
        answer.delayBeforeHead = 300ms;
        return answer;
    });
    kit.makeHopProbe = [] { return std::make_shared<LinuxPingSocketProbe>(); };
    kit.ecnReflectionUrl = reflection.url(QStringLiteral("/ecn")).toString();
    start();
    auto *panel = new EcnCheckPanel;
    show(panel, [this] {
        return ecnCheckPanelProps(
            tools, controller->persisted().compactLayout, {}, [] { return QStringLiteral("127.0.0.1"); });
    });
    EXPECT_EQ(test::shownText(panel, "ecn-check-intro"), strings.deskEcnIntroServerOnly());
    ActionButton *run = test::actionButton(panel, "ecn-check-run");
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(run->isEnabled());
    test::click(run);
    ASSERT_TRUE(tools->isCheckingEcn());
    test::settle();
    EXPECT_EQ(run->labelView()->text(), strings.deskEcnRunning());
    EXPECT_FALSE(run->isEnabled());
    ASSERT_TRUE(test::spinUntil([&] { return !tools->isCheckingEcn(); }, 30s));
    test::settle();
    EXPECT_EQ(test::shownText(panel, "ecn-check-server-text"), strings.deskEcnServerStripped());
    EXPECT_FALSE(test::isShown(panel, "ecn-check-headline"));
    EXPECT_TRUE(run->isEnabled());
    test::grabPng(window.get(), "ecn-check-panel-controller-server");
}

} // namespace
} // namespace lagwarden
