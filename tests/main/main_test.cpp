#include "main/main.h"

#include <QCborMap>
#include <QLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "main/root_view.h"
#include "services/desktop_status_bridge.h"
#include "state/app_controller.h"
#include "support/scripted_host.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

// App's entry point finds the user's folders itself, and the process-wide language preference takes its
// folder on first use: the folders are redirected for the whole run, before the first test.
[[maybe_unused]] const auto *const userFolders = ::testing::AddGlobalTestEnvironment(new test::UserFoldersForTheRun);

// Each test starts App from an empty application-support folder inside the redirected ones.
class AppMain : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test::userFoldersForTheRun().clearApplicationSupport()); }
};

TEST_F(AppMain, ShowsTheRootViewInTheHostsView)
{
    test::ScriptedHost host;
    QWidget view;
    view.resize(800, 600);
    view.show();
    test::waitFor(main(&host.appMessenger(), &view));

    const auto roots = view.findChildren<RootView *>();
    ASSERT_EQ(roots.size(), 1);
    RootView *root = roots.constFirst();
    EXPECT_EQ(root->objectName(), QStringLiteral("root-view"));
    EXPECT_TRUE(test::spinUntil([&] { return root->isVisible(); })); // shown with the view's next turn
    // It fills the view, edge to edge, and follows its size.
    ASSERT_NE(view.layout(), nullptr);
    EXPECT_EQ(view.layout()->contentsMargins(), QMargins());
    view.resize(900, 700);
    ASSERT_TRUE(test::spinUntil([&] { return root->size() == QSize(900, 700); }));
    auto *bridge = view.findChild<DesktopStatusBridge *>();
    ASSERT_NE(bridge, nullptr);
    EXPECT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
}

TEST_F(AppMain, SendsTheFirstMenuBarStatusWhileTheControllerIsStillLoading)
{
    const QString tray = QStringLiteral("lagwarden/tray");
    test::ScriptedHost host;
    host.answer(tray, QStringLiteral("updateStatus"));
    QWidget view;
    test::waitFor(main(&host.appMessenger(), &view));
    auto *bridge = view.findChild<DesktopStatusBridge *>();
    ASSERT_NE(bridge, nullptr);
    AppController *controller = view.findChild<RootView *>()->controller();
    EXPECT_TRUE(bridge->isStarted());
    EXPECT_TRUE(controller->isLoading());
    EXPECT_TRUE(bridge->lastSent().has_value());

    ASSERT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
    const QList<MethodCall> calls = host.calls(tray);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].method, QStringLiteral("updateStatus"));
    EXPECT_EQ(calls[0].arguments, QCborValue(bridge->lastSent()->toPlatformMessage()));
    EXPECT_EQ(calls[0].arguments.toMap().value(QStringLiteral("menuBarText")), QCborValue(QString()));

    // The host's menu actions reach the controller; a change that shows nothing new sends nothing.
    EXPECT_EQ(test::waitFor(host.invoke(tray, QStringLiteral("tray.toggleOverlay"))), QCborValue(nullptr));
    EXPECT_TRUE(controller->overlayVisible());
    ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
    EXPECT_TRUE(test::spinUntil([&] { return bridge->sendsInFlight() == 0; }));
    EXPECT_EQ(host.calls(tray).size(), 1);
}

} // namespace
} // namespace lagwarden
