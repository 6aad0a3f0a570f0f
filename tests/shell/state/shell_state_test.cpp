#include "state/shell/shell_state.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "state/app_controller.h"
#include "state/gaming/gaming_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/scripted_host.h"
#include "support/short_connection_test.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

const QString tray = QStringLiteral("lagwarden/tray");

class ShellStateTrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        kit.connectionTestTimings = test::shortConnectionTestTimings();
        kit.adjustTestConfig = [](ConnectionTestConfig config) { return test::withShortPhases(std::move(config)); };
        controller = test::composeControllers(kit.services(), features);
        features.shell->registerTrayChannel(host.appMessenger());
        // Start-up has ended once "app.initialized" is out: no notification of it comes later.
        ASSERT_TRUE(test::spinUntil([&] {
            return std::any_of(telemetry.events.begin(), telemetry.events.end(),
                [](const auto &event) { return event.name == QLatin1String("app.initialized"); });
        }));
    }

    QCborValue call(const QString &method) { return test::waitFor(host.invoke(tray, method)); }

    test::ScriptedHost host;
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    // Before the application controller, which goes first.
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
};

TEST_F(ShellStateTrayTest, MenuActionsBecomeShellRequests)
{
    // Without a measurement server the quick test fails inside the controller; the host still gets an
    // answer without a value (an error answer would make it beep).
    EXPECT_EQ(call(QStringLiteral("tray.runQuickTest")), QCborValue(nullptr));
    EXPECT_TRUE(features.shell->openHomeRequested());
    EXPECT_FALSE(controller->connectionTest().isTesting());
    EXPECT_TRUE(controller->connectionTest().testError());

    QSignalSpy changes(features.shell.get(), &ShellState::changed);
    EXPECT_EQ(call(QStringLiteral("tray.openBoost")), QCborValue(nullptr));
    EXPECT_TRUE(features.shell->openBoostRequested());
    EXPECT_EQ(call(QStringLiteral("tray.toggleOverlay")), QCborValue(nullptr));
    EXPECT_TRUE(features.shell->overlayVisible());
    EXPECT_EQ(call(QStringLiteral("tray.toggleOverlay")), QCborValue(nullptr));
    EXPECT_FALSE(features.shell->overlayVisible());
    EXPECT_EQ(call(QStringLiteral("tray.closeRequested")), QCborValue(nullptr));
    EXPECT_TRUE(features.shell->closeRequested());
    EXPECT_EQ(changes.count(), 4);
}

TEST_F(ShellStateTrayTest, EndingASessionWhileIdleRunsTheEndSteps)
{
    QSignalSpy changes(features.shell.get(), &ShellState::changed);
    EXPECT_EQ(call(QStringLiteral("tray.endSession")), QCborValue(nullptr));
    // No report and no session; the state is saved and the shell's listeners hear of it once.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(features.gaming->isSessionActive());
    EXPECT_FALSE(features.gaming->lastSessionReport());
}

TEST_F(ShellStateTrayTest, UndoAllChangesAsksTheShellToConfirm)
{
    QSignalSpy changes(controller.get(), &AppController::changed);
    EXPECT_EQ(call(QStringLiteral("tray.undoAllChanges")), QCborValue(nullptr));
    EXPECT_TRUE(controller->changes().undoAllRequested());
    EXPECT_EQ(changes.count(), 1);
    // Nothing is undone until the user confirms.
    EXPECT_EQ(telemetry.eventCount(QLatin1String("changes.undo")), 0);
}

TEST_F(ShellStateTrayTest, AnUnknownMethodIsAnsweredNotImplementedAndChangesNothing)
{
    QSignalSpy changes(controller.get(), &AppController::changed);
    QSignalSpy shellChanges(features.shell.get(), &ShellState::changed);
    for (const QString &method : { QStringLiteral("tray.reboot"), QStringLiteral("updateStatus"), QString() }) {
        SCOPED_TRACE(method.toStdString());
        const ChannelError error = test::callFailure(host.invoke(tray, method));
        EXPECT_EQ(error.failure(), ChannelFailure::errorAnswer);
        EXPECT_EQ(error.code(), QStringLiteral("ERR_NOT_IMPLEMENTED"));
        EXPECT_EQ(error.message(), QStringLiteral("Unhandled tray method: ") + method);
    }
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(shellChanges.count(), 0);
    EXPECT_FALSE(features.shell->openHomeRequested());
    EXPECT_FALSE(features.shell->overlayVisible());
}

} // namespace
} // namespace lagwarden
