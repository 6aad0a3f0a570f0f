#pragma once

#include <optional>
#include <set>

#include <QList>
#include <QString>

#include "core/json.h"

namespace lagwarden {

// Where the short stalls of the connection start: nowhere, at the user's own router, at a gateway with a
// customer address, at a later router of the provider, or past the routers examined.
enum class StallLocus { none, ownRouter, ispGateway, provider, beyond };
// "none", "ownRouter", "ispGateway", "provider", "beyond"
QString stallLocusName(StallLocus locus);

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

} // namespace lagwarden
