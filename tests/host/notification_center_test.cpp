#include "host/notification_center.h"

#include <QCborMap>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include "channels/method_channel.h"
#include "support/scripted_host.h"
#include "support/wait_for.h"

// A test executable of its own, run by dbus-run-session on a private session bus: the desktop's
// notification service is played by the test, on a second connection to that bus.

namespace lagwarden {
namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");

class FakeNotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString appName;
        uint replacesId = 0;
        QString summary;
        QString body;
        QVariantMap hints;
        int timeout = 0;
    };

    QList<Shown> shown;
    bool refusing = false;

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &, const QString &summary, const QString &body,
        const QStringList &, const QVariantMap &hints, int timeout)
    {
        if (refusing) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("notifications are switched off"));
            return 0;
        }
        shown.append({ appName, replacesId, summary, body, hints, timeout });
        return uint(shown.size()) + 40;
    }

    QStringList GetCapabilities()
    {
        if (refusing)
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("notifications are switched off"));
        return { QStringLiteral("body"), QStringLiteral("sound") };
    }
};

class NotificationCenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || !QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "needs a session bus of its own (run under dbus-run-session, package dbus)";
        configureNotificationChannelHandler(channel);
    }

    void TearDown() override
    {
        if (_published) {
            _bus.unregisterService(serviceName);
            _bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    }

    // The service appears on the bus, as a desktop's would.
    void publish()
    {
        _bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications"));
        ASSERT_TRUE(_bus.registerObject(
            QStringLiteral("/org/freedesktop/Notifications"), &fake, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(_bus.registerService(serviceName));
        _published = true;
    }

    QCoro::Task<QCborValue> invoke(const QString &method, QCborValue arguments)
    {
        MethodChannel app(QStringLiteral("lagwarden/local_notifications"), messenger.app());
        return app.invokeMethod(method, std::move(arguments)); // the call outlives the channel object
    }
    QCborValue call(const QString &method, QCborValue arguments = QCborValue(nullptr))
    {
        return test::waitFor(invoke(method, std::move(arguments)));
    }
    ChannelError failure(const QString &method, QCborValue arguments)
    {
        return test::callFailure(invoke(method, std::move(arguments)));
    }

    static QCborMap notification(QCborValue title, QCborValue body)
    {
        QCborMap map;
        if (!title.isUndefined())
            map.insert(QStringLiteral("title"), title);
        if (!body.isUndefined())
            map.insert(QStringLiteral("body"), body);
        return map;
    }

    Messenger messenger;
    MethodChannel channel { QStringLiteral("lagwarden/local_notifications"), messenger.host() };
    FakeNotificationService fake;

private:
    QDBusConnection _bus { QString() };
    bool _published = false;
};

TEST_F(NotificationCenterTest, ShowsEachNotificationAsANewOne)
{
    publish();
    const QCborMap twice = notification(QStringLiteral("Network changed"), QStringLiteral("Now on Wi-Fi"));
    EXPECT_EQ(call(QStringLiteral("show"), twice), QCborValue(true));
    EXPECT_EQ(call(QStringLiteral("show"), twice), QCborValue(true));
    QCborMap extra = notification(QStringLiteral("Test finished"), QString());
    extra.insert(QStringLiteral("identifier"), QStringLiteral("mine")); // extra keys are not looked at
    EXPECT_EQ(call(QStringLiteral("show"), extra), QCborValue(true));

    ASSERT_EQ(fake.shown.size(), 3);
    for (const FakeNotificationService::Shown &shown : fake.shown) {
        EXPECT_EQ(shown.appName, QStringLiteral("Lagwarden"));
        EXPECT_EQ(shown.replacesId, 0u); // two alike are still two
        EXPECT_EQ(shown.hints.value(QStringLiteral("sound-name")), QVariant(QStringLiteral("message-new-instant")));
        EXPECT_EQ(shown.timeout, -1);
    }
    EXPECT_EQ(fake.shown[1].summary, QStringLiteral("Network changed"));
    EXPECT_EQ(fake.shown[1].body, QStringLiteral("Now on Wi-Fi"));
    EXPECT_EQ(fake.shown[2].body, QString());
}

TEST_F(NotificationCenterTest, RefusesANotificationWithoutBothTexts)
{
    publish();
    const QCborValue payloads[] = {
        notification(QCborValue(), QStringLiteral("body only")),
        notification(7, QStringLiteral("a number for a title")),
        notification(QStringLiteral("title only"), QCborValue()),
        QCborValue(nullptr),
        QCborValue(QStringLiteral("title")),
    };
    for (const QCborValue &payload : payloads) {
        SCOPED_TRACE(payload.toDiagnosticNotation().toStdString());
        const ChannelError error = failure(QStringLiteral("show"), payload);
        EXPECT_EQ(error.failure(), ChannelFailure::errorAnswer);
        EXPECT_EQ(error.code(), QStringLiteral("ERR_INVALID_NOTIFICATION"));
        EXPECT_EQ(error.message(), QStringLiteral("Notification title or body was missing."));
        EXPECT_EQ(error.details(), QCborValue(nullptr));
    }
    EXPECT_TRUE(fake.shown.isEmpty());
}

TEST_F(NotificationCenterTest, PermissionIsTheServicesAnswer)
{
    EXPECT_EQ(call(QStringLiteral("requestPermission")), QCborValue(false)); // no service on the bus
    EXPECT_EQ(call(QStringLiteral("show"), notification(QStringLiteral("a"), QStringLiteral("b"))), QCborValue(false));

    publish();
    EXPECT_EQ(call(QStringLiteral("requestPermission")), QCborValue(true));

    fake.refusing = true; // an error of the service is only a "no"
    EXPECT_EQ(call(QStringLiteral("requestPermission")), QCborValue(false));
    EXPECT_EQ(call(QStringLiteral("show"), notification(QStringLiteral("a"), QStringLiteral("b"))), QCborValue(false));
    EXPECT_TRUE(fake.shown.isEmpty());
}

TEST_F(NotificationCenterTest, AnswersOtherMethodsNotImplemented)
{
    EXPECT_EQ(failure(QStringLiteral("remove"), QCborValue(nullptr)).failure(), ChannelFailure::notImplemented);
}

} // namespace
} // namespace lagwarden

#include "notification_center_test.moc"
