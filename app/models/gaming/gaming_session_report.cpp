#include "models/gaming/gaming_session_report.h"

#include <algorithm>

#include "models/app/json_read_error.h"
#include "models/home/latency_spike.h"

namespace lagwarden {

namespace {

int wholeInt(const Json &json, const char *key)
{
    return int(std::clamp<qint64>(field::whole(json, key).value_or(0), INT_MIN, INT_MAX));
}

QList<SessionPingSnapshot> readTimeline(const Json &json, const char *key)
{
    QList<SessionPingSnapshot> timeline;
    if (const Json *array = field::array(json, key)) {
        timeline.reserve(qsizetype(array->size()));
        for (const Json &entry : *array)
            timeline.append(SessionPingSnapshot::fromJson(entry));
    }
    return timeline;
}

Json timelineJson(const QList<SessionPingSnapshot> &timeline)
{
    Json list = Json::array();
    for (const SessionPingSnapshot &point : timeline)
        list.push_back(point.toJson());
    return list;
}

// A time read from text; a missing one is `now`, text that is no time makes the record unreadable.
Instant readTime(const Json &json, const char *key, Instant now)
{
    const auto text = field::text(json, key);
    if (!text)
        return now;
    const auto instant = parseIsoInstant(*text);
    if (!instant)
        throw JsonReadError(std::string("\"") + key + "\" is not a time");
    return *instant;
}

struct GradeRow {
    const char *grade;
    double latencyBelow;
    double jitterBelow;
    double lossBelow; // negative: exactly 0
    int spikesAtMost;
};

constexpr GradeRow gradeTable[] = {
    { "A+", 15, 3, -1, 0 },
    { "A", 25, 5, 0.1, 1 },
    { "B", 50, 10, 0.5, 4 },
    { "C", 80, 20, 1, 9 },
    { "D", 120, 30, 3, 19 },
};

} // namespace

Json SessionPingSnapshot::toJson() const
{
    return Json { { "secondsFromStart", secondsFromStart }, { "latencyMs", latencyMs }, { "jitterMs", jitterMs },
        { "packetLossPercent", packetLossPercent } };
}

SessionPingSnapshot SessionPingSnapshot::fromJson(const Json &json)
{
    if (!json.is_object())
        throw JsonReadError("a timeline point is not an object");
    return SessionPingSnapshot { field::whole(json, "secondsFromStart").value_or(0),
        field::real(json, "latencyMs").value_or(0.0), field::real(json, "jitterMs").value_or(0.0),
        field::real(json, "packetLossPercent").value_or(0.0) };
}

bool isWebPort(int port)
{
    return port == 80 || port == 443 || port == 8080 || port == 8443;
}

SessionServerSummary SessionServerSummary::fromProbe(
    const GameServerProbeSummary &probe, int packetEvents, Instant sessionStart)
{
    SessionServerSummary summary;
    summary.address = probe.endpoint.address();
    summary.port = probe.endpoint.port();
    summary.protocol = nameOf(probe.endpoint.protocol());
    summary.method = nameOf(probe.method);
    summary.samples = probe.attempts;
    summary.replies = probe.replies;
    summary.averageLatencyMs = probe.averageMs;
    summary.bestLatencyMs = probe.bestMs;
    summary.packetEvents = packetEvents;
    summary.hopAddress = probe.hopAddress;
    if (!isWebPort(summary.port)) {
        summary.timeline.reserve(probe.probes.size());
        for (const GameServerProbe &one : probe.probes)
            summary.timeline.append({ sessionStart.microsecondsTo(one.at) / 1'000'000, one.ms, 0.0, 0.0 });
    }
    return summary;
}

QString SessionServerSummary::display() const
{
    if (address.contains(QLatin1Char(':')))
        return QStringLiteral("[%1]:%2").arg(address).arg(port);
    return QStringLiteral("%1:%2").arg(address).arg(port);
}

double SessionServerSummary::maxLatencyMs() const
{
    if (timeline.isEmpty())
        return averageLatencyMs;
    return std::max_element(timeline.begin(), timeline.end(), [](const auto &a, const auto &b) {
        return a.latencyMs < b.latencyMs;
    })->latencyMs;
}

double SessionServerSummary::latestLatencyMs() const
{
    return timeline.isEmpty() ? averageLatencyMs : timeline.last().latencyMs;
}

int SessionServerSummary::spikeCount() const
{
    if (timeline.isEmpty() || !(averageLatencyMs > 0.0))
        return 0;
    return int(std::count_if(timeline.begin(), timeline.end(),
        [limit = latencySpikeThresholdMs(averageLatencyMs)](
            const SessionPingSnapshot &point) { return point.latencyMs > limit; }));
}

Json SessionServerSummary::toJson() const
{
    Json json { { "address", json::string(address) }, { "port", port }, { "protocol", json::string(protocol) },
        { "method", json::string(method) }, { "samples", samples }, { "replies", replies },
        { "averageLatencyMs", averageLatencyMs }, { "bestLatencyMs", bestLatencyMs } };
    if (packetEvents > 0)
        json["packetEvents"] = packetEvents;
    if (hopAddress)
        json["hopAddress"] = json::string(*hopAddress);
    if (!timeline.isEmpty())
        json["timeline"] = timelineJson(timeline);
    return json;
}

SessionServerSummary SessionServerSummary::fromJson(const Json &json)
{
    if (!json.is_object())
        throw JsonReadError("a server is not an object");
    SessionServerSummary summary;
    summary.address = field::text(json, "address").value_or(QString());
    summary.port = wholeInt(json, "port");
    summary.protocol = field::text(json, "protocol").value_or(QStringLiteral("udp"));
    summary.method = field::text(json, "method").value_or(QStringLiteral("icmp"));
    summary.samples = wholeInt(json, "samples");
    summary.replies = wholeInt(json, "replies");
    summary.averageLatencyMs = field::real(json, "averageLatencyMs").value_or(0.0);
    summary.bestLatencyMs = field::real(json, "bestLatencyMs").value_or(0.0);
    summary.packetEvents = wholeInt(json, "packetEvents");
    summary.hopAddress = field::text(json, "hopAddress");
    summary.timeline = readTimeline(json, "timeline");
    return summary;
}

GamingSessionReport GamingSessionReport::withServers(QList<SessionServerSummary> list) const
{
    GamingSessionReport copy = *this;
    copy.servers = std::move(list);
    return copy;
}

GamingSessionReport GamingSessionReport::withStall(std::optional<SessionStallSummary> summary) const
{
    GamingSessionReport copy = *this;
    copy.stall = summary;
    return copy;
}

std::optional<SessionServerSummary> GamingSessionReport::pickGameServer(const QList<SessionServerSummary> &list)
{
    QList<SessionServerSummary> candidates;
    for (const SessionServerSummary &server : list) {
        if (server.replies > 0 && !isWebPort(server.port))
            candidates.append(server);
    }
    if (candidates.isEmpty())
        return std::nullopt;
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto &a, const auto &b) {
        const bool udpA = a.protocol == QLatin1String("udp");
        const bool udpB = b.protocol == QLatin1String("udp");
        if (udpA != udpB)
            return udpA;
        if (a.packetEvents != b.packetEvents)
            return a.packetEvents > b.packetEvents;
        return a.replies > b.replies;
    });
    return candidates.first();
}

Json GamingSessionReport::toJson() const
{
    Json json { { "gameId", json::string(gameId) }, { "gameName", json::string(gameName) },
        { "startedAt", json::string(formatIsoLocal(startedAt)) }, { "endedAt", json::string(formatIsoLocal(endedAt)) },
        { "profileUsed", json::string(profileUsed) }, { "avgLatencyMs", avgLatencyMs },
        { "minLatencyMs", minLatencyMs }, { "maxLatencyMs", maxLatencyMs }, { "p95LatencyMs", p95LatencyMs },
        { "avgJitterMs", avgJitterMs }, { "totalPacketLossPercent", totalPacketLossPercent },
        { "packetLossEvents", packetLossEvents }, { "latencySpikeCount", latencySpikeCount },
        { "processesSuspended", processesSuspended }, { "connectionGrade", json::string(connectionGrade) },
        { "pingTimeline", timelineJson(pingTimeline) } };
    if (!servers.isEmpty()) {
        Json list = Json::array();
        for (const SessionServerSummary &server : servers)
            list.push_back(server.toJson());
        json["servers"] = std::move(list);
    }
    if (stall)
        json["stall"] = stall->toJson();
    return json;
}

std::optional<GamingSessionReport> GamingSessionReport::fromJson(const Json &json, Instant now)
{
    if (!json.is_object())
        return std::nullopt;
    try {
        GamingSessionReport report;
        report.gameId = field::text(json, "gameId").value_or(QString());
        report.gameName = field::text(json, "gameName").value_or(QString());
        report.startedAt = readTime(json, "startedAt", now);
        report.endedAt = readTime(json, "endedAt", now);
        report.profileUsed = field::text(json, "profileUsed").value_or(QStringLiteral("gaming"));
        report.avgLatencyMs = field::real(json, "avgLatencyMs").value_or(0.0);
        report.minLatencyMs = field::real(json, "minLatencyMs").value_or(0.0);
        report.maxLatencyMs = field::real(json, "maxLatencyMs").value_or(0.0);
        report.p95LatencyMs = field::real(json, "p95LatencyMs").value_or(0.0);
        report.avgJitterMs = field::real(json, "avgJitterMs").value_or(0.0);
        report.totalPacketLossPercent = field::real(json, "totalPacketLossPercent").value_or(0.0);
        report.packetLossEvents = wholeInt(json, "packetLossEvents");
        report.latencySpikeCount = wholeInt(json, "latencySpikeCount");
        report.processesSuspended = wholeInt(json, "processesSuspended");
        report.connectionGrade = field::text(json, "connectionGrade").value_or(QStringLiteral("F"));
        report.pingTimeline = readTimeline(json, "pingTimeline");
        if (const Json *list = field::array(json, "servers")) {
            report.servers.reserve(qsizetype(list->size()));
            for (const Json &entry : *list)
                report.servers.append(SessionServerSummary::fromJson(entry));
        }
        const auto stall = json.find("stall");
        if (stall != json.end())
            report.stall = SessionStallSummary::fromJson(*stall);
        return report;
    } catch (const JsonReadError &) {
        return std::nullopt;
    }
}

QString gradeGamingSession(double avgLatencyMs, double avgJitterMs, double packetLossPercent, int spikes)
{
    for (const GradeRow &row : gradeTable) {
        const bool lossHolds = row.lossBelow < 0 ? packetLossPercent == 0.0 : packetLossPercent < row.lossBelow;
        if (avgLatencyMs < row.latencyBelow && avgJitterMs < row.jitterBelow && lossHolds && spikes <= row.spikesAtMost)
            return QString::fromLatin1(row.grade);
    }
    return QStringLiteral("F");
}

} // namespace lagwarden
