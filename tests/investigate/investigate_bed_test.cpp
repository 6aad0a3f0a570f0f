#include <algorithm>
#include <deque>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include "core/async.h"
#include "core/clock.h"
#include "models/investigate/path_finding.h"
#include "services/account/remote_window_upload_service.h"
#include "services/investigate/path_monitor_service.h"
#include "services/platform/desktop_command_runner.h"
#include "services/probes/native/icmp_hop_probe.h"
#include "state/app_controller.h"
#include "state/investigate/path_tools_controller.h"
#include "state/this_pc/device_care_controller.h"
#include "state/watch/monitoring_controller.h"
#include "support/bed_controller_kit.h"
#include "support/controller_kit.h"
#include "support/fake_command_runner.h"
#include "support/identity_fakes.h"
#include "support/network_test_bed.h"
#include "support/recording_telemetry.h"
#include "support/screen_test_kit.h"
#include "support/service_stand_in.h"
#include "support/short_connection_test.h"
#include "support/temp_app_directories.h"
#include "support/udp_flood.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/panels/tool_card.h"
#include "ui/design_system/panels/what_to_do_callout.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/text/tool_status_line.h"
#include "ui/design_system/theme/app_theme.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/investigate/investigate_surface.h"
#include "ui/desktop/investigate/path_trace_card.h"
#include "ui/desktop/this_pc/raroz_uzad_full_check.h"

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
            &app.connectionTest(), features.preferences.get(), &monitoring, &tools, features.account.get(),
            [](const DesktopTarget &) {}, QString());
        test::showAt(screen.get(), QSize(1300, 1500));
        result["before"] = stateOf(screen.get());

        // As a user would: the target typed with blanks around it, then "Trace path".
        auto *custom = test::findByKey<QLineEdit>(screen.get(), QStringLiteral("investigate-target-custom"));
        custom->setFocus();
        test::type(custom, QStringLiteral(" ") + target + QStringLiteral(" "));
        test::click(test::findByKey<ToolStatusLine>(screen.get(), QStringLiteral("investigate-status"))->button());
        test::spinUntil([&] { return tools.pathMonitor().isMonitoring(); }, 60s);
        // Every hop of the route has a median on the screen, and the first rounds went to the account.
        test::spinUntil(
            [&] {
                const Json shown = stateOf(screen.get());
                return shown["rows"].size() == 4
                    && std::none_of(
                        shown["rows"].begin(), shown["rows"].end(), [](const Json &row) { return row[1] == "—"; })
                    && remoteWindow.lastUploadAt().has_value();
            },
            60s);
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
        // Two rounds after the mark, so that it lies inside the chart's window.
        test::spinUntil(
            [&] {
                const std::shared_ptr<const PathRun> run = tools.activePathRun();
                if (!run || run->hops.empty() || !monitoring.symptomMarker())
                    return false;
                const std::deque<HopSample> &samples = run->hops.back().samples;
                return std::count_if(samples.begin(), samples.end(), [&](const HopSample &sample) {
                    return monitoring.symptomMarker()->at < sample.at;
                }) >= 2;
            },
            30s);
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
        // The round in flight at the stop ends within the probes' limits, and the section follows the stop.
        EXPECT_TRUE(test::spinUntil(
            [] { return IcmpHopProbe::probesInFlight() == 0 && PathMonitorService::workInFlight() == 0; }, 30s));
        test::spinUntil([&] { return !stateOf(screen.get())["stop"].get<bool>(); }, 30s);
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
        // An upload still on its way (of a round that ended after the stop) holds its reply until it ends.
        EXPECT_TRUE(test::spinUntil([] { return RemoteWindowUploadService::uploadsInFlight() == 0; }, 30s));
    }
    test::drainBackgroundWork();
    return result;
}

// Inside the client: the section over the controller while the monitor watches the target through phases
// of `arguments.phases` (each a name, its seconds, whether the client floods the target with UDP at 8 Mbit/s
// meanwhile and whether a connection test runs at its start), with the verdict's window at `windowMs`. Every
// half second it notes what the screen says and what the verdict is; it says when each flood ran.
WhatToDoCallout *verdictCallout(QWidget *screen)
{
    QWidget *card = test::findByKey(screen, QStringLiteral("investigate-path-card"));
    return card ? card->findChild<WhatToDoCallout *>() : nullptr;
}

LAGWARDEN_BED_ROUTINE(investigateThroughPhases)
{
    applyAppTheme(*qApp, AppTheme::build());
    test::BedControllerKit bed;
    test::ControllerKit &kit = bed.kit;
    kit.commands->setUnscripted(test::FakeCommandResponse::unavailable());
    kit.pathFinding.recentWindow = std::chrono::milliseconds(arguments.at("windowMs").get<qint64>());
    kit.pathMonitor.sweepMaxTtl = arguments.value("sweepMaxTtl", 30);
    kit.pathMonitor.hopProbeTimeout = std::chrono::milliseconds(arguments.value("hopTimeoutMs", 1500));
    if (arguments.contains("baseUrl")) {
        kit.measurementServerUrl = QString::fromStdString(arguments.at("baseUrl").get<std::string>());
        kit.connectionTestTimings = test::shortConnectionTestTimings();
        // Long enough for a dozen rounds of the monitor, most of them while the download fills the queue.
        kit.adjustTestConfig = [](ConnectionTestConfig config) {
            config = test::withShortPhases(std::move(config));
            config.downloadDuration = 8s;
            config.uploadDuration = 2s;
            config.combinedDuration = 3s;
            return config;
        };
    }
    const QString target = QString::fromStdString(arguments.at("target").get<std::string>());
    Json result;
    {
        test::FeatureControllers features;
        const std::unique_ptr<AppController> controller = test::composeControllers(kit.services(), features);
        AppController &app = *controller;
        PathToolsController &tools = *features.pathTools;
        test::spinUntil([&] { return bed.telemetry.eventCount(QLatin1String("app.initialized")) == 1; });
        auto screen = std::make_unique<InvestigateSurface>(
            &app.connectionTest(), features.preferences.get(), features.monitoring.get(), &tools,
            features.account.get(), [](const DesktopTarget &) {}, QString());
        test::showAt(screen.get(), QSize(1300, 1500));

        // On a thread of its own: the half-second notes below keep this thread busy for a while each.
        test::UdpFlood flood(target, 8'000'000);
        Json timeline = Json::array();
        Json floods = Json::array();
        QString phase = QStringLiteral("trace");
        const auto note = [&] {
            test::settle();
            const std::shared_ptr<const PathRun> run = tools.activePathRun();
            Json entry { { "phase", phase.toStdString() }, { "at", bed.clock.now().millisecondsSinceEpoch() },
                { "sentence", textIn(screen.get(), "investigate-status", "text").toStdString() },
                { "busy", stateOf(screen.get())["busy"] },
                { "callout",
                    verdictCallout(screen.get()) && verdictCallout(screen.get())->isVisibleTo(screen.get()) } };
            if (run) {
                const PathVerdict &verdict = tools.pathReading(run)->verdict;
                entry["kind"] = int(verdict.kind);
                entry["riseTtl"] = verdict.finding ? Json(verdict.finding->riseTtl) : Json();
                entry["propagates"]
                    = verdict.finding && verdict.finding->propagates ? Json(*verdict.finding->propagates) : Json();
                entry["since"] = verdict.since ? Json(verdict.since->millisecondsSinceEpoch()) : Json();
                entry["until"] = verdict.until ? Json(verdict.until->millisecondsSinceEpoch()) : Json();
                entry["lossFrom"] = verdict.lossOnPath ? Json(verdict.lossOnPath->fromTtl) : Json();
                entry["middleHopLoss"] = verdict.middleHopLoss;
                entry["lastAnswering"] = verdict.lastAnsweringTtl ? Json(*verdict.lastAnsweringTtl) : Json();
                WhatToDoCallout *callout = verdictCallout(screen.get());
                auto *body = callout ? callout->findChild<TextView *>(QStringLiteral("message")) : nullptr;
                entry["body"] = body ? body->text().toStdString() : std::string();
                // What the bed did: each hop's newest round trip.
                Json hops = Json::array();
                for (const HopSeries &series : run->hops)
                    hops.push_back(
                        series.samples.empty() || !series.samples.back().ms ? Json() : Json(*series.samples.back().ms));
                entry["hopMs"] = hops;
                // What the hop table says: each row's median, as shown.
                Json medians = Json::array();
                for (int row = 0;; ++row) {
                    QWidget *box = test::findByKey(screen.get(), QStringLiteral("path-hop-%1").arg(row));
                    if (!box || !box->isVisibleTo(screen.get()))
                        break;
                    medians.push_back(box->findChild<TextView *>(QStringLiteral("median"))->text().toStdString());
                }
                entry["tableMedians"] = medians;
            }
            timeline.push_back(entry);
        };

        detach(tools.startPathMonitor(target), QStringLiteral("path monitor start"));
        // The trace, noted as it goes.
        test::spinUntil(
            [&] {
                note();
                return tools.pathMonitor().isMonitoring();
            },
            120s);
        for (const Json &step : arguments.at("phases")) {
            phase = QString::fromStdString(step.at("name").get<std::string>());
            const bool flooding = step.value("flood", false);
            Json span { { "phase", phase.toStdString() } };
            if (flooding) {
                span["from"] = bed.clock.now().millisecondsSinceEpoch();
                flood.start();
            }
            if (step.value("load", false))
                detach(app.connectionTest().runConnectionTest(), QStringLiteral("load test"));
            const Instant end = bed.clock.now().addMilliseconds(qint64(step.at("seconds").get<double>() * 1000));
            while (bed.clock.now() < end) {
                test::spinFor(500ms);
                note();
            }
            if (flooding) {
                flood.stop();
                span["to"] = bed.clock.now().millisecondsSinceEpoch();
                floods.push_back(span);
            }
            test::spinUntil([&] { return !app.connectionTest().isTesting(); }, 120s);
        }
        result["timeline"] = timeline;
        result["floods"] = floods;
        result["window"] = arguments.at("windowMs");
        test::grabPng(screen.get(),
            QStringLiteral("investigate-bed-%1")
                .arg(QString::fromStdString(arguments.value("name", std::string("run")))));
        test::waitFor(tools.stopPathMonitor(), 60s);
        test::waitFor(QCoro::sleepFor(3s));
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
            card.refresh(app.connectionTest(), care, app.measurements().waitingFor(LoadedMeasurement::checkUp),
                tools.diagnosticChecksDone(), false, nullptr);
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
        // What Home's card follows: the test, the measurements' turns, the diagnostic checks and the check-up.
        QObject::connect(&app.connectionTest(), &ConnectionTestController::changed, &card, onChange);
        QObject::connect(&app.measurements(), &MeasurementCoordinator::changed, &card, onChange);
        QObject::connect(&tools, &PathToolsController::diagnosticCheckEnded, &card, onChange);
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
using InvestigateBed = test::BedTest;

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

// The entries of a timeline in `phase` from `after` ms after its start on.
std::vector<Json> entriesOf(const Json &result, const std::string &phase, qint64 after = 0)
{
    std::vector<Json> entries;
    std::optional<qint64> start;
    for (const Json &entry : result.at("timeline")) {
        if (entry.at("phase") != phase)
            continue;
        if (!start)
            start = entry.at("at").get<qint64>();
        if (entry.at("at").get<qint64>() - *start >= after)
            entries.push_back(entry);
    }
    return entries;
}

QString clockAt(qint64 milliseconds)
{
    return formatClock(Instant::fromMilliseconds(milliseconds).toDateTimeLocal());
}

// The milliseconds of a table cell ("0.04 ms", "< 0.01 ms", "1,204 ms"); none for "—".
std::optional<double> cellMs(const Json &cell)
{
    QString text = QString::fromStdString(cell.get<std::string>());
    text.remove(QStringLiteral(" ms")).remove(QStringLiteral("< ")).remove(QLatin1Char(','));
    bool ok = false;
    const double ms = text.toDouble(&ok);
    return ok ? std::optional(ms) : std::nullopt;
}

// The tbf between routers 2 and 3 drains at 4 Mbit/s and holds up to 600 ms; the client fills it for 40 s
// between quiet stretches (the verdict's window scaled to 12 s). The section names the rise at hop 3 while
// the queue is full, from when it began, and says it ended once it did, judged against when the flood ran;
// the hop table beside the verdict shows hop 3 at the queue's delay while it lasts and back after it.
TEST_F(InvestigateBed, AFaultAtHop3IsNamedWhileItLastsAndSaidToBeOverAfterwards)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    bed.shapeLink(2, test::LinkDirection::towardTarget, { "4mbit", 3000, 600 });
    const Json phases = Json::array({ { { "name", "quiet" }, { "seconds", 30 } },
        { { "name", "fault" }, { "seconds", 40 }, { "flood", true } }, { { "name", "after" }, { "seconds", 30 } } });
    const Json result = bed.runInside(bed.client(), QStringLiteral("investigateThroughPhases"),
        { { "target", bed.targetAddress().toStdString() }, { "windowMs", 12000 }, { "phases", phases },
            { "name", "fault" } },
        300s);
    SCOPED_TRACE(result.at("timeline").dump());
    const AppLocalizations strings = appStrings(nullptr);
    ASSERT_EQ(result.at("floods").size(), 1u);
    const qint64 from = result.at("floods")[0].at("from");
    const qint64 to = result.at("floods")[0].at("to");

    // What the bed did: hop 3 and the target waited in the queue, hop 2 did not.
    std::vector<double> quiet3, full3, full2;
    for (const Json &entry : entriesOf(result, "quiet"))
        if (entry.at("hopMs")[2].is_number())
            quiet3.push_back(entry.at("hopMs")[2]);
    for (const Json &entry : entriesOf(result, "fault", 6000)) {
        if (entry.at("hopMs")[2].is_number())
            full3.push_back(entry.at("hopMs")[2]);
        if (entry.at("hopMs")[1].is_number())
            full2.push_back(entry.at("hopMs")[1]);
    }
    ASSERT_FALSE(quiet3.empty());
    ASSERT_FALSE(full3.empty());
    std::sort(quiet3.begin(), quiet3.end());
    std::sort(full3.begin(), full3.end());
    std::sort(full2.begin(), full2.end());
    ASSERT_GT(full3[full3.size() / 2], quiet3[quiet3.size() / 2] + 20) << "the queue was not filled";

    // Quiet: nothing stands out.
    for (const Json &entry : entriesOf(result, "quiet", 14000))
        EXPECT_EQ(entry.at("sentence"), strings.deskPathNoRise().toStdString()) << entry.dump();
    // A window into the flood, and to its end: the rise at hop 3, from when the flood began.
    const std::vector<Json> during = entriesOf(result, "fault", 12000);
    ASSERT_FALSE(during.empty());
    for (const Json &entry : during) {
        SCOPED_TRACE(entry.dump());
        ASSERT_EQ(entry.at("kind"), int(PathVerdictKind::riseNow));
        EXPECT_EQ(entry.at("riseTtl"), 3);
        EXPECT_EQ(entry.at("propagates"), true);
        const qint64 since = entry.at("since");
        EXPECT_GE(since, from - 1000);
        EXPECT_LE(since, from + 4000);
        EXPECT_EQ(entry.at("sentence"), strings.deskPathRoseAt(3, clockAt(since)).toStdString());
        // The table beside it: hop 3's median is where the queue held it, not the quiet hop of before.
        const std::optional<double> median3 = cellMs(entry.at("tableMedians").at(2));
        ASSERT_TRUE(median3);
        EXPECT_GT(*median3, quiet3[quiet3.size() / 2] + 20);
        EXPECT_GT(*median3, full3[full3.size() / 2] / 2);
        EXPECT_LT(*cellMs(entry.at("tableMedians").at(1)), quiet3[quiet3.size() / 2] + 20);
    }
    // A window after it: said to be over, until about when the flood stopped.
    const std::vector<Json> after = entriesOf(result, "after", 12000);
    ASSERT_FALSE(after.empty());
    for (const Json &entry : after) {
        SCOPED_TRACE(entry.dump());
        ASSERT_EQ(entry.at("kind"), int(PathVerdictKind::riseEnded));
        EXPECT_EQ(entry.at("riseTtl"), 3);
        const qint64 until = entry.at("until");
        EXPECT_GE(until, to - 4000);
        EXPECT_LE(until, to + 3000);
        EXPECT_EQ(entry.at("sentence"),
            strings.deskPathRoseBetween(3, clockAt(entry.at("since")), clockAt(until)).toStdString());
        // And the table is back where it was.
        const std::optional<double> median3 = cellMs(entry.at("tableMedians").at(2));
        ASSERT_TRUE(median3);
        EXPECT_LT(*median3, quiet3[quiet3.size() / 2] + 20);
    }
}

// Router 2 drops one in two of the packets it forwards toward the target: from hop 3 on half the probes
// are lost on the path (judged over 30 s, where even chance would hardly leave the loss unseen or the
// target silent for a whole half window), which is said so; a router that answers probes last (router 2 rate-limits its
// time-exceeded answers) keeps the sentence about deprioritized replies. (A shallow queue filled by a flood drops the
// flood's large datagrams far more often than the small probes, so its loss at the target comes and goes
// from one window to the next: no ground to judge the verdict on.)
TEST_F(InvestigateBed, LossThatReachesTheTargetIsLossOnThePath)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    bed.setHopBehaviour(2, test::HopBehaviour::losesHalfTowardTarget);
    const Json phases = Json::array({ { { "name", "lossy" }, { "seconds", 40 } } });
    const Json lossy = bed.runInside(bed.client(), QStringLiteral("investigateThroughPhases"),
        { { "target", bed.targetAddress().toStdString() }, { "windowMs", 30000 }, { "phases", phases },
            { "name", "loss-on-path" } },
        300s);
    const AppLocalizations strings = appStrings(nullptr);
    {
        SCOPED_TRACE(lossy.at("timeline").dump());
        const Json last = entriesOf(lossy, "lossy").back();
        // Hops 1 and 2 answer from before the drop; hop 3 and the target answer across it.
        ASSERT_TRUE(last.at("lossFrom").is_number_integer()) << last.dump();
        EXPECT_EQ(last.at("lossFrom").get<int>(), 3);
        EXPECT_FALSE(last.at("middleHopLoss").get<bool>());
        EXPECT_NE(last.at("body").get<std::string>().find("loss on your path"), std::string::npos);
        EXPECT_EQ(last.at("body").get<std::string>().find("deprioritizing ICMP"), std::string::npos);
    }

    bed.setHopBehaviour(2, test::HopBehaviour::answers);
    // At most one time-exceeded answer to the client every two seconds from router 2.
    bed.setSysctl(bed.router(2), QStringLiteral("ipv4/icmp_ratelimit"), QStringLiteral("2000"));
    const Json quiet = Json::array({ { { "name", "limited" }, { "seconds", 25 } } });
    const Json limited = bed.runInside(bed.client(), QStringLiteral("investigateThroughPhases"),
        { { "target", bed.targetAddress().toStdString() }, { "windowMs", 12000 }, { "phases", quiet },
            { "name", "middle-hop-loss" } },
        300s);
    SCOPED_TRACE(limited.at("timeline").dump());
    const Json last = entriesOf(limited, "limited").back();
    EXPECT_TRUE(last.at("lossFrom").is_null());
    EXPECT_TRUE(last.at("middleHopLoss").get<bool>());
    EXPECT_EQ(last.at("sentence"), strings.deskPathNoRise().toStdString());
    EXPECT_EQ(last.at("body"), strings.deskPathIntermediateLossNote().toStdString());
}

// Behind router 1 nothing answers (router 2 forwards nothing and says nothing). While the route is traced
// the screen counts the TTLs and gives no verdict; after the first round it says the target never answered
// and where the path ends.
TEST_F(InvestigateBed, ATargetThatNeverAnswersIsSaidToBeSilentAfterTheTrace)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    bed.setHopBehaviour(2, test::HopBehaviour::blackHole);
    const Json phases = Json::array({ { { "name", "silent" }, { "seconds", 12 } } });
    const QString target = bed.targetAddress();
    const Json result = bed.runInside(bed.client(), QStringLiteral("investigateThroughPhases"),
        { { "target", target.toStdString() }, { "windowMs", 12000 }, { "sweepMaxTtl", 8 }, { "hopTimeoutMs", 400 },
            { "phases", phases }, { "name", "silent-target" } },
        300s);
    SCOPED_TRACE(result.at("timeline").dump());
    const AppLocalizations strings = appStrings(nullptr);
    // The trace: the TTLs done so far, counting up, and no verdict.
    std::vector<int> counted;
    for (const Json &entry : entriesOf(result, "trace")) {
        EXPECT_FALSE(entry.at("callout").get<bool>()) << entry.dump();
        EXPECT_NE(entry.at("sentence"), strings.deskPathNoRise().toStdString());
        const std::string busy = entry.at("busy");
        for (int ttl = 1; ttl <= 8; ++ttl)
            if (busy == strings.deskPathTracingHops(ttl, 8).toStdString())
                counted.push_back(ttl);
    }
    ASSERT_GE(counted.size(), 3u);
    EXPECT_TRUE(std::is_sorted(counted.begin(), counted.end()));
    EXPECT_GT(counted.back(), counted.front());
    // After a round: silent, and the path ends after hop 1.
    const std::vector<Json> silent = entriesOf(result, "silent", 4000);
    ASSERT_FALSE(silent.empty());
    for (const Json &entry : silent) {
        EXPECT_EQ(entry.at("kind"), int(PathVerdictKind::targetSilent)) << entry.dump();
        EXPECT_EQ(entry.at("sentence"), strings.deskPathTargetSilent(target, 1).toStdString()) << entry.dump();
    }
}

// A download fills the queue in front of the client: the load test's rise names hop 1 and stays the verdict
// afterwards, past the verdict's window, until a newer load test (with the queue gone) replaces it.
TEST_F(InvestigateBed, ALoadTestsRiseStaysTheVerdictUntilANewerLoadTest)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    const auto server = bed.startProcess(bed.target(), LAGWARDEN_MEASUREMENT_SERVER, { "--address", "0.0.0.0" });
    const QString baseUrl = QString("http://%1:%2").arg(bed.targetAddress()).arg(server->readLine().toInt());
    bed.shapeLink(0, test::LinkDirection::towardClient, { "8mbit", 3000, 300 });
    const Json phases = Json::array({ { { "name", "quiet" }, { "seconds", 15 } },
        { { "name", "load" }, { "seconds", 14 }, { "load", true } }, { { "name", "after" }, { "seconds", 30 } } });
    const Json result = bed.runInside(bed.client(), QStringLiteral("investigateThroughPhases"),
        { { "target", bed.targetAddress().toStdString() }, { "windowMs", 12000 }, { "phases", phases },
            { "baseUrl", baseUrl.toStdString() }, { "name", "load" } },
        300s);
    SCOPED_TRACE(result.at("timeline").dump());
    const AppLocalizations strings = appStrings(nullptr);
    // While the test runs, from its third slow round on, and after it, past two windows: hop 1 under load.
    std::vector<Json> after = entriesOf(result, "load", 7000);
    const std::vector<Json> later = entriesOf(result, "after");
    after.insert(after.end(), later.begin(), later.end());
    ASSERT_GT(later.size(), 40u);
    for (const Json &entry : after) {
        EXPECT_EQ(entry.at("kind"), int(PathVerdictKind::riseUnderLoad)) << entry.dump();
        EXPECT_EQ(entry.at("riseTtl"), 1) << entry.dump();
        EXPECT_EQ(entry.at("sentence"), strings.deskPathRiseUnderLoad(1).toStdString()) << entry.dump();
    }
}

} // namespace
} // namespace lagwarden
