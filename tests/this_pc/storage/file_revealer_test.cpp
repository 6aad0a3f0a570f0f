#include "services/platform/file_revealer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include "support/wait_for.h"

// A test executable of its own, run by dbus-run-session on a private session bus: the desktop's file
// manager is played by the test, on a second connection to that bus.

namespace lagwarden {
namespace {

const QString serviceName = QStringLiteral("org.freedesktop.FileManager1");
const QString objectPath = QStringLiteral("/org/freedesktop/FileManager1");

class FakeFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<QStringList> shown;
    QStringList startupIds;

public slots:
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        shown.append(uris);
        startupIds.append(startupId);
    }
};

class FileRevealerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || !QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "needs a session bus of its own (run under dbus-run-session, package dbus)";
    }
    void TearDown() override
    {
        if (_published) {
            _bus.unregisterService(serviceName);
            _bus.unregisterObject(objectPath);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
    }
    void publish()
    {
        _bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-file-manager"));
        ASSERT_TRUE(_bus.registerObject(objectPath, &fake, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(_bus.registerService(serviceName));
        _published = true;
    }

    FakeFileManager fake;

private:
    QDBusConnection _bus { QString() };
    bool _published = false;
};

TEST_F(FileRevealerTest, AsksTheFileManagerToShowTheFile)
{
    publish();
    const FreedesktopFileRevealer revealer;
    test::waitFor(revealer.reveal(QStringLiteral("/home/alex/Library/Caches/com.example app")));
    ASSERT_EQ(fake.shown.size(), 1);
    EXPECT_EQ(fake.shown[0], QStringList { QStringLiteral("file:///home/alex/Library/Caches/com.example%20app") });
    EXPECT_EQ(fake.startupIds[0], QString());
}

TEST_F(FileRevealerTest, FailsWhenNoFileManagerAnswers)
{
    const FreedesktopFileRevealer revealer;
    EXPECT_THROW(test::waitFor(revealer.reveal(QStringLiteral("/home/alex"))), FileRevealError);
}

} // namespace
} // namespace lagwarden

#include "file_revealer_test.moc"
