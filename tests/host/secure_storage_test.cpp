#include "host/plugins/secure_storage_plugin.h"

#include <csignal>
#include <cstdlib>

#include <unistd.h>

#include <QCborMap>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "host/plugins/plugin_registry.h"
#include "support/wait_for.h"

// A test executable of its own: the secure store is reached over the session bus, whose address must be
// set before anything in the process first talks to it. One test only: once the private bus is gone, the
// process's connection to it would end the process at the next turn of the event loop.

namespace lagwarden {
namespace {

class SecureStorageTest : public ::testing::Test {
protected:
    QCoro::Task<QCborValue> call(const QString &method, QCborValue arguments)
    {
        MethodChannel channel(QStringLiteral("lagwarden/plugins/secure_storage"), messenger.app());
        return channel.invokeMethod(method, std::move(arguments));
    }

    Messenger messenger;
    SecureStoragePlugin plugin { PluginRegistrar(messenger.host(), nullptr) };
};

// A private session bus with a keyring daemon on it, unlocked, keeping its files in a temporary home.
class PrivateKeyring {
public:
    // Empty when it could not be started; `why` says what is missing.
    QString start()
    {
        const QString bus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (bus.isEmpty() || keyring.isEmpty())
            return QStringLiteral("needs dbus-daemon and gnome-keyring-daemon (packages dbus, gnome-keyring)");
        // The bus outlives the test: once it goes, this process's connection to it ends the process at
        // the next turn of the event loop, so it is only killed after main has returned.
        const QString address = QStringLiteral("unix:path=") + _home.filePath(QStringLiteral("bus"));
        QProcess launcher;
        launcher.start(bus,
            { QStringLiteral("--session"), QStringLiteral("--fork"), QStringLiteral("--address=") + address,
                QStringLiteral("--print-pid=1") });
        if (!launcher.waitForFinished(10000) || launcher.exitCode() != 0)
            return QStringLiteral("the session bus did not start");
        busPid = launcher.readAllStandardOutput().trimmed().toLongLong();
        std::atexit([] {
            if (busPid > 0)
                ::kill(pid_t(busPid), SIGKILL);
        });
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

        QProcess daemon; // forks the keyring daemon once it is ready, then ends
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), _home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), _home.filePath(QStringLiteral("data")));
        daemon.setProcessEnvironment(environment);
        // In a session of its own: when its bus goes away the daemon signals its whole process group,
        // which must not include this test.
        daemon.setChildProcessModifier([] { ::setsid(); });
        daemon.start(keyring, { QStringLiteral("--unlock"), QStringLiteral("--components=secrets") });
        daemon.write("keyring password for this test only");
        daemon.closeWriteChannel();
        if (!daemon.waitForFinished(30000) || daemon.exitCode() != 0)
            return QStringLiteral("the keyring daemon did not start");
        // The daemon answers before its login collection exists; a write in between fails with "Object
        // does not exist". Wait until the collection is published.
        if (!test::spinUntil([] { return loginCollectionExists(); }, std::chrono::seconds(20)))
            return QStringLiteral("the keyring daemon published no login collection");
        return {};
    }

    // The keyring daemon ends with its bus.
    static inline qint64 busPid = 0;

private:
    static bool loginCollectionExists()
    {
        QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
            QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.Secret.Service") << QStringLiteral("Collections");
        // Without this the bus would start a second keyring daemon of its own for the name, one that
        // knows neither this test's home nor its password.
        get.setAutoStartService(false);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
        const auto paths = qdbus_cast<QList<QDBusObjectPath>>(value);
        return std::any_of(paths.begin(), paths.end(), [](const QDBusObjectPath &path) {
            return path.path() == QStringLiteral("/org/freedesktop/secrets/collection/login");
        });
    }

    QTemporaryDir _home;
};

TEST_F(SecureStorageTest, StoresAndReadsASecret)
{
    PrivateKeyring keyring;
    const QString missing = keyring.start();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();

    const QString key = QStringLiteral("desktop_billing_identity");
    const QCborMap named { { QStringLiteral("key"), key } };
    EXPECT_EQ(test::waitFor(call(QStringLiteral("read"), named)), QCborValue(nullptr));

    for (const QString &secret : { QStringLiteral("{\"token\":\"ä-first\"}"), QStringLiteral("second") }) {
        const QCborMap write { { QStringLiteral("key"), key }, { QStringLiteral("value"), secret } };
        EXPECT_EQ(test::waitFor(call(QStringLiteral("write"), write)), QCborValue(nullptr));
        EXPECT_EQ(test::waitFor(call(QStringLiteral("read"), named)), QCborValue(secret));
    }
}

} // namespace
} // namespace lagwarden
