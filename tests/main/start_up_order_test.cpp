#include "main/main.h"

#include <QCborMap>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QWidget>

#include <gtest/gtest.h>

#include "core/json.h"
#include "l10n/generated/app_localizations.h"
#include "main/root_view.h"
#include "services/account/result_upload_service.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/desktop_status_bridge.h"
#include "services/support/app_telemetry_service.h"
#include "services/support/native_crash_watchdog.h"
#include "state/app_controller.h"
#include "state/investigate/path_tools_controller.h"
#include "state/settings/language_preference.h"
#include "support/redirected_user_folders.h"
#include "support/scoped_environment.h"
#include "support/scripted_host.h"
#include "support/service_stand_in.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

const QString tray = QStringLiteral("lagwarden/tray");
const QString markerName = QStringLiteral("session-liveness.json");

// A run of an earlier build that ended without shutting down: its marker is still there.
const QByteArray previousRunsMarker
    = R"({"pid":4242,"startedAt":"2026-03-01T10:00:00.000","heartbeatAt":"2026-03-01T10:05:00.000",)"
      R"("appVersion":"0.2.14","buildNumber":"33","activity":"running"})";

// What could be told at one moment of the start-up, from outside App: what it has hung on the host's
// view, the liveness marker in application support, what reached the service and the host's channels.
struct Moment {
    const QObject *object = nullptr; // the view's new child, for a child's arrival
    bool germanChosen = false;
    std::optional<Json> marker;
    int reports = 0; // telemetry reports that reached the service
    int statusesSent = 0; // "updateStatus" calls that reached the host
    bool rootViewShown = false;
    bool bridgeStarted = false;
    bool previousCrashKept = false; // the controller holds the previous run's crash
};

class StartUpRecorder : public QObject {
public:
    StartUpRecorder(
        QWidget &view, test::RedirectedUserFolders &folders, test::ScriptedHost &host, test::ServiceStandIn &service)
        : _view(view)
        , _folders(folders)
        , _host(host)
        , _service(service)
    {
        view.installEventFilter(this);
        host.observeArrivals([this](const QString &channel, const MethodCall &call) {
            if (channel == tray && call.method == QLatin1String("updateStatus"))
                statuses.push_back(now());
        });
        service.answer("POST", test::ServiceStandIn::telemetryIngestPath, [this](const test::HttpRequest &) {
            reports.push_back(now());
            return test::HttpResponse::text(202, {});
        });
    }

    Moment now() const
    {
        Moment moment;
        // The entry point's language preference, once it hangs on the view.
        if (const auto *language = _view.findChild<LanguagePreference *>(QString(), Qt::FindDirectChildrenOnly)) {
            const auto &chosen = language->chosenLocale();
            moment.germanChosen = chosen && chosen->languageCode == QLatin1String("de");
        }
        moment.marker = json::parse(_folders.readSupportFile(markerName));
        moment.reports = int(_service.requestsTo(test::ServiceStandIn::telemetryIngestPath).size());
        moment.statusesSent = int(statusCalls());
        moment.rootViewShown = _view.findChild<RootView *>() != nullptr;
        if (auto *bridge = _view.findChild<DesktopStatusBridge *>())
            moment.bridgeStarted = bridge->isStarted();
        if (auto *controller = _view.findChild<AppController *>())
            moment.previousCrashKept = controller->previousCrash().has_value();
        return moment;
    }

    // The moment `object` was hung on the view.
    const Moment *arrivalOf(const QObject *object) const
    {
        for (const Moment &moment : children)
            if (moment.object == object)
                return &moment;
        return nullptr;
    }
    // Where among the view's children `object` arrived; -1 if it is not one.
    int placeOf(const QObject *object) const
    {
        for (size_t i = 0; i < children.size(); ++i)
            if (children[i].object == object)
                return int(i);
        return -1;
    }

    std::vector<Moment> children;
    std::vector<Moment> reports;
    std::vector<Moment> statuses;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Sent as the child is made, before its own constructor has run.
        if (watched == &_view && event->type() == QEvent::ChildAdded) {
            Moment moment = now();
            moment.object = static_cast<QChildEvent *>(event)->child();
            children.push_back(moment);
        }
        return false;
    }

private:
    qsizetype statusCalls() const
    {
        qsizetype count = 0;
        for (const MethodCall &call : _host.calls(tray))
            count += call.method == QLatin1String("updateStatus") ? 1 : 0;
        return count;
    }

    QWidget &_view;
    test::RedirectedUserFolders &_folders;
    test::ScriptedHost &_host;
    test::ServiceStandIn &_service;
};

int abnormalExitsIn(const Json &body)
{
    int count = 0;
    for (const Json &error : body.value("errors", Json::array()))
        count += error.value("type", "") == "AbnormalExit" ? 1 : 0;
    return count;
}

// The start-up of the whole program over a scripted host, checked step by step; the program is gone when it
// returns.
void checkStartUpOrder()
{
    // The entry point finds the user's folders itself, so they are redirected for the whole process (nothing
    // else runs in this executable), and each run of the test starts from an empty application-support
    // folder.
    test::RedirectedUserFolders &folders = test::userFoldersForTheRun();
    ASSERT_TRUE(QDir(folders.directories().applicationSupport()).removeRecursively());
    test::ServiceStandIn service;
    test::ScopedEnvironment environment;
    environment.set("LAGWARDEN_SERVICE_URL", service.baseUrl().toUtf8());
    environment.set("LAGWARDEN_APP_KEY", test::ServiceStandIn::appKey().toUtf8());
    environment.set("LAGWARDEN_MEASUREMENT_SERVER_URL", QByteArray());
    // No session bus: the secure store fails and the identity stays in its file under the folders.
    environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lagwarden-start-up-bus");
    ASSERT_TRUE(folders.directories().applicationSupport().startsWith(folders.root()));
    folders.writeSupportFile(QStringLiteral("language-preference.txt"), "de");
    folders.writeSupportFile(markerName, previousRunsMarker);

    test::ScriptedHost host;
    host.answer(tray, QStringLiteral("updateStatus"));
    QWidget view;
    StartUpRecorder recorder(view, folders, host, service);
    test::waitFor(main(&host.appMessenger(), &view));
    ASSERT_TRUE(test::spinUntil([&] { return !recorder.statuses.empty(); }));

    // The long-lived objects are made in order, each hung on the host's view as it is made.
    auto *telemetry = view.findChild<HttpAppTelemetryService *>();
    auto *watchdog = view.findChild<NativeCrashWatchdog *>();
    auto *resultSync = view.findChild<ResultUploadService *>();
    auto *controller = view.findChild<AppController *>();
    auto *bridge = view.findChild<DesktopStatusBridge *>();
    auto *root = view.findChild<RootView *>();
    const std::vector<std::pair<const char *, QObject *>> made = {
        { "telemetry", telemetry },
        { "watchdog", watchdog },
        { "result sync", resultSync },
        { "controller", controller },
        { "status bridge", bridge },
        { "root view", root },
    };
    for (size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(made[i].first);
        ASSERT_NE(made[i].second, nullptr);
        ASSERT_GE(recorder.placeOf(made[i].second), 0);
        if (i > 0) {
            EXPECT_LT(recorder.placeOf(made[i - 1].second), recorder.placeOf(made[i].second));
        }
    }

    // The language is known before the first of them is made.
    ASSERT_FALSE(recorder.children.empty());
    EXPECT_TRUE(recorder.children.front().germanChosen);

    // The previous run is reported before this run's marker exists: the old one was taken (read and
    // deleted) first, and the report tells of it.
    ASSERT_FALSE(recorder.reports.empty());
    const Moment &report = recorder.reports.front();
    EXPECT_EQ(report.marker, std::nullopt);
    EXPECT_FALSE(report.rootViewShown);
    const std::vector<Json> bodies = service.bodiesTo(test::ServiceStandIn::telemetryIngestPath);
    ASSERT_FALSE(bodies.empty());
    ASSERT_EQ(abnormalExitsIn(bodies.front()), 1);
    const Json &abnormal = bodies.front()["errors"][0];
    EXPECT_EQ(abnormal["fatal"], false);
    EXPECT_EQ(abnormal["context"],
        (Json { { "reason", "unclean_shutdown" }, { "previousVersion", "0.2.14" }, { "previousBuild", "33" },
            { "acrossUpgrade", true }, { "survivedSeconds", 300 }, { "lastActivity", "running" } }));

    // The root view comes once this run's marker says "starting", the crash is with the controller, and
    // before the status bridge has started.
    const Moment *shown = recorder.arrivalOf(root);
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(shown->marker.has_value());
    EXPECT_EQ(shown->marker->value("activity", ""), "starting");
    EXPECT_EQ(shown->marker->value("appVersion", ""), "0.2.15");
    EXPECT_EQ(shown->marker->value("buildNumber", ""), "34");
    EXPECT_EQ(shown->marker->value("pid", qint64(0)), qint64(QCoreApplication::applicationPid()));
    EXPECT_GE(shown->reports, 1);
    EXPECT_TRUE(shown->previousCrashKept);
    EXPECT_FALSE(shown->bridgeStarted);
    EXPECT_EQ(shown->statusesSent, 0);

    // The first status reaches the host with the root view in place and the marker still there.
    const Moment &firstStatus = recorder.statuses.front();
    EXPECT_TRUE(firstStatus.rootViewShown);
    EXPECT_TRUE(firstStatus.bridgeStarted);
    EXPECT_TRUE(firstStatus.marker.has_value());
    // Its texts are in the language the user chose, not the system's.
    const QList<MethodCall> statusCalls = host.calls(tray);
    ASSERT_FALSE(statusCalls.isEmpty());
    EXPECT_EQ(statusCalls.front().arguments.toMap().value(QStringLiteral("title")).toString(),
        AppLocalizationsDe().trayWaitingFirstTest());

    // Once the controller has loaded, the previous run has been reported once in all.
    ASSERT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0 && !controller->isLoading(); }));
    int abnormalExits = 0;
    for (const Json &body : service.bodiesTo(test::ServiceStandIn::telemetryIngestPath))
        abnormalExits += abnormalExitsIn(body);
    EXPECT_EQ(abnormalExits, 1);

    // The controller works with what the entry point composed: its stores keep their files in the user's
    // folders (the speed-test hero experiment drawn at start), and App hears the host's reports of the
    // network path.
    EXPECT_TRUE(test::spinUntil([&] {
        return QFile::exists(folders.directories().supportFile(QStringLiteral("speed_test_hero_experiment.json")));
    }));
    const QCborMap path { { QStringLiteral("kind"), QStringLiteral("ethernet") }, { QStringLiteral("expensive"), true },
        { QStringLiteral("constrained"), false }, { QStringLiteral("revision"), 1 } };
    EXPECT_EQ(test::waitFor(
                  host.invoke(QStringLiteral("lagwarden/network_path"), QStringLiteral("network.pathChanged"), path)),
        QCborValue(nullptr));
    auto *pathTools = view.findChild<PathToolsController *>();
    ASSERT_NE(pathTools, nullptr);
    ASSERT_TRUE(pathTools->networkPath().has_value());
    EXPECT_EQ(pathTools->networkPath()->kind, NetworkConnectionKind::ethernet);
    EXPECT_TRUE(pathTools->networkPath()->expensive);
}

TEST(StartUpOrder, EachStepFindsTheOnesBeforeItDone)
{
    checkStartUpOrder();
    // The program lists the running processes from the start on (game detection, Home's running apps); the
    // view, and the controller with it, is gone by now. The test ends once no program it started still
    // runs, or the runs' frames outlive it.
    EXPECT_TRUE(test::spinUntil([] { return ProcessDesktopCommandRunner::runsInFlight() == 0; }));
}

} // namespace
} // namespace lagwarden
