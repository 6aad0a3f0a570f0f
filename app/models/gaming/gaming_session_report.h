#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "core/instant.h"
#include "core/json.h"
#include "models/gaming/game_server_probe.h"
#include "models/investigate/router_probe_models.h"

namespace lagwarden {

// One point of a session's timeline.
struct SessionPingSnapshot {
    qint64 secondsFromStart = 0; // whole seconds from the session's start, fractions cut off
    double latencyMs = 0.0;
    double jitterMs = 0.0;
    double packetLossPercent = 0.0;

    Json toJson() const;
    // Any number is taken ("secondsFromStart" cut to a whole number), a missing one is 0. Throws
    // JsonReadError for a value of another kind or an entry that is no object.
    static SessionPingSnapshot fromJson(const Json &json);
    friend bool operator==(const SessionPingSnapshot &, const SessionPingSnapshot &) = default;
};

// The ports of web traffic: a game's connections to them are its launcher's or its store's, not the game
// server's, so they get no timeline and are never picked as the game server.
bool isWebPort(int port);

// One game server as a session report keeps it.
struct SessionServerSummary {
    QString address;
    int port = 0;
    QString protocol = QStringLiteral("udp"); // "tcp" or "udp"
    QString method = QStringLiteral("icmp"); // the ProbeMethod name in use at the end
    int samples = 0; // probes of that method
    int replies = 0;
    double averageLatencyMs = 0.0;
    double bestLatencyMs = 0.0;
    int packetEvents = 0; // always 0 here
    QList<SessionPingSnapshot> timeline; // one point per successful probe, jitter and loss 0
    std::optional<QString> hopAddress; // the router measured in place of the server for "nearHop"

    static SessionServerSummary fromProbe(const GameServerProbeSummary &probe, int packetEvents, Instant sessionStart);

    // "203.0.113.9:3074", "[2001:db8::7]:3074"
    QString display() const;
    // A router before the server was measured in its place. A search that ended at the server's own echo
    // measures the server itself: that is no near hop.
    bool isNearHop() const { return method == QLatin1String("nearHop") && hopAddress != address; }
    // The largest and the last timeline latency; the average without a timeline.
    double maxLatencyMs() const;
    double latestLatencyMs() const;
    // Timeline points above twice the average; 0 without a timeline or an average.
    int spikeCount() const;

    Json toJson() const;
    // Throws JsonReadError for a value of the wrong kind.
    static SessionServerSummary fromJson(const Json &json);
    friend bool operator==(const SessionServerSummary &, const SessionServerSummary &) = default;
};

// One finished gaming session, graded.
struct GamingSessionReport {
    QString gameId;
    QString gameName;
    Instant startedAt;
    Instant endedAt;
    QString profileUsed = QStringLiteral("gaming");
    double avgLatencyMs = 0.0;
    double minLatencyMs = 0.0;
    double maxLatencyMs = 0.0;
    double p95LatencyMs = 0.0;
    double avgJitterMs = 0.0;
    double totalPacketLossPercent = 0.0;
    int packetLossEvents = 0;
    int latencySpikeCount = 0;
    int processesSuspended = 0; // always 0 here
    QString connectionGrade = QStringLiteral("F"); // "A+", "A", "B", "C", "D" or "F"
    QList<SessionPingSnapshot> pingTimeline;
    QList<SessionServerSummary> servers; // empty until the controller adds them
    std::optional<SessionStallSummary> stall;

    // In microseconds: endedAt minus startedAt.
    qint64 durationMicroseconds() const { return startedAt.microsecondsTo(endedAt); }
    qint64 durationSeconds() const { return durationMicroseconds() / 1'000'000; }
    GamingSessionReport withServers(QList<SessionServerSummary> list) const;
    GamingSessionReport withStall(std::optional<SessionStallSummary> summary) const;

    // The server with replies, off the web ports, that is most likely the game's own: UDP before TCP, then
    // more packet events, then more replies; ties keep the list order. None without such a server.
    static std::optional<SessionServerSummary> pickGameServer(const QList<SessionServerSummary> &list);
    std::optional<SessionServerSummary> gameServer() const { return pickGameServer(servers); }

    // Times as local time without a zone designator.
    Json toJson() const;
    // `now` stands in for a missing start or end. None when a value has the wrong kind (a number for a text,
    // a text that is not a time, a list that is not one); a missing or malformed "stall" is only absent.
    static std::optional<GamingSessionReport> fromJson(const Json &json, Instant now);
    friend bool operator==(const GamingSessionReport &, const GamingSessionReport &) = default;
};

// The connection grade of a session's figures (latency and jitter in ms, loss in percent).
QString gradeGamingSession(double avgLatencyMs, double avgJitterMs, double packetLossPercent, int spikes);

} // namespace lagwarden
