#include "host/single_instance.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/wait_for.h"

namespace lagwarden {
namespace {

TEST(SingleInstance, TheFirstStartRunsAndEachLaterOneReopensIt)
{
    QTemporaryDir folder;
    SingleInstance running(folder.path());
    ASSERT_TRUE(running.claim());
    QSignalSpy reopened(&running, &SingleInstance::reopenRequested);

    SingleInstance second(folder.path());
    EXPECT_FALSE(second.claim());
    ASSERT_TRUE(test::spinUntil([&] { return reopened.count() == 1; }));
    SingleInstance third(folder.path());
    EXPECT_FALSE(third.claim());
    ASSERT_TRUE(test::spinUntil([&] { return reopened.count() == 2; }));
}

TEST(SingleInstance, AnythingElseOnTheSocketIsIgnored)
{
    QTemporaryDir folder;
    SingleInstance running(folder.path());
    ASSERT_TRUE(running.claim());
    QSignalSpy reopened(&running, &SingleInstance::reopenRequested);
    QLocalSocket socket;
    socket.connectToServer(folder.filePath(QStringLiteral("lagwarden.socket")));
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write("shutdown\n");
    ASSERT_TRUE(socket.waitForBytesWritten(2000));
    ASSERT_TRUE(test::spinUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(reopened.count(), 0);
}

TEST(SingleInstance, AFolderWithoutRoomForTheLockDoesNotStopTheProgram)
{
    SingleInstance instance(QStringLiteral("/nonexistent/lagwarden-runtime"));
    EXPECT_TRUE(instance.claim());
}

} // namespace
} // namespace lagwarden
