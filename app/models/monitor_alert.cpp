#include "models/monitor_alert.h"

#include <array>

namespace lagwarden {

namespace {

struct KindText {
    MonitorAlertKind kind;
    const char *name;
    const char *label;
};

constexpr std::array<KindText, 5> kKinds { {
    { MonitorAlertKind::latencyDegraded, "latencyDegraded", "Latency increased" },
    { MonitorAlertKind::bufferbloatRegressed, "bufferbloatRegressed", "Lag under load increased" },
    { MonitorAlertKind::throughputDropped, "throughputDropped", "Speed dropped" },
    { MonitorAlertKind::packetLoss, "packetLoss", "Packet loss detected" },
    { MonitorAlertKind::connectionUnreachable, "connectionUnreachable", "Connection unreachable" },
} };

const KindText &textOf(MonitorAlertKind kind)
{
    for (const KindText &text : kKinds) {
        if (text.kind == kind)
            return text;
    }
    return kKinds.back();
}

} // namespace

QString name(MonitorAlertKind kind)
{
    return QString::fromLatin1(textOf(kind).name);
}

QString name(MonitorAlertState state)
{
    return state == MonitorAlertState::degraded ? QStringLiteral("degraded") : QStringLiteral("recovered");
}

std::optional<MonitorAlertKind> monitorAlertKindNamed(const QString &name)
{
    for (const KindText &text : kKinds) {
        if (name == QLatin1String(text.name))
            return text.kind;
    }
    return std::nullopt;
}

QString label(MonitorAlertKind kind)
{
    return QString::fromLatin1(textOf(kind).label);
}

QString MonitorAlert::toString() const
{
    return QStringLiteral("MonitorAlert(%1, %2, %3 vs %4)")
        .arg(name(kind), name(state), QString::number(currentValue), QString::number(baselineValue));
}

} // namespace lagwarden
