#include "services/platform/desktop_status_bridge.h"

#include <QCborMap>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "support/scripted_host.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

// Stands in for the controller and the live latency: something that notifies.
class ChangeSource : public QObject {
    Q_OBJECT
signals:
    void changed();
};

const QString tray = QStringLiteral("lagwarden/tray");
const QString updateStatus = QStringLiteral("updateStatus");

class DesktopStatusBridgeTest : public ::testing::Test {
protected:
    DesktopStatusBridgeTest()
    {
        bridge.listenTo(&controller, &ChangeSource::changed);
        bridge.listenTo(&liveLatency, &ChangeSource::changed);
    }

    ~DesktopStatusBridgeTest() override
    {
        // Every send must have its answer before the host goes away.
        EXPECT_TRUE(test::spinUntil([&] { return bridge.sendsInFlight() == 0; }));
    }

    // Lets every send under way get its answer.
    void settle()
    {
        ASSERT_TRUE(test::spinUntil([&] { return bridge.sendsInFlight() == 0; }));
    }

    QList<MethodCall> sent() const { return host.calls(tray); }

    test::ScriptedHost host;
    ChangeSource controller;
    ChangeSource liveLatency;
    DesktopStatusInputs inputs;
    DesktopStatusBridge bridge { [this] { return DesktopStatusSnapshot::fromAppState(inputs, AppLocalizationsEn()); },
        std::make_shared<MethodChannelDesktopStatusSink>(host.appMessenger()) };
};

TEST_F(DesktopStatusBridgeTest, SendsTheFirstSnapshotAtStartAndThenOnlyVisibleChanges)
{
    host.answer(tray, updateStatus);
    emit controller.changed(); // not started yet: nothing goes out
    settle();
    EXPECT_TRUE(sent().isEmpty());

    bridge.start();
    bridge.start();
    settle();
    ASSERT_EQ(sent().size(), 1);
    EXPECT_EQ(sent()[0].method, updateStatus);
    const DesktopStatusSnapshot first = DesktopStatusSnapshot::fromAppState(inputs, AppLocalizationsEn());
    EXPECT_EQ(sent()[0].arguments, QCborValue(first.toPlatformMessage()));

    // Notifications that change nothing visible send nothing: 23.4 and 23.2 ms both read "23 ms".
    inputs.liveLatencyMs = 23.4;
    emit liveLatency.changed();
    settle();
    ASSERT_EQ(sent().size(), 2);
    EXPECT_EQ(sent()[1].arguments.toMap().value(QStringLiteral("menuBarText")).toString(), QStringLiteral("23 ms"));
    inputs.liveLatencyMs = 23.2;
    emit liveLatency.changed();
    emit controller.changed();
    emit controller.changed();
    settle();
    EXPECT_EQ(sent().size(), 2);

    inputs.isTesting = true;
    emit controller.changed();
    emit controller.changed(); // remembered before the answer: a burst sends once
    settle();
    ASSERT_EQ(sent().size(), 3);
    EXPECT_EQ(sent()[2].arguments.toMap().value(QStringLiteral("isTesting")), QCborValue(true));
}

TEST_F(DesktopStatusBridgeTest, ForgetsWhatItSentWhileTheHostHasNoHandler)
{
    bridge.start(); // the host has not opened the channel
    settle();
    EXPECT_FALSE(bridge.lastSent().has_value());

    // The next notification sends again although nothing changed, and now the host takes it.
    host.answer(tray, updateStatus);
    emit controller.changed();
    settle();
    ASSERT_EQ(sent().size(), 1);
    EXPECT_TRUE(bridge.lastSent().has_value());
    emit controller.changed();
    settle();
    EXPECT_EQ(sent().size(), 1);
}

TEST_F(DesktopStatusBridgeTest, ForgetsWhatItSentWhenTheHostHandlesNoUpdates)
{
    host.open(tray); // a handler that answers not-implemented
    bridge.start();
    settle();
    EXPECT_FALSE(bridge.lastSent().has_value());
    emit controller.changed();
    settle();
    EXPECT_EQ(sent().size(), 2);
}

TEST_F(DesktopStatusBridgeTest, KeepsASnapshotTheHostRefused)
{
    host.fail(tray, updateStatus, QStringLiteral("ERR_INVALID_STATUS"),
        QStringLiteral("Desktop status payload was missing."));
    bridge.start();
    settle();
    ASSERT_EQ(sent().size(), 1);
    EXPECT_TRUE(bridge.lastSent().has_value());
    emit controller.changed();
    settle();
    EXPECT_EQ(sent().size(), 1); // the error answer is not a reason to send the same again
}

} // namespace
} // namespace lagwarden

#include "desktop_status_bridge_test.moc"
