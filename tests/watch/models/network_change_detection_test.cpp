#include "models/watch/network_change_detection.h"

#include <gtest/gtest.h>

namespace lagwarden {
namespace {

ConnectionTestResult resultOn(int second, std::optional<QString> fingerprint, std::optional<QString> interfaceType)
{
    ConnectionTestResult result;
    result.timestamp = Instant::fromMilliseconds(1'767'225'600'000).addSeconds(second);
    result.context.networkFingerprint = std::move(fingerprint);
    result.context.interfaceType = std::move(interfaceType);
    return result;
}

TEST(NetworkChanges, AreFoundBetweenResultsThatHaveAFingerprint)
{
    const QString wifi = QStringLiteral("wifi");
    const QList<ConnectionTestResult> history {
        resultOn(1, QStringLiteral("A"), wifi),
        resultOn(2, std::nullopt, QStringLiteral("ethernet")), // passed over
        resultOn(3, QStringLiteral(""), QStringLiteral("ethernet")), // so is an empty one
        resultOn(4, QStringLiteral("A"), wifi),
        resultOn(5, QStringLiteral("B"), QStringLiteral("ethernet")),
        resultOn(6, QStringLiteral("B"), std::nullopt),
        resultOn(7, QStringLiteral("A"), std::nullopt),
    };
    const QList<NetworkChangeNotice> notices = detectNetworkChanges(history);
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(notices[0], (NetworkChangeNotice { history[4].timestamp, wifi, QStringLiteral("ethernet") }));
    EXPECT_EQ(notices[1], (NetworkChangeNotice { history[6].timestamp, std::nullopt, std::nullopt }));
    EXPECT_TRUE(detectNetworkChanges({}).isEmpty());
    EXPECT_TRUE(detectNetworkChanges({ history[0] }).isEmpty());
}

// What a change of the history brought is told by the notices themselves, not by how many there are.
TEST(NetworkChanges, NewOnesAreTheNoticesNotHeldBefore)
{
    const auto at = [](int second) { return Instant::fromMilliseconds(1'767'225'600'000).addSeconds(second); };
    const NetworkChangeNotice toEthernet { at(2), QStringLiteral("wifi"), QStringLiteral("ethernet") };
    const NetworkChangeNotice toWifi { at(5), QStringLiteral("ethernet"), QStringLiteral("wifi") };
    const NetworkChangeNotice otherWifi { at(9), QStringLiteral("wifi"), QStringLiteral("wifi") };
    struct Case {
        const char *name;
        QList<NetworkChangeNotice> before;
        QList<NetworkChangeNotice> after;
        QList<NetworkChangeNotice> added;
    };
    const Case cases[] = {
        { "one more", { toEthernet }, { toEthernet, toWifi }, { toWifi } },
        { "the oldest gave way as a new one came", { toEthernet, toWifi }, { toWifi, otherWifi }, { otherWifi } },
        { "the oldest gave way, nothing came", { toEthernet, toWifi }, { toWifi }, {} },
        { "unchanged", { toEthernet, toWifi }, { toEthernet, toWifi }, {} },
        { "after a clear", {}, { otherWifi }, { otherWifi } },
        { "cleared", { toEthernet, toWifi }, {}, {} },
        { "the same notice twice counts twice", { toEthernet }, { toEthernet, toEthernet }, { toEthernet } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(newNetworkChanges(c.before, c.after), c.added);
    }
}

TEST(NetworkChanges, SummaryNamesBothKindsOfNetwork)
{
    struct Case {
        std::optional<QString> from;
        std::optional<QString> to;
        const char *summary;
    };
    const Case cases[] = {
        { QStringLiteral("wifi"), QStringLiteral("wifi"), "Lagwarden detected a different Wi-Fi network." },
        { QStringLiteral("wifi"), QStringLiteral("ethernet"), "Connection changed from Wi-Fi to Ethernet." },
        { QStringLiteral("Ethernet"), QStringLiteral("cellular"), "Connection changed from Ethernet to cellular." },
        { std::nullopt, QStringLiteral("other"), "Lagwarden detected a different network network." },
        { QStringLiteral("WIFI"), std::nullopt, "Connection changed from Wi-Fi to network." },
    };
    for (const Case &c : cases) {
        const NetworkChangeNotice notice { Instant(), c.from, c.to };
        EXPECT_EQ(summary(notice), QString::fromLatin1(c.summary));
    }
}

} // namespace
} // namespace lagwarden
