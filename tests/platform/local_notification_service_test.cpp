#include "services/platform/local_notification_service.h"

#include <QCborMap>

#include <gtest/gtest.h>

#include "support/scripted_host.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

const QString channel = QStringLiteral("lagwarden/local_notifications");

class LocalNotificationServiceTest : public ::testing::Test {
protected:
    bool show(const QString &title, const QString &body) { return test::waitFor(service.show(title, body)); }
    bool requestPermission() { return test::waitFor(service.requestPermission()); }

    test::ScriptedHost host;
    LocalNotificationService service { host.appMessenger() };
};

TEST_F(LocalNotificationServiceTest, ShowsWhatItIsGivenAndTakesTheHostsAnswer)
{
    host.answer(channel, QStringLiteral("show"), true);
    EXPECT_TRUE(show(QStringLiteral("Test finished"), QString())); // an empty body is the host's to judge
    const QList<MethodCall> calls = host.calls(channel);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].method, QStringLiteral("show"));
    const QCborMap arguments = calls[0].arguments.toMap();
    ASSERT_EQ(arguments.size(), 2);
    EXPECT_EQ(arguments.keys(), (QList<QCborValue> { QStringLiteral("title"), QStringLiteral("body") }));
    EXPECT_EQ(arguments.value(QStringLiteral("title")).toString(), QStringLiteral("Test finished"));
    EXPECT_EQ(arguments.value(QStringLiteral("body")), QCborValue(QString()));

    host.answer(channel, QStringLiteral("show"), false);
    EXPECT_FALSE(show(QStringLiteral("a"), QStringLiteral("b")));
}

TEST_F(LocalNotificationServiceTest, AnythingButTheHostsTrueIsFalse)
{
    EXPECT_FALSE(show(QStringLiteral("a"), QStringLiteral("b"))); // no handler yet
    EXPECT_FALSE(requestPermission());

    host.open(channel); // a handler that knows neither method
    EXPECT_FALSE(show(QStringLiteral("a"), QStringLiteral("b")));
    EXPECT_FALSE(requestPermission());

    host.answer(channel, QStringLiteral("show")); // an answer without a value
    host.answer(channel, QStringLiteral("requestPermission"), QStringLiteral("yes"));
    EXPECT_FALSE(show(QStringLiteral("a"), QStringLiteral("b")));
    EXPECT_FALSE(requestPermission());

    host.fail(channel, QStringLiteral("show"), QStringLiteral("ERR_INVALID_NOTIFICATION"),
        QStringLiteral("Notification title or body was missing."));
    EXPECT_FALSE(show(QStringLiteral("a"), QStringLiteral("b")));
}

TEST_F(LocalNotificationServiceTest, AsksForPermissionWithoutArguments)
{
    host.answer(channel, QStringLiteral("requestPermission"), true);
    EXPECT_TRUE(requestPermission());
    const QList<MethodCall> calls = host.calls(channel);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].method, QStringLiteral("requestPermission"));
    EXPECT_EQ(calls[0].arguments, QCborValue(nullptr));
}

} // namespace
} // namespace lagwarden
