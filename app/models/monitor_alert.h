#pragma once

namespace lagwarden {

// The five rules of the background monitor; an incident records which of them fired while it lasted.
enum class MonitorAlertKind {
    latencyDegraded,
    bufferbloatRegressed,
    throughputDropped,
    packetLoss,
    connectionUnreachable
};

} // namespace lagwarden
