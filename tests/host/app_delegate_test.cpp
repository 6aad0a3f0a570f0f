#include "host/app_delegate.h"

#include <QAction>
#include <QMenu>
#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include "channels/messenger.h"
#include "host/main_window.h"
#include "main/main.h"
#include "main/root_view.h"
#include "services/desktop_status_bridge.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

// The delegate and window as the program sets them up, with App's root view in the window. The desktop
// has a status area unless a test takes it away.
class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        delegate.applicationDidFinishLaunching(&window);
        window.show();
        test::waitFor(main(&messenger.app(), window.appView()));
        // App's first menu-bar status has been answered before the test goes on.
        auto *bridge = window.appView()->findChild<DesktopStatusBridge *>();
        ASSERT_NE(bridge, nullptr);
        ASSERT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
    }

    static DesktopFacilities withStatusArea(std::shared_ptr<bool> available)
    {
        DesktopFacilities facilities = DesktopFacilities::system();
        facilities.systemTrayAvailable = [available] { return *available; };
        return facilities;
    }

    // Runs the application's own event loop, as the program does, until it ends; answers its exit code.
    // `step` runs first; a program still running after `limit` is ended with code 7.
    template <typename Step>
    int runProgram(Step step, std::chrono::milliseconds limit)
    {
        QTimer::singleShot(0, step);
        QTimer limitTimer; // gone with this call, so it cannot end a later loop
        limitTimer.setSingleShot(true);
        QObject::connect(&limitTimer, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        limitTimer.start(limit);
        return QApplication::exec();
    }

    std::shared_ptr<bool> statusArea = std::make_shared<bool>(true);
    AppDelegate delegate{withStatusArea(statusArea)};
    Messenger messenger;
    MainWindow window{messenger.host()};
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

TEST_F(AppDelegateTest, QuitEndsTheProgram)
{
    auto *quit = window.findChild<QAction *>(QStringLiteral("quit-lagwarden"));
    ASSERT_NE(quit, nullptr);
    const int code = runProgram([quit] { quit->trigger(); }, std::chrono::seconds(10));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(window.isVisible());
}

TEST(AppDelegate, WithoutAWindowAReopenDoesNothing)
{
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching(nullptr);
    EXPECT_TRUE(delegate.applicationShouldHandleReopen());
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
}

} // namespace
} // namespace lagwarden
