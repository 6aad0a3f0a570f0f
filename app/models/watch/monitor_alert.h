#pragma once

#include <optional>

#include <QString>

#include "core/enum_names.h"
#include "core/instant.h"

namespace lagwarden {

// The five rules of the background monitor; an incident records which of them fired while it lasted.
enum class MonitorAlertKind {
    latencyDegraded,
    bufferbloatRegressed,
    throughputDropped,
    packetLoss,
    connectionUnreachable
};

enum class MonitorAlertState { degraded, recovered };

// The stored and sent names ("latencyDegraded", "degraded").
constexpr auto enumNames(MonitorAlertKind)
{
    return std::to_array<EnumName<MonitorAlertKind>>({
        { MonitorAlertKind::latencyDegraded, "latencyDegraded" },
        { MonitorAlertKind::bufferbloatRegressed, "bufferbloatRegressed" },
        { MonitorAlertKind::throughputDropped, "throughputDropped" },
        { MonitorAlertKind::packetLoss, "packetLoss" },
        { MonitorAlertKind::connectionUnreachable, "connectionUnreachable" },
    });
}
constexpr auto enumNames(MonitorAlertState)
{
    return std::to_array<EnumName<MonitorAlertState>>({
        { MonitorAlertState::degraded, "degraded" },
        { MonitorAlertState::recovered, "recovered" },
    });
}

// The fixed English label of a kind ("Latency increased"), used in messages, incident summaries and
// descriptions, and notifications in every language.
QString label(MonitorAlertKind kind);

// One event on the monitor's alert stream: a kind changed state. Values are milliseconds, megabits per
// second or percent by kind; both 0 for connectionUnreachable.
struct MonitorAlert {
    MonitorAlertKind kind = MonitorAlertKind::connectionUnreachable;
    MonitorAlertState state = MonitorAlertState::degraded;
    Instant at;
    QString message;
    double currentValue = 0.0;
    double baselineValue = 0.0;

    // "MonitorAlert(latencyDegraded, degraded, 26 vs 5)", for logs.
    QString toString() const;

    friend bool operator==(const MonitorAlert &, const MonitorAlert &) = default;
};

} // namespace lagwarden
