#include "models/app/desktop_status_snapshot.h"

#include <QCborMap>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"

namespace lagwarden {
namespace {

QuickStats stats(double latencyMs, double lossPercent, double downMbps, double upMbps, std::optional<QString> grade)
{
    QuickStats quick;
    quick.latencyMs = latencyMs;
    quick.packetLossPercent = lossPercent;
    quick.bandwidthMbps = downMbps;
    quick.uploadMbps = upMbps;
    quick.bufferbloatGrade = std::move(grade);
    return quick;
}

QuickStats withJitter(QuickStats quick, double jitterMs)
{
    quick.jitterMs = jitterMs;
    return quick;
}

DesktopStatusInputs measured(QuickStats quick)
{
    DesktopStatusInputs inputs;
    inputs.hasTestResult = true;
    inputs.quickStats = std::move(quick);
    return inputs;
}

TEST(DesktopStatusSnapshot, TitleDetailAndMenuBarTextFollowTheState)
{
    const QString hint = QStringLiteral("Run a connection test to establish a baseline");
    DesktopStatusInputs optimized = measured(stats(79.6, 0, 94.5, 10.49, QStringLiteral("B")));
    optimized.optimizationStatus = OptimizationStatus::optimized;
    DesktopStatusInputs attentionButOptimized = measured(stats(80, 0, 100, 20, QStringLiteral("A")));
    attentionButOptimized.optimizationStatus = OptimizationStatus::optimized;
    DesktopStatusInputs statsWithoutResult; // figures count as a measurement even without a result time
    statsWithoutResult.quickStats = stats(0, 0.5, 0, 0, std::nullopt);
    DesktopStatusInputs live = measured(stats(20, 0, 300, 40, QStringLiteral("A+")));
    live.liveLatencyMs = 23.5;
    DesktopStatusInputs liveZero = live;
    liveZero.liveLatencyMs = 0.0;
    DesktopStatusInputs liveBeforeTest;
    liveBeforeTest.liveLatencyMs = 12.4;

    struct Case {
        const char *name;
        DesktopStatusInputs inputs;
        QString title;
        QString detail;
        QString menuBarText;
    };
    const Case cases[] = {
        { "before the first test", DesktopStatusInputs {}, QStringLiteral("Waiting for first test"), hint, QString() },
        { "just below the latency limit", measured(stats(79.6, 0, 94.5, 10.49, QStringLiteral("B"))),
            QStringLiteral("Connection healthy"), QStringLiteral("80 ms latency · ↓95 ↑10 Mbps · bloat B"), QString() },
        { "optimized", optimized, QStringLiteral("Connection optimized"),
            QStringLiteral("80 ms latency · ↓95 ↑10 Mbps · bloat B"), QString() },
        // Grade C is the first grade whose rise the verdict counts as a fault: a bed's 20 Mbit/s link that
        // rose from 0.37 ms to 89 ms under load.
        { "grade C", measured(stats(0.37, 0, 19.2, 19.2, QStringLiteral("C"))),
            QStringLiteral("Connection needs attention"), QStringLiteral("0 ms latency · ↓19 ↑19 Mbps · bloat C"),
            QString() },
        { "at the latency limit", attentionButOptimized, QStringLiteral("Connection needs attention"),
            QStringLiteral("80 ms latency · ↓100 ↑20 Mbps · bloat A"), QString() },
        { "grade D with a fast link", measured(stats(10, 0, 500, 50, QStringLiteral("D"))),
            QStringLiteral("Connection needs attention"), QStringLiteral("10 ms latency · ↓500 ↑50 Mbps · bloat D"),
            QString() },
        { "grade F", measured(stats(10, 0, 500, 50, QStringLiteral("F"))), QStringLiteral("Connection needs attention"),
            QStringLiteral("10 ms latency · ↓500 ↑50 Mbps · bloat F"), QString() },
        { "one percent loss", measured(stats(10, 1.0, 500, 50, QStringLiteral("A"))),
            QStringLiteral("Connection needs attention"), QStringLiteral("10 ms latency · ↓500 ↑50 Mbps · bloat A"),
            QString() },
        // Jitter above 10 ms makes the verdict count high idle latency, the figures otherwise fine.
        { "jitter at the verdict's bound", measured(withJitter(stats(10, 0, 500, 50, QStringLiteral("A")), 10.0)),
            QStringLiteral("Connection healthy"), QStringLiteral("10 ms latency · ↓500 ↑50 Mbps · bloat A"),
            QString() },
        { "jitter above the verdict's bound", measured(withJitter(stats(10, 0, 500, 50, QStringLiteral("A")), 10.1)),
            QStringLiteral("Connection needs attention"), QStringLiteral("10 ms latency · ↓500 ↑50 Mbps · bloat A"),
            QString() },
        { "halves away from zero, no grade", measured(stats(12.5, 0, 2.5, 0.5, std::nullopt)),
            QStringLiteral("Connection healthy"), QStringLiteral("13 ms latency · ↓3 ↑1 Mbps · bloat —"), QString() },
        { "a result of zeros", measured(QuickStats {}), QStringLiteral("Connection healthy"),
            QStringLiteral("0 ms latency · ↓0 ↑0 Mbps · bloat —"), QString() },
        { "loss without a result time", statsWithoutResult, QStringLiteral("Connection healthy"),
            QStringLiteral("0 ms latency · ↓0 ↑0 Mbps · bloat —"), QString() },
        { "live latency", live, QStringLiteral("Connection healthy"),
            QStringLiteral("20 ms latency · ↓300 ↑40 Mbps · bloat A+"), QStringLiteral("24 ms") },
        { "live latency of zero", liveZero, QStringLiteral("Connection healthy"),
            QStringLiteral("20 ms latency · ↓300 ↑40 Mbps · bloat A+"), QString() },
        { "live latency before any test", liveBeforeTest, QStringLiteral("Waiting for first test"), hint,
            QStringLiteral("12 ms") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DesktopStatusSnapshot snapshot = DesktopStatusSnapshot::fromAppState(c.inputs, AppLocalizationsEn());
        EXPECT_EQ(snapshot.title, c.title);
        EXPECT_EQ(snapshot.detail, c.detail);
        EXPECT_EQ(snapshot.menuBarText, c.menuBarText);
        EXPECT_FALSE(snapshot.isTesting);
        EXPECT_FALSE(snapshot.isSessionActive);
    }
}

TEST(DesktopStatusSnapshot, ATestRunningOutranksEverythingElse)
{
    DesktopStatusInputs inputs = measured(stats(150, 5, 10, 1, QStringLiteral("F")));
    inputs.isTesting = true;
    inputs.isSessionActive = true;
    inputs.gameName = QStringLiteral("Valorant");
    inputs.canApplySystemChanges = true;
    inputs.liveLatencyMs = 31.0;
    const DesktopStatusSnapshot snapshot = DesktopStatusSnapshot::fromAppState(inputs, AppLocalizationsEn());
    EXPECT_EQ(snapshot,
        (DesktopStatusSnapshot { QStringLiteral("Testing connection…"),
            QStringLiteral("Measuring speed and responsiveness under load"), true, true, false, QString() }));
}

TEST(DesktopStatusSnapshot, AGamingSessionIsNamedAfterItsGame)
{
    struct Case {
        std::optional<QString> game;
        QString title;
    };
    const Case cases[] = {
        { QStringLiteral("  Valorant "), QStringLiteral("Valorant session") },
        { QStringLiteral(" \t "), QStringLiteral("Gaming session active") },
        { std::nullopt, QStringLiteral("Gaming session active") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        DesktopStatusInputs inputs = measured(stats(120, 0, 50, 5, QStringLiteral("D"))); // attention is not shown
        inputs.isSessionActive = true;
        inputs.gameName = c.game;
        inputs.canApplySystemChanges = true;
        inputs.liveLatencyMs = 40.4;
        const DesktopStatusSnapshot snapshot = DesktopStatusSnapshot::fromAppState(inputs, AppLocalizationsEn());
        EXPECT_EQ(snapshot,
            (DesktopStatusSnapshot { c.title, QStringLiteral("120 ms latency · ↓50 ↑5 Mbps · bloat D"), false, true,
                true, QStringLiteral("40 ms") }));
    }
}

TEST(DesktopStatusSnapshot, ThePlatformMessageHoldsTheSevenKeysInOrder)
{
    const DesktopStatusSnapshot snapshot { QStringLiteral("Connection healthy"), QStringLiteral("9 ms latency"), false,
        true, false, QStringLiteral("9 ms") };
    EXPECT_EQ(snapshot.tooltip(), QStringLiteral("Lagwarden — Connection healthy — 9 ms latency"));
    const QCborMap message = snapshot.toPlatformMessage();
    QStringList keys;
    for (auto it = message.cbegin(); it != message.cend(); ++it)
        keys.append(it.key().toString());
    EXPECT_EQ(keys,
        (QStringList { "title", "detail", "tooltip", "isTesting", "isSessionActive", "canOptimize", "menuBarText" }));
    EXPECT_EQ(message.value(QStringLiteral("tooltip")).toString(), snapshot.tooltip());
    EXPECT_EQ(message.value(QStringLiteral("isSessionActive")), QCborValue(true));
    EXPECT_EQ(message.value(QStringLiteral("isTesting")), QCborValue(false));
    EXPECT_EQ(message.value(QStringLiteral("menuBarText")).toString(), QStringLiteral("9 ms"));
}

} // namespace
} // namespace lagwarden
