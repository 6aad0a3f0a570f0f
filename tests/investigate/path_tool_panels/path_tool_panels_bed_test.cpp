#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "panel_window.h"
#include "services/probes/native/linux_icmp_probes.h"
#include "state/app_controller.h"
#include "state/investigate/path_tools_controller.h"
#include "support/bed_controller_kit.h"
#include "support/controller_kit.h"
#include "support/fake_command_runner.h"
#include "support/network_test_bed.h"
#include "support/recording_telemetry.h"
#include "support/screen_test_kit.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/investigate/ecn_check_panel.h"
#include "ui/desktop/investigate/path_tool_parts.h"
#include "ui/desktop/investigate/queue_locator_panel.h"
#include "ui/desktop/investigate/router_check_panel.h"
#include "ui/runtime/screen_binding.h"

// The path tool panels over the controller in the client of the network test bed, its tools probing the
// bed's real routers. Each routine shows a panel bound to the controller as the investigate section does,
// presses its run button and gives back what the panel showed; assertions stay in the test.
namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::NetworkTestBed;

QStringList textsOf(const QWidget *panel, const char *prefix, const char *suffix)
{
    return test::shownTexts(panel, QString::fromLatin1(prefix), QString::fromLatin1(suffix));
}

Json jsonOf(const QStringList &texts)
{
    Json list = Json::array();
    for (const QString &text : texts)
        list.push_back(text.toStdString());
    return list;
}

// Inside the client: the router check panel pressed once, the stall rounds toward the target.
LAGWARDEN_BED_ROUTINE(routerCheckPanel)
{
    test::BedControllerKit bed;
    test::ControllerKit &kit = bed.kit;
    test::RecordingTelemetry &telemetry = bed.telemetry;
    kit.routerProbe.hopTarget = QString::fromStdString(arguments.at("target").get<std::string>());
    kit.routerStallCheck.rounds = 4;
    kit.routerStallCheck.interval = 100ms;
    kit.routerStallCheck.target = kit.routerProbe.hopTarget;
    Json result;
    {
        test::FeatureControllers features;
        const std::unique_ptr<AppController> owner = test::composeControllers(kit.services(), features);
        AppController &app = *owner;
        PathToolsController &tools = *features.pathTools;
        test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) == 1; });
        auto *panel = new RouterCheckPanel;
        const auto window = test::panelWindow(panel);
        bindScreen(window.get(), &tools, [&] {
            panel->setProps(routerCheckPanelProps(&tools, app.persisted().compactLayout));
        })->follow(&app);
        test::settle();
        ActionButton *run = test::actionButton(panel, QStringLiteral("router-check-run"));
        if (!run)
            return Json { { "error", "no run button" } };
        result["enabledBefore"] = run->isEnabled();
        test::click(run);
        test::settle();
        result["enabledWhileChecking"] = run->isEnabled();
        test::grabPng(window.get(), QStringLiteral("router-check-panel-bed-running"));
        // Each label the button showed while the check ran, once, in order.
        Json labels = Json::array();
        test::spinUntil(
            [&] {
                const std::string label = run->labelView()->text().toStdString();
                if (tools.isCheckingRouter() && (labels.empty() || labels.back() != label))
                    labels.push_back(label);
                return !tools.isCheckingRouter();
            },
            120s);
        result["labelsWhileChecking"] = labels;
        test::settle();
        result["labelAfter"] = run->labelView()->text().toStdString();
        result["findings"] = jsonOf(textsOf(panel, "router-check-finding-", "-text"));
        result["bodies"] = jsonOf(textsOf(panel, "router-check-finding-", "-body"));
        result["stallTable"] = test::isShown(panel, QStringLiteral("router-check-stalls"));
        test::grabPng(window.get(), QStringLiteral("router-check-panel-bed"));
    }
    test::drainBackgroundWork();
    return result;
}

// The cells of a panel's table keyed `table`, row by row; an orange cell's text is followed by " !".
Json tableOf(const QWidget *panel, const QString &table)
{
    Json rows = Json::array();
    for (int row = 0;; ++row) {
        Json cells = Json::array();
        for (int column = 0;; ++column) {
            const auto *cell
                = test::findByKey<TextView>(panel, QStringLiteral("%1-%2-%3").arg(table).arg(row).arg(column));
            if (!cell || !cell->isVisibleTo(panel))
                break;
            const bool orange = cell->textStyle().color == LagwardenColors::attention;
            cells.push_back((cell->text() + (orange ? QStringLiteral(" !") : QString())).toStdString());
        }
        if (cells.empty())
            return rows;
        rows.push_back(cells);
    }
}

// Presses the run button keyed `run`, then waits while `busy` holds; gives whether the button was
// disabled during the run, and its label then.
template <typename Busy>
Json pressAndWait(QWidget *window, QWidget *panel, const QString &run, Busy busy, const QString &shot)
{
    ActionButton *button = test::actionButton(panel, run);
    if (!button)
        return Json { { "error", "no run button" } };
    Json result { { "enabledBefore", button->isEnabled() } };
    test::click(button);
    // The panel follows the controller on its next refresh, which a loaded machine may run after the
    // first settle. The button is read the moment it shows the run: a check the bed answers within a
    // second may be over by the next settle.
    std::optional<std::string> labelWhileRunning;
    test::spinUntil(
        [&] {
            if (button->isEnabled())
                return false;
            labelWhileRunning = button->labelView()->text().toStdString();
            test::grabPng(window, shot + QStringLiteral("-running"));
            return true;
        },
        10s);
    result["labelWhileRunning"] = labelWhileRunning.value_or(button->labelView()->text().toStdString());
    result["enabledWhileRunning"] = !labelWhileRunning.has_value();
    test::spinUntil([&] { return !busy(); }, 240s);
    test::settle();
    result["enabledAfter"] = button->isEnabled();
    test::grabPng(window, shot);
    return result;
}

// Inside the client: the ECN panel pressed once, both walks with the raw socket toward the target.
LAGWARDEN_BED_ROUTINE(ecnCheckPanel)
{
    const test::TempAppDirectories dirs;
    const SystemClock clock;
    test::RecordingTelemetry telemetry;
    test::ControllerKit kit(dirs.directories(), clock);
    kit.telemetry = &telemetry;
    kit.makeHopProbe = [] { return std::make_shared<LinuxRawIcmpProbe>(); };
    const QString target = QString::fromStdString(arguments.at("target").get<std::string>());
    Json result;
    {
        test::FeatureControllers features;
        const std::unique_ptr<AppController> owner = test::composeControllers(kit.services(), features);
        AppController &app = *owner;
        PathToolsController &tools = *features.pathTools;
        test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) == 1; });
        auto *panel = new EcnCheckPanel;
        const auto window = test::panelWindow(panel);
        bindScreen(window.get(), &tools, [&] {
            panel->setProps(ecnCheckPanelProps(&tools, app.persisted().compactLayout, {}, [target] { return target; }));
        })->follow(&app);
        test::settle();
        result["intro"] = test::shownText(panel, QStringLiteral("ecn-check-intro")).toStdString();
        result["run"] = pressAndWait(
            window.get(), panel, QStringLiteral("ecn-check-run"), [&] { return tools.isCheckingEcn(); },
            QStringLiteral("ecn-check-panel-bed"));
        for (const char *view : { "headline-text", "meta", "explanation", "classic" })
            result[view] = test::shownText(panel, QStringLiteral("ecn-check-") + QLatin1String(view)).toStdString();
        result["marks"] = tableOf(panel, QStringLiteral("ecn-check-marks"));
    }
    test::drainBackgroundWork();
    return result;
}

// Inside the client: the queue locator panel pressed once, loading the line from the target's server.
LAGWARDEN_BED_ROUTINE(queueLocatorPanel)
{
    test::BedControllerKit bed;
    test::ControllerKit &kit = bed.kit;
    test::RecordingTelemetry &telemetry = bed.telemetry;
    kit.measurementServerUrl = QString::fromStdString(arguments.at("baseUrl").get<std::string>());
    kit.commands->setUnscripted(test::FakeCommandResponse::unavailable());
    if (arguments.contains("publicTarget"))
        kit.ecnPath.publicTarget = QString::fromStdString(arguments.at("publicTarget").get<std::string>());
    const QString target = QString::fromStdString(arguments.at("target").get<std::string>());
    Json result;
    {
        test::FeatureControllers features;
        const std::unique_ptr<AppController> owner = test::composeControllers(kit.services(), features);
        AppController &app = *owner;
        PathToolsController &tools = *features.pathTools;
        test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) == 1; });
        auto *panel = new QueueLocatorPanel;
        const auto window = test::panelWindow(panel);
        bindScreen(window.get(), &tools, [&] {
            panel->setProps(queueLocatorPanelProps(&tools, app.persisted().compactLayout, [target] { return target; }));
        })->follow(&app);
        test::settle();
        result["run"] = pressAndWait(
            window.get(), panel, QStringLiteral("queue-locator-run"), [&] { return tools.isLocatingQueue(); },
            QStringLiteral("queue-locator-panel-bed"));
        for (const char *view : { "headline-text", "meta", "probed", "explanation" })
            result[view] = test::shownText(panel, QStringLiteral("queue-locator-") + QLatin1String(view)).toStdString();
        result["hops"] = tableOf(panel, QStringLiteral("queue-locator-hops"));
    }
    test::drainBackgroundWork();
    return result;
}

class PathToolPanelsOnTheBed : public test::BedTest { };

TEST_F(PathToolPanelsOnTheBed, RouterCheckPanelRunsTheCheckOnRealRouters)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
    const Json result
        = bed.runInside(bed.client(), "routerCheckPanel", { { "target", bed.targetAddress().toStdString() } }, 180s);
    SCOPED_TRACE(result.dump(2));
    const AppLocalizations strings = appStrings(nullptr);
    EXPECT_EQ(result.at("enabledBefore"), true);
    // The label counts up by rounds: 4 rounds, a quarter each.
    const Json &labels = result.at("labelsWhileChecking");
    EXPECT_GE(labels.size(), 2u);
    Json rounds = Json::array();
    for (const int percent : { 0, 25, 50, 75, 100 })
        rounds.push_back(strings.deskRouterRunning(percent).toStdString());
    auto next = rounds.begin();
    for (const Json &label : labels) {
        next = std::find(next, rounds.end(), label);
        EXPECT_NE(next, rounds.end()) << label;
    }
    EXPECT_EQ(result.at("enabledWhileChecking"), false);
    EXPECT_EQ(result.at("labelAfter"), strings.deskRouterRun().toStdString());
    // No UPnP or NAT-PMP on the bed's routers, and every router answered each of the 4 rounds in time: the
    // problem first, the calm line below it, and no table for a calm line.
    EXPECT_EQ(result.at("findings"), jsonOf({ strings.deskRouterNoUpnpHead(), strings.deskRouterStallNoneHead() }));
    EXPECT_EQ(result.at("bodies").at(1), strings.deskRouterStallNoneBody(4).toStdString());
    EXPECT_EQ(result.at("stallTable"), false);
}

// The stall check compares each router with the internet at the same moments; a target that never
// answers leaves nothing to compare with, and the panel says so instead of "No stalls on the line".
TEST_F(PathToolPanelsOnTheBed, RouterCheckPanelSaysStallsWentUncheckedBehindASilentEnd)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
    bed.setTargetAnswersEcho(false);
    const Json result
        = bed.runInside(bed.client(), "routerCheckPanel", { { "target", bed.targetAddress().toStdString() } }, 180s);
    SCOPED_TRACE(result.dump(2));
    const AppLocalizations strings = appStrings(nullptr);
    EXPECT_EQ(result.at("labelAfter"), strings.deskRouterRun().toStdString());
    const Json &findings = result.at("findings");
    EXPECT_EQ(
        std::find(findings.begin(), findings.end(), strings.deskRouterStallNoneHead().toStdString()), findings.end());
    const auto unchecked
        = std::find(findings.begin(), findings.end(), strings.deskRouterStallNoEndHead().toStdString());
    ASSERT_NE(unchecked, findings.end());
    EXPECT_EQ(result.at("bodies").at(std::size_t(unchecked - findings.begin())),
        strings.deskRouterStallNoEndBody(bed.targetAddress()).toStdString());
}

TEST_F(PathToolPanelsOnTheBed, EcnPanelFindsTheRouterThatClearsTheMark)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    // Router 2 clears the ECN field of everything it receives.
    const int router = bed.router(2);
    bed.run(router, "nft", { "add", "table", "ip", "bleach" });
    bed.run(router, "nft", { "add", "chain", "ip", "bleach", "in", "{ type filter hook prerouting priority -150; }" });
    bed.run(router, "nft", { "add", "rule", "ip", "bleach", "in", "ip", "ecn", "set", "not-ect" });
    const std::string target = bed.targetAddress().toStdString();
    const Json result = bed.runInside(bed.client(), "ecnCheckPanel", { { "target", target } }, 240s);
    SCOPED_TRACE(result.dump(2));
    const AppLocalizations strings = appStrings(nullptr);
    EXPECT_EQ(result.at("intro"), strings.deskEcnIntro().toStdString());
    const Json &run = result.at("run");
    EXPECT_EQ(run.at("enabledBefore"), true);
    EXPECT_EQ(run.at("labelWhileRunning"), strings.deskEcnRunning().toStdString());
    EXPECT_EQ(run.at("enabledWhileRunning"), false);
    EXPECT_EQ(run.at("enabledAfter"), true);
    EXPECT_EQ(result.at("headline-text"), strings.deskEcnLost(1).toStdString());
    EXPECT_EQ(result.at("meta"), target + " · ECT(1)");
    EXPECT_EQ(result.at("explanation"), strings.deskEcnLostBody(1, bed.routerAddress(1), 2).toStdString());
    EXPECT_EQ(result.at("classic"), strings.deskEcnClassicSame().toStdString());
    const Json &marks = result.at("marks");
    ASSERT_EQ(marks.size(), 4u);
    EXPECT_EQ(marks[0],
        Json::array({ strings.deskPathHop().toStdString(), strings.deskPathAddress().toStdString(),
            strings.deskEcnSentColumn("ECT(1)").toStdString(), strings.deskEcnSentColumn("ECT(0)").toStdString() }));
    EXPECT_EQ(marks[1], Json::array({ "1", bed.routerAddress(1).toStdString(), "ECT(1)", "ECT(0)" }));
    EXPECT_EQ(marks[2], Json::array({ "2", bed.routerAddress(2).toStdString(), "Not-ECT !", "Not-ECT !" }));
}

// Every router before a target that never answers keeps the mark: the routers after the last one seen
// may still clear it, so the panel gives no verdict and says why, and still lists what the routers showed.
TEST_F(PathToolPanelsOnTheBed, EcnPanelGivesNoVerdictWhenTheTargetNeverAnswers)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    bed.setTargetAnswersEcho(false);
    const std::string target = bed.targetAddress().toStdString();
    const Json result = bed.runInside(bed.client(), "ecnCheckPanel", { { "target", target } }, 240s);
    SCOPED_TRACE(result.dump(2));
    const AppLocalizations strings = appStrings(nullptr);
    EXPECT_EQ(result.at("run").at("enabledAfter"), true);
    EXPECT_EQ(result.at("headline-text"), strings.deskEcnNoEndHead(bed.targetAddress()).toStdString());
    EXPECT_EQ(result.at("explanation"), strings.deskEcnNoEndBody().toStdString());
    EXPECT_EQ(result.at("meta"), target + " · ECT(1)");
    EXPECT_EQ(result.at("classic"), "");
    const Json &marks = result.at("marks");
    ASSERT_EQ(marks.size(), 4u); // the header and the three routers
    EXPECT_EQ(marks[3], Json::array({ "3", bed.routerAddress(3).toStdString(), "ECT(1)" }));
}

TEST_F(PathToolPanelsOnTheBed, QueueLocatorPanelNamesTheRouterBehindTheQueue)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    const auto server = bed.startProcess(bed.target(), LAGWARDEN_MEASUREMENT_SERVER, { "--address", "0.0.0.0" });
    const QString baseUrl = QString("http://%1:%2").arg(bed.targetAddress()).arg(server->readLine().toInt());
    // A queue on the way back between routers 1 and 2: what a download fills.
    bed.shapeLink(1, test::LinkDirection::towardClient, { "8mbit", 3000, 200 });
    const std::string target = bed.targetAddress().toStdString();
    const Json result = bed.runInside(
        bed.client(), "queueLocatorPanel", { { "baseUrl", baseUrl.toStdString() }, { "target", target } }, 300s);
    SCOPED_TRACE(result.dump(2));
    const AppLocalizations strings = appStrings(nullptr);
    const Json &run = result.at("run");
    EXPECT_EQ(run.at("enabledBefore"), true);
    EXPECT_EQ(run.at("labelWhileRunning"), strings.deskQueueRunning().toStdString());
    EXPECT_EQ(run.at("enabledWhileRunning"), false);
    EXPECT_EQ(run.at("enabledAfter"), true);
    EXPECT_EQ(result.at("headline-text"), strings.deskQueueProviderHead(1).toStdString());
    EXPECT_EQ(result.at("meta").get<std::string>().rfind(
                  target + " · " + strings.deskQueueWhileDownloading().toStdString(), 0),
        0u);
    const Json &hops = result.at("hops");
    ASSERT_EQ(hops.size(), 5u); // the header, three routers and the target
    EXPECT_EQ(hops[1][1], bed.routerAddress(1).toStdString());
    // Router 1's answers do not wait in the queue; the target's do.
    EXPECT_EQ(hops[1][3].get<std::string>().find('!'), std::string::npos);
    EXPECT_NE(hops[4][3].get<std::string>().find('!'), std::string::npos);
}

// Typed a home address: the locator probes the public address in its place (the bed's target here, never
// the program's 1.1.1.1), and the panel says which and why. That target never answers an echo: whatever
// the routers before it showed, the panel gives no verdict about queues.
TEST_F(PathToolPanelsOnTheBed, QueueLocatorPanelSaysWhatItProbedAndGivesNoVerdictBehindASilentEnd)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    const auto server = bed.startProcess(bed.target(), LAGWARDEN_MEASUREMENT_SERVER, { "--address", "0.0.0.0" });
    const QString baseUrl = QString("http://%1:%2").arg(bed.targetAddress()).arg(server->readLine().toInt());
    bed.setTargetAnswersEcho(false);
    const std::string target = bed.targetAddress().toStdString();
    const Json result = bed.runInside(bed.client(), "queueLocatorPanel",
        { { "baseUrl", baseUrl.toStdString() }, { "target", " 192.168.1.10 " }, { "publicTarget", target } }, 300s);
    SCOPED_TRACE(result.dump(2));
    const AppLocalizations strings = appStrings(nullptr);
    EXPECT_EQ(result.at("run").at("enabledAfter"), true);
    EXPECT_EQ(result.at("probed"), strings.deskPathProbedHome("192.168.1.10", bed.targetAddress()).toStdString());
    EXPECT_EQ(result.at("meta").get<std::string>().rfind(target, 0), 0u);
    EXPECT_EQ(result.at("headline-text"), strings.deskQueueUnknownHead().toStdString());
    EXPECT_EQ(result.at("explanation"), strings.deskQueueNoEndBody(bed.targetAddress()).toStdString());
    // The three routers are listed; the target, which never answered the trace, is not.
    ASSERT_EQ(result.at("hops").size(), 4u);
    EXPECT_EQ(result.at("hops")[3][1], bed.routerAddress(3).toStdString());
}

} // namespace
} // namespace lagwarden
