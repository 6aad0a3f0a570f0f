#include "models/network_change_detection.h"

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
