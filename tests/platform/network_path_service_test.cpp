#include "services/investigate/network_path_service.h"

#include <QCborMap>

#include <gtest/gtest.h>

#include "support/scripted_host.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

const QString channel = QStringLiteral("lagwarden/network_path");
const QString pathChanged = QStringLiteral("network.pathChanged");

class NetworkPathServiceTest : public ::testing::Test {
protected:
    NetworkPathServiceTest()
    {
        QObject::connect(&service, &NetworkPathService::changes,
            [this](const NetworkPathSnapshot &snapshot) { published.push_back(snapshot); });
    }

    // A report from the host, answered before this returns.
    QCborValue report(QCborValue message, const QString &method = pathChanged)
    {
        return test::waitFor(host.invoke(channel, method, std::move(message)));
    }

    test::ScriptedHost host;
    NetworkPathService service { host.appMessenger() };
    std::vector<NetworkPathSnapshot> published;
};

QCborMap path(QCborValue kind, QCborValue expensive = false, QCborValue constrained = false, QCborValue revision = 1)
{
    QCborMap message;
    if (!kind.isUndefined())
        message.insert(QStringLiteral("kind"), kind);
    message.insert(QStringLiteral("expensive"), expensive);
    message.insert(QStringLiteral("constrained"), constrained);
    message.insert(QStringLiteral("revision"), revision);
    return message;
}

TEST_F(NetworkPathServiceTest, ReadsEachReportIntoASnapshot)
{
    using Kind = NetworkConnectionKind;
    struct Case {
        const char *name;
        QCborMap message;
        std::optional<NetworkPathSnapshot> expected;
    };
    const Case cases[] = {
        { "wifi", path(QStringLiteral("wifi"), true, false, 7),
            NetworkPathSnapshot { Kind::wifi, true, true, false, 7 } },
        { "ethernet", path(QStringLiteral("ethernet"), false, true, 8),
            NetworkPathSnapshot { Kind::ethernet, true, false, true, 8 } },
        { "cellular", path(QStringLiteral("cellular"), false, false, 9),
            NetworkPathSnapshot { Kind::cellular, true, false, false, 9 } },
        { "no usable path", path(QStringLiteral("none"), false, false, 10),
            NetworkPathSnapshot { Kind::unknown, false, false, false, 10 } },
        { "another kind", path(QStringLiteral("other"), false, false, 11),
            NetworkPathSnapshot { Kind::unknown, true, false, false, 11 } },
        { "a kind in other letters", path(QStringLiteral("WiFi"), false, false, 12),
            NetworkPathSnapshot { Kind::unknown, true, false, false, 12 } },
        { "flags as text, revision as a real", path(QStringLiteral("wifi"), QStringLiteral("true"), 1, 13.0),
            NetworkPathSnapshot { Kind::wifi, true, false, false, 0 } },
        { "no kind", path(QCborValue()), std::nullopt },
        { "a number for the kind", path(3), std::nullopt },
    };
    service.start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        published.clear();
        EXPECT_EQ(report(c.message), QCborValue(nullptr));
        if (c.expected) {
            ASSERT_EQ(published.size(), 1u);
            EXPECT_EQ(published[0], *c.expected);
            EXPECT_EQ(service.latest(), c.expected);
        } else {
            EXPECT_TRUE(published.empty());
        }
    }
    // A malformed report keeps the latest as it was.
    EXPECT_EQ(service.latest(), (NetworkPathSnapshot { Kind::wifi, true, false, false, 0 }));
}

TEST_F(NetworkPathServiceTest, PublishesAReportOnlyWhenItDiffersFromTheLatest)
{
    service.start();
    EXPECT_FALSE(service.latest().has_value());
    report(path(QStringLiteral("wifi"), false, false, 1));
    report(path(QStringLiteral("wifi"), false, false, 1));
    ASSERT_EQ(published.size(), 1u);
    report(path(QStringLiteral("wifi"), false, false, 2)); // the same path, told again
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[1].revision, 2);
    EXPECT_EQ(published[0].toString(),
        QStringLiteral("NetworkPathSnapshot(wifi, hasRoute: true, expensive: false, constrained: false)"));
}

TEST_F(NetworkPathServiceTest, AnswersOtherCallsEmptyAndListensOnlyOnceStarted)
{
    EXPECT_EQ(test::callFailure(host.invoke(channel, pathChanged, path(QStringLiteral("wifi")))).failure(),
        ChannelFailure::noHandler);
    service.start();
    service.start();
    EXPECT_EQ(report(path(QStringLiteral("wifi")), QStringLiteral("network.other")), QCborValue(nullptr));
    EXPECT_EQ(report(QCborValue(QStringLiteral("wifi"))), QCborValue(nullptr));
    EXPECT_EQ(report(QCborValue(nullptr)), QCborValue(nullptr));
    EXPECT_TRUE(published.empty());
    EXPECT_FALSE(service.latest().has_value());
}

} // namespace
} // namespace lagwarden
