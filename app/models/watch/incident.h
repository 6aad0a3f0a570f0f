#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "core/enum_names.h"
#include "core/instant.h"
#include "core/json.h"
#include "models/home/connection_baseline.h"
#include "models/home/connection_test_result.h"
#include "models/watch/monitor_alert.h"

namespace lagwarden {

// An operating-system network event. None are collected on macOS.
enum class NetworkEventKind {
    linkDown,
    linkUp,
    wifiDisconnected,
    wifiConnected,
    dhcpFailure,
    dnsFailure,
    portExhaustion,
    networkChanged,
    unclassified,
};

enum class NetworkEventSeverity { info, warning, error, critical };

constexpr auto enumNames(NetworkEventKind)
{
    return std::to_array<EnumName<NetworkEventKind>>({
        { NetworkEventKind::linkDown, "linkDown" },
        { NetworkEventKind::linkUp, "linkUp" },
        { NetworkEventKind::wifiDisconnected, "wifiDisconnected" },
        { NetworkEventKind::wifiConnected, "wifiConnected" },
        { NetworkEventKind::dhcpFailure, "dhcpFailure" },
        { NetworkEventKind::dnsFailure, "dnsFailure" },
        { NetworkEventKind::portExhaustion, "portExhaustion" },
        { NetworkEventKind::networkChanged, "networkChanged" },
        { NetworkEventKind::unclassified, "unclassified" },
    });
}
constexpr auto enumNames(NetworkEventSeverity)
{
    return std::to_array<EnumName<NetworkEventSeverity>>({
        { NetworkEventSeverity::info, "info" },
        { NetworkEventSeverity::warning, "warning" },
        { NetworkEventSeverity::error, "error" },
        { NetworkEventSeverity::critical, "critical" },
    });
}

struct NetworkEvent {
    Instant at;
    NetworkEventKind kind = NetworkEventKind::unclassified;
    QString provider {};
    qint64 eventId = 0;
    NetworkEventSeverity severity = NetworkEventSeverity::info;
    QString message {};

    friend bool operator==(const NetworkEvent &, const NetworkEvent &) = default;
};

// One recorded stretch of bad connection, from the monitor's first degraded alert until every raised kind
// has recovered, with the check results from just before it and during it.
struct Incident {
    QString id; // "incident-<n>"
    Instant startedAt;
    std::optional<Instant> endedAt; // absent while open
    QList<MonitorAlertKind> kinds; // each kind once, in the order it was raised
    QList<ConnectionTestResult> contextBefore; // oldest first
    QList<ConnectionTestResult> samplesDuring; // oldest first
    QList<NetworkEvent> systemEvents;
    // The network's usual figures when it opened; not stored, so absent on incidents read back from a file.
    std::optional<ConnectionBaseline> baseline;
    bool truncated = false; // recording stopped at the capture limit: results during it were dropped
    // Lagwarden was closed while it was open: it ends at the last moment the program saw it open, and how
    // it ended is not known. A degraded alert that opens it again clears this.
    bool endedWithProgram = false;

    // Microseconds from the start to the end, or to `now` while open.
    qint64 durationAt(Instant now) const;
    QList<ConnectionTestResult> allSamples() const;
    // "Latency increased and packet loss detected.": the kinds' labels, lower case, sorted.
    QString summary() const;

    // The stored form (without the baseline).
    Json toJson() const;
    // None when a field holds a value of the wrong type; `now` stands in for a missing start.
    static std::optional<Incident> fromJson(const Json &json, Instant now);

    friend bool operator==(const Incident &, const Incident &) = default;
};

} // namespace lagwarden
