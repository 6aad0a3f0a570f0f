#include "models/watch/monitor_alert.h"

#include <array>

namespace lagwarden {

namespace {

struct KindText {
    MonitorAlertKind kind;
    const char *label;
};

constexpr std::array<KindText, 5> kKinds { {
    { MonitorAlertKind::latencyDegraded, "Latency increased" },
    { MonitorAlertKind::bufferbloatRegressed, "Lag under load increased" },
    { MonitorAlertKind::throughputDropped, "Speed dropped" },
    { MonitorAlertKind::packetLoss, "Packet loss detected" },
    { MonitorAlertKind::connectionUnreachable, "Connection unreachable" },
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

QString label(MonitorAlertKind kind)
{
    return QString::fromLatin1(textOf(kind).label);
}

QString MonitorAlert::toString() const
{
    return QStringLiteral("MonitorAlert(%1, %2, %3 vs %4)")
        .arg(nameOf(kind), nameOf(state), QString::number(currentValue), QString::number(baselineValue));
}

} // namespace lagwarden
