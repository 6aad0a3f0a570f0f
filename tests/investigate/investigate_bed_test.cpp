#include <QApplication>
#include <QImage>
#include <QComboBox>
#include <QLineEdit>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include "core/clock.h"
#include "services/platform/desktop_command_runner.h"
#include "services/path/path_monitor_service.h"
#include "services/account/remote_window_upload_service.h"
#include "state/app_controller.h"
#include "state/device_care_controller.h"
#include "state/monitoring_controller.h"
#include "state/path_tools_controller.h"
#include "support/bed_controller_kit.h"
#include "support/controller_kit.h"
#include "support/fake_command_runner.h"
#include "support/identity_fakes.h"
#include "support/network_test_bed.h"
#include "support/recording_telemetry.h"
#include "support/screen_test_kit.h"
#include "support/service_stand_in.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/design_system/app_theme.h"
#include "ui/design_system/redesign/action_button.h"
#include "ui/design_system/redesign/primary_action.h"
#include "ui/design_system/redesign/tool_card.h"
#include "ui/design_system/redesign/tool_status_line.h"
#include "ui/design_system/text_view.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/device_care/raroz_uzad_full_check.h"
#include "ui/desktop/path/investigate_surface.h"
#include "ui/desktop/path/path_trace_card.h"

// The investigate section over the real controller while its path monitor watches the bed's target
// through real routers with the native hop probe; screenshots during and after the run.
namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::NetworkTestBed;

QString textIn(QWidget *root, const char *parent, const char *child)
{
    QWidget *holder = test::findByKey(root, QString::fromLatin1(parent));
    auto *text = holder ? holder->findChild<TextView *>(QString::fromLatin1(child)) : nullptr;
    return text ? text->text() : QStringLiteral("<missing>");
}

Json stateOf(QWidget *screen)
{
    Json state;
    state["sentence"] = textIn(screen, "investigate-status", "text").toStdString();
    state["busy"] = test::isShownIn(screen, QStringLiteral("investigate-status"))
            && test::findByKey(screen, QStringLiteral("investigate-status"))
                   ->findChild<TextView *>(QStringLiteral("busy"))
                   ->isVisibleTo(screen)
        ? textIn(screen, "investigate-status", "busy").toStdString()
        : std::string();
    state["stop"] = test::isShownIn(screen, QStringLiteral("investigate-stop"));
    state["copy"] = test::isShownIn(screen, QStringLiteral("investigate-copy-support"));
    state["marks"] = test::isShownIn(screen, QStringLiteral("investigate-marks"));
    state["fieldsEnabled"] = test::findByKey(screen, QStringLiteral("investigate-target-custom"))->isEnabled()
        && test::findByKey(screen, QStringLiteral("investigate-target-suggestions"))->isEnabled();
    auto *card = test::findByKey<ToolCard>(screen, QStringLiteral("investigate-path-card"));
    state["cardState"] = int(card->state());
    state["chartShown"] = test::isShownIn(screen, QStringLiteral("investigate-path-chart"));
    state["meta"] = test::isShownIn(screen, QStringLiteral("investigate-path-meta"))
        ? test::findByKey<TextView>(screen, QStringLiteral("investigate-path-meta"))->text().toStdString()
        : std::string();
    Json rows = Json::array();
    for (int i = 0;; ++i) {
        QWidget *row = test::findByKey(screen, QStringLiteral("path-hop-%1").arg(i));
        if (!row || !row->isVisibleTo(screen))
            break;
        rows.push_back({ row->findChild<TextView *>(QStringLiteral("address"))->text().toStdString(),
            row->findChild<TextView *>(QStringLiteral("median"))->text().toStdString() });
    }
    state["rows"] = rows;
    return state;
}

LAGWARDEN_BED_ROUTINE(investigateWhileMonitoring)
{
    applyAppTheme(*qApp, AppTheme::build());
    test::BedControllerKit bed;
    test::ControllerKit &kit = bed.kit;
    test::RecordingTelemetry &telemetry = bed.telemetry;
    // The end-to-end probes by the system ping are not run: the native probe times the hops.
    kit.commands->setUnscripted(test::FakeCommandResponse::unavailable());
    // The account's remote window on the service stand-in, on the client's own loopback.
    test::ServiceStandIn stand;
    RemoteWindowUploadService remoteWindow(std::make_shared<QNetworkAccessManager>(), stand.baseUrl(),
        std::make_shared<test::FixedIdentityStore>(), test::ServiceStandIn::appKey(), bed.clock);
    kit.remoteWindow = &remoteWindow;
    const QString target = QString::fromStdString(arguments.at("target").get<std::string>());
    Json result;
    {
        test::FeatureControllers features;
        const std::unique_ptr<AppController> controller = test::composeControllers(kit.services(), features);
        AppController &app = *controller;
        MonitoringController &monitoring = *features.monitoring;
        PathToolsController &tools = *features.pathTools;
        test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) == 1; });
        auto screen = std::make_unique<InvestigateSurface>(
            &app, &monitoring, &tools, features.account.get(), [](const DesktopTarget &) {});
        test::showAt(screen.get(), QSize(1300, 1500));
        result["before"] = stateOf(screen.get());

        // As a user would: the target typed with blanks around it, then "Trace path".
        auto *custom = test::findByKey<QLineEdit>(screen.get(), QStringLiteral("investigate-target-custom"));
        custom->setFocus();
        test::type(custom, QStringLiteral(" ") + target + QStringLiteral(" "));
        test::click(test::findByKey<ToolStatusLine>(screen.get(), QStringLiteral("investigate-status"))->button());
        test::spinUntil([&] { return tools.pathMonitor().isMonitoring(); }, 60s);
        test::waitFor(QCoro::sleepFor(4500ms));
        test::settle();
        result["during"] = stateOf(screen.get());
        result["reportedAt"] = remoteWindow.lastUploadAt()
            ? formatClock(remoteWindow.lastUploadAt()->toDateTimeLocal()).toStdString()
            : std::string();
        test::grabPng(screen.get(), QStringLiteral("investigate-during"));

        result["monitored"] = tools.activePathRun() ? tools.activePathRun()->target.toStdString() : std::string();
        // "It lagged just now": the moment is marked on the run, and the chart draws it in the symptom yellow.
        test::click(
            test::findByKey<SecondaryAction>(screen.get(), QStringLiteral("investigate-mark-symptom"))->button());
        test::spinUntil([&] { return monitoring.symptomMarker().has_value(); });
        test::waitFor(QCoro::sleepFor(1500ms)); // a round or two after the mark, so it lies inside the window
        test::settle();
        result["symptomMarks"] = 0;
        if (tools.activePathRun())
            for (const PathAnnotation &mark : tools.activePathRun()->annotations)
                if (mark.kind == QLatin1String("symptom") && monitoring.symptomMarker()
                    && mark.at == monitoring.symptomMarker()->at)
                    result["symptomMarks"] = result["symptomMarks"].get<int>() + 1;
        const QImage chart = test::findByKey(screen.get(), QStringLiteral("investigate-path-chart"))->grab().toImage();
        int yellow = 0;
        for (int y = 0; y < chart.height(); ++y)
            for (int x = 0; x < chart.width(); ++x)
                yellow += chart.pixelColor(x, y).rgb() == QColor(0xFACC15).rgb();
        result["symptomPixels"] = yellow;
        result["legend"] = test::isShownIn(screen.get(), QStringLiteral("investigate-path-legend"))
            ? test::findByKey(screen.get(), QStringLiteral("investigate-path-legend"))
                  ->findChildren<TextView *>()
                  .first()
                  ->text()
                  .toStdString()
            : std::string();
        test::grabPng(screen.get(), QStringLiteral("investigate-marked"));
        test::click(test::findByKey<SecondaryAction>(screen.get(), QStringLiteral("investigate-stop"))->button());
        test::spinUntil([&] { return !tools.pathMonitor().isMonitoring() && !tools.activePathRun(); }, 30s);
        test::waitFor(QCoro::sleepFor(3s)); // the round in flight at the stop ends within the probes' limits
        test::settle();
        result["after"] = stateOf(screen.get());
        result["history"] = tools.pathRunHistory().size();
        test::grabPng(screen.get(), QStringLiteral("investigate-after"));
        // The stopped run's upload is sent at once; the last one that reached the account carries the mark.
        test::spinUntil([&] {
            const std::vector<Json> bodies = stand.bodiesTo(test::ServiceStandIn::pathRunPath);
            return !bodies.empty() && bodies.back().value("run", Json::object()).value("endedAt", Json()).is_string();
        });
        const std::vector<Json> uploads = stand.bodiesTo(test::ServiceStandIn::pathRunPath);
        result["uploadedMarks"]
            = uploads.empty() ? Json() : uploads.back().value("run", Json::object()).value("annotations", Json());
    }
    test::drainBackgroundWork();
    return result;
}

// Inside the client: the check-up and the diagnostics with the system's own tools, aimed at a target and a
// resolver that never answer; the full-check card follows the check-up's steps.
LAGWARDEN_BED_ROUTINE(checkUpWithoutAnswers)
{
    applyAppTheme(*qApp, AppTheme::build());
    test::BedControllerKit bed;
    test::ControllerKit &kit = bed.kit;
    kit.systemCommands = std::make_shared<const ProcessDesktopCommandRunner>();
    const QString target = QString::fromStdString(arguments.at("target").get<std::string>());
    kit.networkDiagnostics.target = target;
    kit.networkDiagnostics.publicResolvers = { { QStringLiteral("Cloudflare"), target } };
    kit.networkDiagnostics.dnsTestNames = { QStringLiteral("example.com") };
    Json result;
    {
        test::FeatureControllers features;
        const std::unique_ptr<AppController> controller = test::composeControllers(kit.services(), features);
        AppController &app = *controller;
        DeviceCareController &care = *features.deviceCare;
        PathToolsController &tools = *features.pathTools;
        test::spinUntil([&] { return bed.telemetry.eventCount(QLatin1String("app.initialized")) == 1; });
        RarozUzadFullCheck card;
        test::showAt(&card, QSize(1300, 900));
        // The diagnostic steps at every notification while the check-up runs: "d" done, "r" running, "p"
        // pending.
        QStringList steps;
        const auto onChange = [&] {
            card.refresh(app, care, nullptr);
            if (!care.isRunningRarozUzad())
                return;
            QString states;
            for (int i = 3; i < 7; ++i) {
                const FullCheckStep step = card.progressSteps()->rows()[i]->step();
                states += step == FullCheckStep::done ? u'd' : step == FullCheckStep::running ? u'r' : u'p';
            }
            if (steps.isEmpty() || steps.last() != states)
                steps.append(states);
        };
        QObject::connect(&app, &AppController::changed, &card, onChange);
        QObject::connect(&care, &DeviceCareController::changed, &card, onChange);
        test::waitFor(care.runRarozUzad(), 120s);
        test::settle();
        result["steps"] = steps.join(u' ').toStdString();
        result["scan"] = care.lastRarozUzadScan() ? care.lastRarozUzadScan()->toJson() : Json();
        result["headline"]
            = test::findByKey<TextView>(&card, QStringLiteral("home-full-check-headline"))->text().toStdString();
        test::grabPng(&card, QStringLiteral("full-check-unreachable"));

        test::waitFor(tools.runDiagnostics(), 120s);
        result["diagnostics"] = tools.diagnostics() ? tools.diagnostics()->toJson() : Json();
        result["copied"] = tools.diagnostics()
            ? supportCopyText(appStrings(nullptr), *tools.diagnostics()).toStdString()
            : std::string();
    }
    test::drainBackgroundWork();
    return result;
}

// The target and the resolver never answer (the last router knows no way to them): the route trace is a
// failure, not "1 hops", the check-up finds the internet unreachable and DNS failing instead of "nothing
// that needs your attention", and its steps end one by one.
TEST(InvestigateOnTheBed, ATargetThatNeverAnswersIsAFindingNotAPass)
{
    if (const auto reason = NetworkTestBed::unavailableReason())
        GTEST_SKIP() << reason->toStdString();
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
    const QString target = bed.unroutableAddress();
    const Json result = bed.runInside(
        bed.client(), QStringLiteral("checkUpWithoutAnswers"), { { "target", target.toStdString() } }, 300s);
    SCOPED_TRACE(result.dump(1));

    const Json &scan = result.at("scan");
    ASSERT_TRUE(scan.is_object());
    const std::string unreached = "The route trace never reached " + target.toStdString() + ": it did not answer.";
    std::map<std::string, std::pair<std::string, std::string>> checks;
    for (const Json &check : scan.at("checks"))
        checks[check.at("id").get<std::string>()] = { check.at("status"), check.at("message") };
    EXPECT_EQ(checks["traceroute"], std::make_pair(std::string("failed"), unreached));
    EXPECT_EQ(checks["dns"].first, "failed");
    EXPECT_EQ(checks["mtu"].first, "failed");
    EXPECT_TRUE(scan.at("diagnostics").at("hopCount").is_null());
    std::vector<std::string> findings;
    for (const Json &finding : scan.at("findings"))
        findings.push_back(finding.at("id"));
    EXPECT_EQ(findings, (std::vector<std::string> { "internet-unreachable", "dns-failed" }));
    EXPECT_NE(result.at("headline"), "Nothing came back from this scan that needs your attention.");
    // The steps: all four running from the start, then done one after another until all are.
    const std::string steps = result.at("steps");
    EXPECT_EQ(steps.substr(0, 4), "rrrr");
    EXPECT_EQ(steps.substr(steps.size() - 4), "dddd");
    EXPECT_GE(std::count(steps.begin(), steps.end(), ' '), 2) << "the checks did not end one by one";

    // The diagnostics on their own: the same verdict, and no hop count for the target.
    const Json &diagnostics = result.at("diagnostics");
    ASSERT_TRUE(diagnostics.is_object());
    EXPECT_TRUE(diagnostics.at("hopCount").is_null());
    EXPECT_EQ(diagnostics.at("checks").at(1).at("message"), unreached);
    EXPECT_EQ(result.at("copied").get<std::string>().find("Hop count"), std::string::npos);
}

TEST(InvestigateOnTheBed, TheSectionFollowsAMonitorRunFromStartToStop)
{
    if (const auto reason = NetworkTestBed::unavailableReason())
        GTEST_SKIP() << reason->toStdString();
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    const Json result = bed.runInside(bed.client(), QStringLiteral("investigateWhileMonitoring"),
        { { "target", bed.targetAddress().toStdString() } }, 180s);
    SCOPED_TRACE(result.dump());

    EXPECT_EQ(result["before"]["busy"], "");
    EXPECT_FALSE(result["before"]["stop"].get<bool>());
    EXPECT_TRUE(result["before"]["fieldsEnabled"].get<bool>());

    EXPECT_EQ(result["monitored"], bed.targetAddress().toStdString()); // without the blanks
    const Json &during = result["during"];
    const std::string running = "Monitoring " + bed.targetAddress().toStdString() + " for ";
    EXPECT_EQ(during["busy"].get<std::string>().substr(0, running.size()), running);
    EXPECT_TRUE(during["stop"].get<bool>());
    EXPECT_FALSE(during["copy"].get<bool>());
    EXPECT_TRUE(during["marks"].get<bool>());
    EXPECT_FALSE(during["fieldsEnabled"].get<bool>());
    EXPECT_EQ(during["cardState"], int(ToolCardState::running));
    EXPECT_TRUE(during["chartShown"].get<bool>());
    // Every router and the target answer: four rows with a median each.
    ASSERT_EQ(during["rows"].size(), 4u);
    for (int router = 1; router <= 3; ++router)
        EXPECT_EQ(during["rows"][router - 1][0], bed.routerAddress(router).toStdString());
    EXPECT_EQ(during["rows"][3][0], bed.targetAddress().toStdString());
    for (const Json &row : during["rows"])
        EXPECT_NE(row[1], "—");
    EXPECT_EQ(during["sentence"], "No hop stands out.");
    // The first rounds of the run went to the account at once; the meta line says when.
    ASSERT_NE(result["reportedAt"], "");
    EXPECT_EQ(during["meta"],
        "Per-hop timing from TTL-limited probes · Reported to your account " + result["reportedAt"].get<std::string>());

    const Json &after = result["after"];
    EXPECT_EQ(after["busy"], "");
    EXPECT_FALSE(after["stop"].get<bool>());
    EXPECT_FALSE(after["marks"].get<bool>());
    EXPECT_TRUE(after["fieldsEnabled"].get<bool>());
    // The stopped run left the monitor and is listed below.
    EXPECT_NE(after["cardState"], int(ToolCardState::running));
    EXPECT_EQ(result["history"], 1);

    // The mark: on the run once, drawn on the chart (a 2-px line over the plot's height, about 190 px), named
    // in the legend, and sent with the stopped run.
    EXPECT_EQ(result["symptomMarks"], 1);
    EXPECT_GE(result["symptomPixels"].get<int>(), 150);
    EXPECT_EQ(result["legend"], "Symptom");
    ASSERT_TRUE(result["uploadedMarks"].is_array());
    ASSERT_EQ(result["uploadedMarks"].size(), 1u);
    EXPECT_EQ(result["uploadedMarks"][0]["kind"], "symptom");
    EXPECT_TRUE(result["uploadedMarks"][0]["until"].is_null());
}

} // namespace
} // namespace lagwarden
