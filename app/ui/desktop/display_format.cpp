#include "ui/desktop/display_format.h"

#include <cmath>

#include <QDateTime>

#include "core/number_format.h"
#include "l10n/date_patterns.h"
#include "l10n/generated/app_localizations.h"
#include "state/measurement_coordinator.h"

namespace lagwarden {

namespace {

const QString missing = QStringLiteral("\u2014");

// Callers pass finite values; should one slip through, it shows as missing rather than as "NaN" or a
// saturated integer that looks like a real measurement.
bool absent(const std::optional<double> &value)
{
    return !value || !std::isfinite(*value);
}

} // namespace

QString withUnit(const QString &number, const QString &unit)
{
    return number + QLatin1Char(' ') + unit;
}

QString formatMs(std::optional<double> ms)
{
    if (absent(ms))
        return missing;
    return QString::number(roundHalfAwayFromZero(*ms));
}

QString formatMsWithUnit(std::optional<double> ms, const AppLocalizations &strings)
{
    if (absent(ms))
        return missing;
    return withUnit(formatMs(ms), strings.unitMilliseconds());
}

QString formatLatencyMs(std::optional<double> ms)
{
    if (absent(ms))
        return missing;
    if (*ms >= 1.0 || *ms <= -1.0 || *ms == 0.0)
        return formatMs(ms);
    const QString text = formatFixed(*ms, 2);
    if (text == QLatin1String("0.00"))
        return QStringLiteral("< 0.01");
    // 0.995 and up round to a whole millisecond.
    return text == QLatin1String("1.00") || text == QLatin1String("-1.00") ? formatMs(ms) : text;
}

QString formatLatencyMsWithUnit(std::optional<double> ms, const AppLocalizations &strings)
{
    if (absent(ms))
        return missing;
    return withUnit(formatLatencyMs(ms), strings.unitMilliseconds());
}

QString formatMbps(std::optional<double> mbps)
{
    if (absent(mbps))
        return missing;
    return formatFixed(*mbps, 1);
}

QString formatMbpsWithUnit(std::optional<double> mbps, const AppLocalizations &strings)
{
    if (absent(mbps))
        return missing;
    return withUnit(formatMbps(mbps), strings.unitMbps());
}

QString formatPercent(std::optional<double> percent)
{
    if (absent(percent))
        return missing;
    return formatFixed(*percent, 1) + QLatin1Char('%');
}

QString formatSignedWhole(std::optional<double> value)
{
    if (absent(value))
        return missing;
    const qint64 whole = roundHalfAwayFromZero(*value);
    return whole >= 1 ? QLatin1Char('+') + QString::number(whole) : QString::number(whole);
}

QString formatClock(const QDateTime &time)
{
    const QTime clock = time.time();
    return QStringLiteral("%1:%2")
        .arg(clock.hour(), 2, 10, QLatin1Char('0'))
        .arg(clock.minute(), 2, 10, QLatin1Char('0'));
}

QString formatWeekdayClock(Instant at, const QString &localeName)
{
    const QDateTime local = at.toDateTimeLocal();
    return formatWeekdayShort(local, localeName) + QLatin1Char(' ') + formatClock(local);
}

QString formatMinutes(std::chrono::milliseconds duration)
{
    // duration_cast truncates toward zero, which is the rule: -90 s is -1 minute, not -2.
    return QString::number(std::chrono::duration_cast<std::chrono::minutes>(duration).count());
}

std::optional<QString> measurementWaitText(const AppLocalizations &strings, std::optional<LoadedMeasurement> holder)
{
    if (!holder)
        return std::nullopt;
    QString name;
    switch (*holder) {
    case LoadedMeasurement::connectionTest:
        name = strings.measureNameConnectionTest();
        break;
    case LoadedMeasurement::backgroundCheck:
        name = strings.measureNameBackgroundCheck();
        break;
    case LoadedMeasurement::queueLocator:
        name = strings.measureNameQueueLocator();
        break;
    case LoadedMeasurement::ecnCheck:
        name = strings.measureNameEcnCheck();
        break;
    case LoadedMeasurement::routerCheck:
        name = strings.measureNameRouterCheck();
        break;
    case LoadedMeasurement::checkUp:
        name = strings.measureNameCheckUp();
        break;
    case LoadedMeasurement::networkQuality:
        name = strings.measureNameNetworkQuality();
        break;
    }
    return strings.measureWaitingFor(name);
}

} // namespace lagwarden
