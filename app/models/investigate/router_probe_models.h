#pragma once

#include <optional>
#include <set>

#include <QList>
#include <QString>

#include "core/enum_names.h"
#include "core/json.h"

namespace lagwarden {

// Where the short stalls of the connection start: nowhere, at the user's own router, at a gateway with a
// customer address, at a later router of the provider, or past the routers examined.
enum class StallLocus { none, ownRouter, ispGateway, provider, beyond };
constexpr auto enumNames(StallLocus)
{
    return std::to_array<EnumName<StallLocus>>({
        { StallLocus::none, "none" },
        { StallLocus::ownRouter, "ownRouter" },
        { StallLocus::ispGateway, "ispGateway" },
        { StallLocus::provider, "provider" },
        { StallLocus::beyond, "beyond" },
    });
}

// One probed point of a gateway stall check and its round trip in every completed round.
struct StallPoint {
    QString address;
    int ttl = 0; // 64 for the target
    bool isTarget = false;
    QList<std::optional<double>> rttsMs; // one per round; none when no reply came

    // The median of the present entries; none without one.
    std::optional<double> medianMs() const;
    // The rounds (from 0) whose entry is at least 80 ms above the median.
    std::set<int> stalledRounds() const;
    std::optional<double> worstMs() const;

    friend bool operator==(const StallPoint &, const StallPoint &) = default;
};

// The stall outcome a gaming session's report keeps.
struct SessionStallSummary {
    StallLocus locus = StallLocus::none;
    int rounds = 0;
    int stalledRounds = 0;
    std::optional<qint64> worstMs; // the blamed point's worst round trip, rounded

    // {"locus", "rounds", "stalledRounds", "worstMs" only when present}.
    Json toJson() const;
    // None unless an object names one of the loci and has whole-number "rounds" and "stalledRounds";
    // "worstMs" is kept only when it is a whole number.
    static std::optional<SessionStallSummary> fromJson(const Json &json);
    friend bool operator==(const SessionStallSummary &, const SessionStallSummary &) = default;
};

struct GatewayStallResult {
    StallLocus locus = StallLocus::none;
    QList<StallPoint> points; // the routers in TTL order, then the target
    int rounds = 0; // completed rounds, counted on the target
    int stalledRounds = 0; // of the target
    std::optional<StallPoint> blamedPoint; // the target for `beyond`; none for `none`
    bool supported = false; // false without a working probe, and when the run failed

    SessionStallSummary summary() const;
    Json toTelemetry() const;

    // A run that could not probe: no points, nothing counted.
    static GatewayStallResult unsupported();

    friend bool operator==(const GatewayStallResult &, const GatewayStallResult &) = default;
};

// Blames the first router whose stalled rounds coincide with most of the target's. Pure.
GatewayStallResult classifyStall(const QList<StallPoint> &points);

// The router check's findings and the insight rules over them.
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
constexpr auto enumNames(RouterInsightKind)
{
    return std::to_array<EnumName<RouterInsightKind>>({
        { RouterInsightKind::doubleNat, "doubleNat" },
        { RouterInsightKind::passthrough, "passthrough" },
        { RouterInsightKind::carrierNat, "carrierNat" },
        { RouterInsightKind::portMappingOff, "portMappingOff" },
        { RouterInsightKind::strictNat, "strictNat" },
        { RouterInsightKind::shortUdpTimeout, "shortUdpTimeout" },
        { RouterInsightKind::dnsIntercepted, "dnsIntercepted" },
        { RouterInsightKind::healthy, "healthy" },
    });
}

// The findings the router-check panel shows, in the order of the rules.
QList<RouterInsightKind> routerInsights(const RouterProbeResult &result);

} // namespace lagwarden
