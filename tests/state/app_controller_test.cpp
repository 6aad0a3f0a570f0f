#include "state/app_controller.h"
#include "state/investigate/path_tools_controller.h"
#include "state/shell/shell_state.h"

#include <QCborMap>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/scripted_host.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

class AppControllerTest : public ::testing::Test {
protected:
    std::unique_ptr<AppController> makeController()
    {
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        return test::composeControllers(kit.services(), features);
    }

    // Runs the event loop until the controller's start-up has finished.
    void finishStartUp(AppController &controller)
    {
        ASSERT_TRUE(test::spinUntil([&] { return eventNamed("app.initialized") > 0; }));
        EXPECT_FALSE(controller.isLoading());
    }

    int eventNamed(const char *name) const
    {
        return int(std::count_if(telemetry.events.begin(), telemetry.events.end(),
            [&](const auto &event) { return event.name == QLatin1String(name); }));
    }

    void placeState(const QByteArray &json) const
    {
        dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), json);
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    // The feature controllers of the last composition; the tests' application controllers go before them.
    test::FeatureControllers features;
};

TEST_F(AppControllerTest, StartsLoadingOnTheNextTurnAndEndsLoaded)
{
    placeState(R"({"runTestOnLaunch": false, "compactLayout": true})");
    auto controller = makeController();
    QSignalSpy changes(controller.get(), &AppController::changed);
    EXPECT_TRUE(controller->isLoading());
    EXPECT_EQ(changes.count(), 0); // construction itself notifies nobody

    std::vector<bool> loadingAtEachChange;
    QObject::connect(
        controller.get(), &AppController::changed, [&] { loadingAtEachChange.push_back(controller->isLoading()); });
    finishStartUp(*controller);
    ASSERT_FALSE(loadingAtEachChange.empty());
    EXPECT_TRUE(loadingAtEachChange.front()); // the first notification says it is loading
    EXPECT_FALSE(loadingAtEachChange.back());
    EXPECT_TRUE(controller->stateLoaded());
    EXPECT_TRUE(controller->persisted().compactLayout);
    EXPECT_EQ(telemetry.events.front().name, QStringLiteral("app.launched"));
    EXPECT_TRUE(telemetry.errors.empty());
}

TEST_F(AppControllerTest, AStateFileThatCannotBeReadIsReportedOnceAndTriedAgainOnRefresh)
{
    placeState("{not json");
    auto controller = makeController();
    finishStartUp(*controller);
    ASSERT_EQ(telemetry.errors.size(), 1u);
    EXPECT_EQ(telemetry.errors[0].context, (Json { { "operation", "load_state" } }));
    EXPECT_FALSE(controller->stateLoaded());
    EXPECT_FALSE(controller->persisted().compactLayout);

    // "Refresh app data" reads the state file again, as it never loaded; once loaded it is not read again.
    placeState(R"({"compactLayout": true})");
    test::waitFor(controller->initialize());
    EXPECT_TRUE(controller->stateLoaded());
    EXPECT_TRUE(controller->persisted().compactLayout);
    placeState(R"({"compactLayout": false})");
    test::waitFor(controller->initialize());
    EXPECT_TRUE(controller->persisted().compactLayout);
    EXPECT_EQ(eventNamed("app.launched"), 3);
    EXPECT_EQ(telemetry.errors.size(), 1u);
}

// A persisted change asked for before the start-up has read the state file would write defaults over the
// user's values: the save is refused and reported, and the start-up then reads the file as it was.
TEST_F(AppControllerTest, ASaveBeforeTheStateIsReadLeavesTheFileAlone)
{
    placeState(R"({"compactLayout": true, "closeToTray": false})");
    auto controller = makeController();
    test::waitFor(features.shell->resolveCloseRequest(true, true));
    finishStartUp(*controller);
    EXPECT_TRUE(controller->stateLoaded());
    EXPECT_TRUE(controller->persisted().compactLayout);
    ASSERT_EQ(telemetry.errors.size(), 1u);
    EXPECT_EQ(telemetry.errors[0].context, (Json { { "operation", "save_state" } }));
    const JsonFileRead file = readJsonFile(dirs.directories().lagwardenFile(QStringLiteral("app-state.json")));
    EXPECT_EQ(file.value, (Json { { "compactLayout", true }, { "closeToTray", false } }));
}

TEST_F(AppControllerTest, OneShotRequestsAndTheOverlayNotifyTheirListeners)
{
    auto controller = makeController();
    finishStartUp(*controller);
    QSignalSpy changes(features.shell.get(), &ShellState::changed);

    features.shell->requestClose();
    features.shell->requestClose(); // already pending: no second notification
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(features.shell->closeRequested());

    features.shell->requestOpenHome();
    features.shell->requestOpenHome(); // every call notifies
    EXPECT_EQ(changes.count(), 3);
    EXPECT_TRUE(features.shell->openHomeRequested());
    features.shell->clearOpenHomeRequest();
    EXPECT_FALSE(features.shell->openHomeRequested());

    const bool before = features.shell->overlayVisible();
    features.shell->toggleOverlay();
    features.shell->toggleOverlay();
    EXPECT_EQ(features.shell->overlayVisible(), before);
    EXPECT_EQ(changes.count(), 5);
}

TEST_F(AppControllerTest, ResolvingTheCloseQuestion)
{
    struct Case {
        bool keepRunning;
        bool remember;
        bool savedCloseToTray;
        bool savedDecided;
        bool exited;
    };
    const Case cases[] = {
        { true, true, true, true, false },
        { false, true, false, true, true },
        { false, false, true, false, true },
        { true, false, true, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.keepRunning << c.remember);
        test::TempAppDirectories caseDirs;
        test::ControllerKit kit(caseDirs.directories(), clock);
        kit.telemetry = &telemetry;
        test::FeatureControllers features;
        const std::unique_ptr<AppController> owner = test::composeControllers(kit.services(), features);
        AppController &controller = *owner;
        ShellState &shell = *features.shell;
        int exits = 0;
        shell.setExitHandler([&exits]() -> QCoro::Task<void> {
            ++exits;
            co_return;
        });
        ASSERT_TRUE(test::spinUntil([&] { return !controller.isLoading(); }));
        shell.requestClose();
        test::waitFor(shell.resolveCloseRequest(c.keepRunning, c.remember));
        EXPECT_FALSE(shell.closeRequested());
        EXPECT_EQ(exits, c.exited ? 1 : 0);
        const JsonFileRead saved = readJsonFile(caseDirs.directories().lagwardenFile(QStringLiteral("app-state.json")));
        if (c.remember) {
            ASSERT_EQ(saved.status, FileReadStatus::ok);
            EXPECT_EQ(saved.value["closeToTray"], c.savedCloseToTray);
            EXPECT_EQ(saved.value["closeToTrayDecided"], c.savedDecided);
        } else {
            EXPECT_EQ(saved.status, FileReadStatus::missing); // nothing is saved
        }
    }
}

TEST_F(AppControllerTest, SectionVisitsAreReported)
{
    auto controller = makeController();
    finishStartUp(*controller);
    features.shell->recordSectionVisit(QStringLiteral("home"));
    ASSERT_TRUE(test::spinUntil([&] { return eventNamed("section.first_viewed") == 1; }));
    EXPECT_EQ(telemetry.events.back().properties, (Json { { "section", "home" } }));
}

// The host's reports of the network path reach the controller from the start-up on. The first report of a
// run is no change; each different one after it is, at the clock's time. After a refresh of the app's data
// they are still heard.
TEST_F(AppControllerTest, HearsTheNetworkPathFromTheStartUpOn)
{
    test::ScriptedHost host;
    test::ControllerKit kit(dirs.directories(), clock);
    kit.telemetry = &telemetry;
    kit.messenger = &host.appMessenger();
    test::FeatureControllers features;
    const std::unique_ptr<AppController> owner = test::composeControllers(kit.services(), features);
    AppController &controller = *owner;
    PathToolsController &tools = *features.pathTools;
    const auto report = [&host](const char *kind, qint64 revision) {
        const QCborMap message { { QStringLiteral("kind"), QString::fromLatin1(kind) },
            { QStringLiteral("expensive"), false }, { QStringLiteral("constrained"), false },
            { QStringLiteral("revision"), revision } };
        return host.invoke(QStringLiteral("lagwarden/network_path"), QStringLiteral("network.pathChanged"), message);
    };
    finishStartUp(controller);
    EXPECT_EQ(tools.networkPath(), std::nullopt);

    EXPECT_EQ(test::waitFor(report("wifi", 1)), QCborValue(nullptr));
    ASSERT_TRUE(tools.networkPath().has_value());
    EXPECT_EQ(tools.networkPath()->kind, NetworkConnectionKind::wifi);
    EXPECT_EQ(tools.lastNetworkChangeAt(), std::nullopt);

    clock.advanceSeconds(30);
    test::waitFor(report("ethernet", 2));
    EXPECT_EQ(tools.networkPath()->kind, NetworkConnectionKind::ethernet);
    EXPECT_EQ(tools.lastNetworkChangeAt(), clock.now());

    // The same path again changes nothing.
    const Instant changedAt = clock.now();
    clock.advanceSeconds(30);
    test::waitFor(report("ethernet", 2));
    EXPECT_EQ(tools.lastNetworkChangeAt(), changedAt);

    const int initialized = eventNamed("app.initialized");
    test::waitFor(controller.initialize());
    ASSERT_EQ(eventNamed("app.initialized"), initialized + 1);
    test::waitFor(report("wifi", 3));
    EXPECT_EQ(tools.networkPath()->kind, NetworkConnectionKind::wifi);
    EXPECT_EQ(tools.lastNetworkChangeAt(), clock.now());
}

} // namespace
} // namespace lagwarden
