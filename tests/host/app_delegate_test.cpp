#include "host/app_delegate.h"

#include <utility>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "core/json.h"
#include "host/main_window.h"
#include "main/main.h"
#include "main/root_view.h"
#include "measurement_server.h"
#include "models/watch/monitor_state.h"
#include "services/account/desktop_account_service.h"
#include "services/account/secure_storage.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/desktop_status_bridge.h"
#include "services/watch/connection_monitor_service.h"
#include "state/watch/monitoring_controller.h"
#include "support/redirected_user_folders.h"
#include "support/scoped_environment.h"
#include "support/wait_for.h"

#include "desktop_facilities.h"

namespace lagwarden {
namespace {

// Runs the application's own event loop, as the program does, until it ends; answers its exit code.
// `step` runs first; a program still running after `limit` is ended with code 7.
template <typename Step> int runProgram(Step step, std::chrono::milliseconds limit)
{
    QTimer::singleShot(0, step);
    QTimer limitTimer; // gone with this call, so it cannot end a later loop
    limitTimer.setSingleShot(true);
    QObject::connect(&limitTimer, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    limitTimer.start(limit);
    return QApplication::exec();
}

// App's entry point finds the user's folders itself, and what a start leaves running may write after its
// test: the folders are redirected for the whole run of this executable, before its first test.
[[maybe_unused]] const auto *const userFolders = ::testing::AddGlobalTestEnvironment(new test::UserFoldersForTheRun);

// The delegate and window as the program sets them up, with App's root view in the window, started from an
// empty application-support folder inside the redirected ones. The desktop has a status area unless a test
// takes it away.
class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::userFoldersForTheRun().clearApplicationSupport());
        beforeTheStart();
        delegate.applicationDidFinishLaunching(&window);
        window.show();
        test::waitFor(main(&messenger.app(), window.appView()));
        // App's first menu-bar status has been answered before the test goes on.
        auto *bridge = window.appView()->findChild<DesktopStatusBridge *>();
        ASSERT_NE(bridge, nullptr);
        ASSERT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
    }

    // What a test leaves in the emptied application-support folder before the program starts.
    virtual void beforeTheStart() { }

    // The program runs system tools from its start on (the process list every few seconds among them),
    // and its background monitor a light check: a test ends only once none is running, so no run is cut
    // off half way when the program goes. The program ends with the test, so its monitor ends as at a
    // quit, whether or not the test quit it.
    void TearDown() override
    {
        if (auto *root = window.appView()->findChild<RootView *>())
            root->monitoring()->endBackgroundMonitor();
        EXPECT_TRUE(test::spinUntil([] { return ConnectionMonitorService::checksInFlight() == 0; }));
        EXPECT_TRUE(test::spinUntil([] { return ProcessDesktopCommandRunner::runsInFlight() == 0; }));
        // App sends the menu bar its status whenever it changes, a live-ping sample among other things. A
        // send still in flight when the window and the messenger go is never answered: its coroutines stay
        // suspended to the end of the process, where the leak checker fails the run although every
        // expectation held (the longer a loaded machine makes a test, the likelier a sample at its end).
        // The last turn of a wait may start one more, so it waits until none is left after a wait.
        if (auto *bridge = window.appView()->findChild<DesktopStatusBridge *>()) {
            while (bridge->sendsInFlight() > 0)
                ASSERT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
        }
        // The account reads the installation identity from the secure store at start; the same holds for
        // that read.
        EXPECT_TRUE(
            test::spinUntil([] { return MethodChannelSecureStorage::callsInFlight() == 0; }, std::chrono::seconds(60)));
    }

    static DesktopFacilities withStatusArea(std::shared_ptr<bool> available)
    {
        DesktopFacilities facilities = test::desktopFacilities(false);
        facilities.systemTrayAvailable = [available] { return *available; };
        return facilities;
    }

    std::shared_ptr<bool> statusArea = std::make_shared<bool>(true);
    AppDelegate delegate { withStatusArea(statusArea) };
    Messenger messenger;
    MainWindow window { messenger.host() };
};

TEST_F(AppDelegateTest, ClosingTheWindowHidesItWhileTheProgramRunsOn)
{
    QPointer<MainWindow> alive(&window);
    const int code = runProgram([this] { EXPECT_TRUE(window.close()); }, std::chrono::milliseconds(100));
    EXPECT_EQ(code, 7); // still running when the limit came
    ASSERT_TRUE(alive);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.appView()->findChildren<RootView *>().size(), 1); // App's view stays in place
}

TEST_F(AppDelegateTest, WithoutAStatusAreaClosingTheWindowMinimisesIt)
{
    *statusArea = false;
    const int code = runProgram([this] { EXPECT_FALSE(window.close()); }, std::chrono::milliseconds(100));
    EXPECT_EQ(code, 7);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
    EXPECT_TRUE(delegate.applicationShouldHandleReopen());
    EXPECT_FALSE(window.isMinimized());
}

TEST_F(AppDelegateTest, WithoutAStatusAreaQuitStillEndsTheProgram)
{
    *statusArea = false;
    auto *quit = delegate.statusMenu()->findChild<QAction *>(QStringLiteral("status-quit"));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(runProgram([quit] { quit->trigger(); }, std::chrono::seconds(10)), 0);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(AppDelegateTest, ReopeningBringsTheWindowBack)
{
    window.close();
    ASSERT_FALSE(window.isVisible());
    EXPECT_TRUE(delegate.applicationShouldHandleReopen());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(test::spinUntil([&] { return window.isActiveWindow(); }));

    window.showMinimized();
    EXPECT_TRUE(delegate.applicationShouldHandleReopen());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
}

// An unstyled menu bar of the toolkit's, "Lagwarden", sat above the window's own header. The window shows
// none; its quit action keeps its shortcut in the window.
TEST_F(AppDelegateTest, TheWindowShowsNoMenuBarOfTheToolkits)
{
    for (const QMenuBar *bar : window.findChildren<QMenuBar *>())
        EXPECT_FALSE(bar->isVisibleTo(&window));
    EXPECT_EQ(window.menuWidget(), nullptr);
    auto *quit = window.findChild<QAction *>(QStringLiteral("quit-lagwarden"));
    ASSERT_NE(quit, nullptr);
    EXPECT_TRUE(window.actions().contains(quit));
    EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The window's content starts at its top edge.
    EXPECT_EQ(window.appView()->mapTo(&window, QPoint()).y(), 0);
}

TEST_F(AppDelegateTest, QuitEndsTheProgram)
{
    auto *quit = window.findChild<QAction *>(QStringLiteral("quit-lagwarden"));
    ASSERT_NE(quit, nullptr);
    const int code = runProgram([quit] { quit->trigger(); }, std::chrono::seconds(10));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(window.isVisible());
}

// The program as above, with a measurement server whose first answer never comes: the background monitor's
// light check, due at the start (its schedule began an interval ago), stays in flight until the program
// ends.
class AppDelegateMonitorTest : public AppDelegateTest {
protected:
    static MeasurementServerSwitches silentServer()
    {
        MeasurementServerSwitches switches;
        switches.stalls = { "/__geo", "/__ws", "/__down", "/__up" };
        return switches;
    }

    void SetUp() override
    {
        server.start();
        environment.set("LAGWARDEN_MEASUREMENT_SERVER_URL", QByteArray::fromStdString(server.baseUrl()));
        AppDelegateTest::SetUp();
    }
    void beforeTheStart() override
    {
        MonitorState state;
        state.scheduledFrom = Instant::fromDateTime(QDateTime::currentDateTime()).addSeconds(-6 * 3600 - 60);
        test::userFoldersForTheRun().writeSupportFile(QStringLiteral("monitor_state.json"), json::dump(state.toJson()));
    }

    MeasurementServer server { silentServer() };
    test::ScopedEnvironment environment;
};

TEST_F(AppDelegateMonitorTest, QuitEndsTheLightCheckInFlightWithoutAnAlert)
{
    ASSERT_TRUE(test::spinUntil([&] { return server.counters().requests["GET /__geo"] > 0; }));
    ASSERT_EQ(ConnectionMonitorService::checksInFlight(), 1);
    auto *quit = window.findChild<QAction *>(QStringLiteral("quit-lagwarden"));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(runProgram([quit] { quit->trigger(); }, std::chrono::seconds(10)), 0);

    // The check ends with the loop's next turns, long before any of its limits.
    ASSERT_TRUE(test::spinUntil([] { return ConnectionMonitorService::checksInFlight() == 0; }));
    const Json state
        = Json::parse(test::userFoldersForTheRun().readSupportFile(QStringLiteral("monitor_state.json")).toStdString(),
            nullptr, false);
    ASSERT_TRUE(state.contains("attempts")) << state.dump();
    ASSERT_EQ(state["attempts"].size(), 1u) << state.dump();
    EXPECT_EQ(state["attempts"][0]["outcome"], "interrupted");
    // The end of the program is no connection gone down.
    const MonitoringController *monitoring = window.appView()->findChild<RootView *>()->monitoring();
    EXPECT_TRUE(monitoring->incidents().isEmpty());
    EXPECT_FALSE(
        QFile::exists(test::userFoldersForTheRun().directories().supportFile(QStringLiteral("incidents.json"))));
}

// The program as above on a desktop whose keyring waits for an unlock prompt that never comes: the host's
// secure store takes every call and answers none until the test ends.
class AppDelegateSilentKeyringTest : public AppDelegateMonitorTest {
protected:
    struct HeldCalls {
        std::vector<BinaryReply> replies;
        bool answering = false;
    };

    void beforeTheStart() override
    {
        AppDelegateMonitorTest::beforeTheStart();
        messenger.host().setMessageHandler(QString::fromLatin1(MethodChannelSecureStorage::channelName),
            [held = heldCalls](QByteArray, BinaryReply reply) {
                if (held->answering)
                    reply(lockedAnswer());
                else
                    held->replies.push_back(std::move(reply));
            });
    }

    // At last the keyring refuses, so that no call of App's is left waiting as the host goes.
    void TearDown() override
    {
        heldCalls->answering = true;
        for (const BinaryReply &reply : std::exchange(heldCalls->replies, {}))
            reply(lockedAnswer());
        AppDelegateMonitorTest::TearDown();
    }

    static QByteArray lockedAnswer()
    {
        return ChannelCodec::encodeReply(MethodReply::error(
            QStringLiteral("ERR_SECURE_STORAGE"), QStringLiteral("secure store read failed: locked")));
    }

    std::shared_ptr<HeldCalls> heldCalls = std::make_shared<HeldCalls>();
};

// The monitoring switch is on and its monitor runs its first check while the account still waits for the
// installation identity: the start waited neither for the store's answer nor for its time limit, after
// which the account would have given up.
TEST_F(AppDelegateSilentKeyringTest, MonitoringStartsWhileTheSecureStoreNeverAnswers)
{
    ASSERT_TRUE(test::spinUntil([&] { return server.counters().requests["GET /__geo"] > 0; }));
    EXPECT_EQ(ConnectionMonitorService::checksInFlight(), 1);
    EXPECT_TRUE(window.appView()->findChild<RootView *>()->monitoring()->monitoringEnabled());
    EXPECT_FALSE(heldCalls->replies.empty());
    const auto *account = window.appView()->findChild<DesktopAccountService *>();
    ASSERT_NE(account, nullptr);
    EXPECT_FALSE(account->hasIdentity());
    EXPECT_FALSE(account->hasError());
}

TEST(AppDelegate, WithoutAWindowAReopenDoesNothing)
{
    AppDelegate delegate(test::desktopFacilities(false));
    delegate.applicationDidFinishLaunching(nullptr);
    EXPECT_TRUE(delegate.applicationShouldHandleReopen());
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
}

// The desktop's own facilities never put the program in harness mode, not even inside a test process: a
// delegate built with them outlives its last window and watches the network path.
TEST(HarnessMode, IsNeverTheDesktopsDefault)
{
    EXPECT_FALSE(DesktopFacilities::system().harnessMode());

    Messenger messenger;
    MainWindow window(messenger.host());
    AppDelegate delegate;
    EXPECT_TRUE(delegate.keepsRunningAfterLastWindowClosed());
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    delegate.applicationDidFinishLaunching(&window);
    EXPECT_NE(delegate.pathMonitor(), nullptr);
}

QCoro::Task<MethodReply> recordPathReport(std::shared_ptr<int> reports, MethodCall call)
{
    if (call.method == QLatin1String("network.pathChanged"))
        ++*reports;
    co_return MethodReply::success();
}

// Under the harness a close of the window ends the program, with or without a status area, and the host
// watches no network path; outside it the same close leaves the program running and the path reported.
TEST(HarnessMode, ClosingTheWindowEndsTheProgramAndNoPathIsReported)
{
    struct Case {
        const char *name;
        bool harness;
        bool statusArea;
        int exitCode; // 7: still running when the path was reported or the limit came
        bool pathReported;
    };
    const Case cases[] = {
        { "harness", true, true, 0, false },
        { "harness, no status area", true, false, 0, false },
        { "outside the harness", false, true, 7, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Messenger messenger;
        MainWindow window(messenger.host());
        MethodChannel pathChannel(QStringLiteral("lagwarden/network_path"), messenger.app());
        auto reports = std::make_shared<int>(0);
        // The watch starts shortly after the close: its first report ends a program that ran on.
        pathChannel.setMethodCallHandler([reports](MethodCall call) {
            QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
            return recordPathReport(reports, std::move(call));
        });
        DesktopFacilities facilities = test::desktopFacilities(c.harness);
        facilities.systemTrayAvailable = [statusArea = c.statusArea] { return statusArea; };
        AppDelegate delegate(std::move(facilities));
        EXPECT_EQ(delegate.keepsRunningAfterLastWindowClosed(), !c.harness);
        EXPECT_EQ(delegate.applicationShouldTerminateAfterLastWindowClosed(), c.harness);
        delegate.applicationDidFinishLaunching(&window);
        EXPECT_EQ(delegate.pathMonitor() != nullptr, c.pathReported);
        window.show();

        const int code = runProgram([&window] { EXPECT_TRUE(window.close()); }, std::chrono::milliseconds(10000));
        EXPECT_EQ(code, c.exitCode);
        EXPECT_FALSE(window.isVisible());
        EXPECT_FALSE(window.isMinimized());
        // Messages arrive in the order sent: once App has the answer to a later call, every report the
        // host sent before it has arrived.
        MethodChannel performance(QStringLiteral("lagwarden/performance"), messenger.app());
        test::waitFor(performance.invokeMethod(QStringLiteral("sample")));
        EXPECT_EQ(*reports > 0, c.pathReported);
        EXPECT_EQ(delegate.networkPathRevision(), *reports);
    }
}

} // namespace
} // namespace lagwarden
