#include "models/app/desktop_status_snapshot.h"

#include "core/number_format.h"
#include "l10n/generated/app_localizations.h"
#include "models/home/connection_verdict.h"

namespace lagwarden {

namespace {

bool hasMeasurement(const DesktopStatusInputs &inputs)
{
    const QuickStats &stats = inputs.quickStats;
    return inputs.hasTestResult || stats.latencyMs > 0 || stats.packetLossPercent > 0 || stats.bandwidthMbps > 0;
}

// A grade of C, D or F is a rise the verdict counts as a fault (one a call would stutter through), and so is
// jitter above the verdict's bound, so the menu never calls such a connection healthy while Home says it
// needs attention.
bool needsAttention(const QuickStats &stats)
{
    const QString grade = stats.bufferbloatGrade.value_or(QString());
    return stats.packetLossPercent >= 1 || stats.latencyMs >= 80 || VerdictThresholds::jitterIsFault(stats.jitterMs)
        || grade == QLatin1String("C") || grade == QLatin1String("D") || grade == QLatin1String("F");
}

QString detailLine(const DesktopStatusInputs &inputs, const AppLocalizations &strings)
{
    if (!hasMeasurement(inputs))
        return strings.trayRunBaselineHint();
    const QuickStats &stats = inputs.quickStats;
    return strings.trayMeasurementDetail(roundHalfAwayFromZero(stats.latencyMs), formatFixed(stats.bandwidthMbps, 0),
        formatFixed(stats.uploadMbps, 0), stats.bufferbloatGrade.value_or(QStringLiteral("—")));
}

QString menuBarTextOf(const DesktopStatusInputs &inputs, const AppLocalizations &strings)
{
    if (inputs.isTesting || !inputs.liveLatencyMs || !(*inputs.liveLatencyMs > 0))
        return {};
    return QString::number(roundHalfAwayFromZero(*inputs.liveLatencyMs)) + QLatin1Char(' ')
        + strings.unitMilliseconds();
}

} // namespace

DesktopStatusSnapshot DesktopStatusSnapshot::fromAppState(
    const DesktopStatusInputs &inputs, const AppLocalizations &strings)
{
    if (inputs.isTesting)
        return DesktopStatusSnapshot { strings.trayTestingTitle(), strings.trayTestingDetail(), true,
            inputs.isSessionActive, false, QString() };

    DesktopStatusSnapshot snapshot;
    snapshot.detail = detailLine(inputs, strings);
    snapshot.canOptimize = inputs.canApplySystemChanges;
    snapshot.menuBarText = menuBarTextOf(inputs, strings);
    if (inputs.isSessionActive) {
        const QString game = inputs.gameName.value_or(QString()).trimmed();
        snapshot.title = game.isEmpty() ? strings.trayGamingSessionActive() : strings.trayNamedSession(game);
        snapshot.isSessionActive = true;
    } else if (!hasMeasurement(inputs)) {
        snapshot.title = strings.trayWaitingFirstTest();
    } else if (needsAttention(inputs.quickStats)) {
        snapshot.title = strings.trayNeedsAttention();
    } else if (inputs.optimizationStatus == OptimizationStatus::optimized) {
        snapshot.title = strings.trayOptimized();
    } else {
        snapshot.title = strings.trayHealthy();
    }
    return snapshot;
}

QString DesktopStatusSnapshot::tooltip() const
{
    return QStringLiteral("Lagwarden — ") + title + QStringLiteral(" — ") + detail;
}

QCborMap DesktopStatusSnapshot::toPlatformMessage() const
{
    // QCborMap keeps the order of insertion, and the host reads the keys in this order.
    QCborMap message;
    message.insert(QStringLiteral("title"), title);
    message.insert(QStringLiteral("detail"), detail);
    message.insert(QStringLiteral("tooltip"), tooltip());
    message.insert(QStringLiteral("isTesting"), isTesting);
    message.insert(QStringLiteral("isSessionActive"), isSessionActive);
    message.insert(QStringLiteral("canOptimize"), canOptimize);
    message.insert(QStringLiteral("menuBarText"), menuBarText);
    return message;
}

} // namespace lagwarden
