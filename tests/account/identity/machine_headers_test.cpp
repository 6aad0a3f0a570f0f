#include "services/account/machine_headers.h"

#include <QSysInfo>

#include <gtest/gtest.h>

namespace lagwarden {
namespace {

TEST(MachineHash, IsTheSha256OfPlatformHostAndUser)
{
    // Digests of "macos|studio-7|alice" and "macos|studio-7|".
    EXPECT_EQ(machineHashOf(QStringLiteral("studio-7"), QStringLiteral("alice")),
        QStringLiteral("bf4ccf54a1b0914082bb08d9e00c03184095e33011e7ae1303f7c5adaf88552c"));
    EXPECT_EQ(machineHashOf(QStringLiteral("studio-7"), QString()),
        QStringLiteral("b6807d6d7c839ea289eff9103d1beeae95c6dd68424da86da2849db7f96a526d"));
    EXPECT_EQ(machineHashOf(QString(), QStringLiteral("alice")), std::nullopt);
}

TEST(MachineHeaders, CarryTheHashOrNothing)
{
    EXPECT_TRUE(machineHeadersFor(std::nullopt).isEmpty());
    const RequestHeaders expected { { "x-lagwarden-machine", "bf4c" } };
    EXPECT_EQ(machineHeadersFor(QStringLiteral("bf4c")), expected);
}

// Restores an environment variable when the test ends.
class EnvironmentGuard {
public:
    explicit EnvironmentGuard(const char *name)
        : _name(name)
        , _wasSet(qEnvironmentVariableIsSet(name))
        , _value(qgetenv(name))
    {
    }
    ~EnvironmentGuard()
    {
        if (_wasSet)
            qputenv(_name, _value);
        else
            qunsetenv(_name);
    }

private:
    const char *_name;
    bool _wasSet;
    QByteArray _value;
};

TEST(MachineHeaders, TakeTheUserFromUserThenUsername)
{
    const QString host = QSysInfo::machineHostName();
    if (host.isEmpty())
        GTEST_SKIP() << "this machine reports no host name";
    EnvironmentGuard user("USER");
    EnvironmentGuard userName("USERNAME");

    qputenv("USER", "alice");
    qputenv("USERNAME", "bob");
    EXPECT_EQ(computeMachineHash(), machineHashOf(host, QStringLiteral("alice")));
    qunsetenv("USER");
    EXPECT_EQ(computeMachineHash(), machineHashOf(host, QStringLiteral("bob")));
    qunsetenv("USERNAME");
    EXPECT_EQ(computeMachineHash(), machineHashOf(host, QString()));
    EXPECT_EQ(machineHeaders(), machineHeadersFor(machineHashOf(host, QString())));
}

} // namespace
} // namespace lagwarden
