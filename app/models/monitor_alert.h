#pragma once

#include <optional>

#include <QString>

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
QString name(MonitorAlertKind kind);
QString name(MonitorAlertState state);
std::optional<MonitorAlertKind> monitorAlertKindNamed(const QString &name);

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
