#pragma once

#include <optional>

#include <QList>

#include "core/instant.h"
#include "models/connection_baseline.h"
#include "models/connection_test_result.h"
#include "models/monitor_alert.h"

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

struct NetworkEvent {
    Instant at;
    NetworkEventKind kind = NetworkEventKind::unclassified;

    friend bool operator==(const NetworkEvent &, const NetworkEvent &) = default;
};

// One recorded stretch of bad connection, from the monitor's first degraded alert until every raised kind
// has recovered, with the check results from just before it and during it.
struct Incident {
    Instant startedAt;
    QList<MonitorAlertKind> kinds; // each kind once, in the order it was raised
    QList<ConnectionTestResult> contextBefore; // oldest first
    QList<ConnectionTestResult> samplesDuring; // oldest first
    QList<NetworkEvent> systemEvents;
    // The network's usual figures when it opened; not stored, so absent on incidents read back from a file.
    std::optional<ConnectionBaseline> baseline;
    bool truncated = false; // recording stopped at the capture limit, or the program ended while it was open

    friend bool operator==(const Incident &, const Incident &) = default;
};

} // namespace lagwarden
