#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "core/json.h"

namespace lagwarden {

// One port mapping an application opened on the router over UPnP.
struct UpnpPortMapping {
    QString protocol; // empty when the router gave none
    int externalPort = 0;
    std::optional<int> internalPort;
    std::optional<QString> description;

    // {"protocol", "externalPort", "internalPort", "description"}, absent values as null.
    Json toJson() const;
    friend bool operator==(const UpnpPortMapping &, const UpnpPortMapping &) = default;
};

// The router as its UPnP Internet Gateway Device describes itself. Every text came from a device on
// the network and was cleaned (control characters removed, length limited) before it got here.
struct UpnpGateway {
    std::optional<QString> manufacturer;
    std::optional<QString> model;
    std::optional<QString> friendlyName;
    std::optional<QString> externalAddress; // an empty answer counts as absent
    QList<UpnpPortMapping> mappings; // in the router's index order; empty without a WAN connection service

    // The model (or the friendly name), prefixed by the manufacturer when the name does not name it.
    std::optional<QString> displayName() const;
    friend bool operator==(const UpnpGateway &, const UpnpGateway &) = default;
};

// How the router maps one UDP socket toward several STUN servers.
struct StunFinding {
    QString publicIp; // of the first answer
    int localPort = 0; // of the probe's socket
    QList<int> mappedPorts; // of every answer of the first pass, in server order
    std::optional<int> idleSeconds; // the idle wait, when the answer after it came
    std::optional<bool> idleMappingKept; // absent when the answer after the idle wait did not come

    // False without mapped ports; else whether every mapped port is the local port.
    bool portPreserved() const;
    // Absent with fewer than two mapped ports; else whether all mapped ports are equal.
    std::optional<bool> endpointIndependent() const;
    friend bool operator==(const StunFinding &, const StunFinding &) = default;
};

// One run of the router check.
struct RouterProbeResult {
    std::optional<UpnpGateway> gateway;
    std::optional<QString> natPmpAddress;
    std::optional<StunFinding> stun;
    std::optional<bool> dnsIntercepted; // absent when the test itself failed
    QList<std::optional<QString>> hops; // responders of TTL 1, 2, ... toward the hop target
    std::optional<QString> error; // the run's failure as a whole

    // How many hops are customer addresses (home ranges outside carrier NAT).
    int homeHopCount() const;
    // The telemetry properties of "router_check.ran", keys in their fixed order.
    Json toTelemetry() const;
    // Every finding, for the bench program and logs.
    Json toJson() const;
    friend bool operator==(const RouterProbeResult &, const RouterProbeResult &) = default;
};

enum class RouterInsightKind {
    doubleNat,
    passthrough,
    carrierNat,
    portMappingOff,
    strictNat,
    shortUdpTimeout,
    dnsIntercepted,
    healthy,
};
// "doubleNat", "passthrough", ...: the name telemetry records.
QString routerInsightName(RouterInsightKind kind);

// The findings the router-check panel shows, in the order of the rules.
QList<RouterInsightKind> routerInsights(const RouterProbeResult &result);

} // namespace lagwarden
