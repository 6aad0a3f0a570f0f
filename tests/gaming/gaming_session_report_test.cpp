#include "models/gaming/gaming_session_report.h"

#include <gtest/gtest.h>

#include "models/support/crash_analysis.h"

namespace lagwarden {
namespace {

const Instant start = Instant::fromMilliseconds(1'767'225'600'000);

GameEndpoint endpoint(const char *address, int port, EndpointProtocol protocol = EndpointProtocol::udp)
{
    return *GameEndpoint::of(QString::fromLatin1(address), port, protocol);
}

SessionServerSummary server(const char *protocol, int port, int replies, int packetEvents = 0)
{
    SessionServerSummary summary;
    summary.address = QStringLiteral("203.0.113.%1").arg(port % 250);
    summary.port = port;
    summary.protocol = QString::fromLatin1(protocol);
    summary.replies = replies;
    summary.packetEvents = packetEvents;
    return summary;
}

TEST(GamingSessionGrade, FollowsTheTableWithStrictLimits)
{
    struct Case {
        double latency, jitter, loss;
        int spikes;
        const char *grade;
    };
    const Case cases[] = {
        { 14.9, 2.9, 0.0, 0, "A+" },
        { 15.0, 2.0, 0.0, 0, "A" }, // exactly 15 fails the A+ latency limit
        { 10.0, 2.0, 0.05, 0, "A" }, // any loss fails A+
        { 10.0, 2.0, 0.1, 0, "B" }, // exactly 0.1 % fails the A loss limit
        { 38.4, 2.0, 0.0, 1, "B" },
        { 20.0, 4.0, 0.0, 2, "B" },
        { 79.9, 19.9, 0.99, 9, "C" },
        { 119.0, 29.0, 2.9, 19, "D" },
        { 10.0, 2.0, 100.0, 0, "F" },
        { 10.0, 2.0, 0.0, 20, "F" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.grade);
        EXPECT_EQ(gradeGamingSession(c.latency, c.jitter, c.loss, c.spikes), QString::fromLatin1(c.grade));
    }
}

TEST(SessionServerSummary, ComesFromAProbeSummaryWithATimelineOffTheWebPorts)
{
    const GameServerProbeSummary probes { endpoint("203.0.113.9", 3074), ProbeMethod::nearHop,
        QStringLiteral("198.51.100.2"), 4, 2, 10.0, 15.0,
        { { start.addMicroseconds(4'900'000), ProbeMethod::nearHop, true, 10.0 },
            { start.addSeconds(20), ProbeMethod::nearHop, true, 20.0 } } };
    const SessionServerSummary summary = SessionServerSummary::fromProbe(probes, 0, start);
    SessionServerSummary expected;
    expected.address = QStringLiteral("203.0.113.9");
    expected.port = 3074;
    expected.protocol = QStringLiteral("udp");
    expected.method = QStringLiteral("nearHop");
    expected.samples = 4;
    expected.replies = 2;
    expected.averageLatencyMs = 15.0;
    expected.bestLatencyMs = 10.0;
    // Fractions of a second are cut off.
    expected.timeline = { { 4, 10.0, 0.0, 0.0 }, { 20, 20.0, 0.0, 0.0 } };
    expected.hopAddress = QStringLiteral("198.51.100.2");
    EXPECT_EQ(summary, expected);
    EXPECT_TRUE(summary.isNearHop());
    EXPECT_EQ(summary.maxLatencyMs(), 20.0);
    EXPECT_EQ(summary.latestLatencyMs(), 20.0);
    EXPECT_EQ(summary.display(), QStringLiteral("203.0.113.9:3074"));

    GameServerProbeSummary web = probes;
    web.endpoint = endpoint("2001:db8::7", 443, EndpointProtocol::tcp);
    const SessionServerSummary webSummary = SessionServerSummary::fromProbe(web, 0, start);
    EXPECT_TRUE(webSummary.timeline.isEmpty());
    EXPECT_EQ(webSummary.replies, 2);
    EXPECT_EQ(webSummary.maxLatencyMs(), 15.0); // the average without a timeline
    EXPECT_EQ(webSummary.display(), QStringLiteral("[2001:db8::7]:443"));
}

TEST(SessionServerSummary, CountsSpikesOnlyAboveAPositiveAverage)
{
    SessionServerSummary summary = server("udp", 3074, 3);
    summary.timeline = { { 0, 10.0, 0, 0 }, { 10, 51.0, 0, 0 }, { 20, 50.0, 0, 0 } };
    summary.averageLatencyMs = 20.0;
    EXPECT_EQ(summary.spikeCount(), 1); // 51 > 50 (the threshold of 20); 50 is not
    // Near-hop times of a tenth of a millisecond: twice the average is no spike.
    summary.timeline = { { 0, 0.05, 0, 0 }, { 10, 1.84, 0, 0 }, { 20, 0.06, 0, 0 } };
    summary.averageLatencyMs = 0.07;
    EXPECT_EQ(summary.spikeCount(), 0);
    summary.averageLatencyMs = 0.0;
    EXPECT_EQ(summary.spikeCount(), 0);
}

TEST(GamingSessionReport, PicksTheGameServerOffTheWebPorts)
{
    EXPECT_EQ(GamingSessionReport::pickGameServer({}), std::nullopt);
    // The web port and the server without replies never count.
    EXPECT_EQ(GamingSessionReport::pickGameServer({ server("udp", 443, 90), server("udp", 3074, 0) }), std::nullopt);
    // UDP first, even with fewer replies.
    EXPECT_EQ(GamingSessionReport::pickGameServer({ server("tcp", 3075, 50), server("udp", 3074, 5) })->port, 3074);
    // Then packet events, then replies; ties keep the list order.
    EXPECT_EQ(GamingSessionReport::pickGameServer({ server("udp", 3001, 50), server("udp", 3002, 5, 1) })->port, 3002);
    EXPECT_EQ(GamingSessionReport::pickGameServer({ server("udp", 3001, 5), server("udp", 3002, 6) })->port, 3002);
    EXPECT_EQ(GamingSessionReport::pickGameServer({ server("udp", 3001, 5), server("udp", 3002, 5) })->port, 3001);
}

GamingSessionReport fullReport()
{
    GamingSessionReport report;
    report.gameId = QStringLiteral("dota2");
    report.gameName = QStringLiteral("Dota 2");
    report.startedAt = start;
    report.endedAt = start.addSeconds(3600);
    report.profileUsed = QStringLiteral("streaming");
    report.avgLatencyMs = 38.4;
    report.minLatencyMs = 20.0;
    report.maxLatencyMs = 100.0;
    report.p95LatencyMs = 100.0;
    report.avgJitterMs = 2.0;
    report.totalPacketLossPercent = 0.0;
    report.packetLossEvents = 0;
    report.latencySpikeCount = 1;
    report.connectionGrade = QStringLiteral("B");
    report.pingTimeline = { { 5, 20.0, 2.0, 0.0 } };
    SessionServerSummary near = server("udp", 3074, 2);
    near.method = QStringLiteral("nearHop");
    near.hopAddress = QStringLiteral("198.51.100.2");
    near.packetEvents = 1;
    near.timeline = { { 10, 12.5, 0.0, 0.0 } };
    report.servers = { near, server("tcp", 443, 0) };
    report.stall = SessionStallSummary { StallLocus::ispGateway, 120, 6, 412 };
    return report;
}

TEST(GamingSessionReport, WritesItsKeysInOrderAndReadsThemBack)
{
    const GamingSessionReport report = fullReport();
    const Json json = report.toJson();
    std::vector<std::string> keys;
    for (const auto &item : json.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys,
        (std::vector<std::string> { "gameId", "gameName", "startedAt", "endedAt", "profileUsed", "avgLatencyMs",
            "minLatencyMs", "maxLatencyMs", "p95LatencyMs", "avgJitterMs", "totalPacketLossPercent", "packetLossEvents",
            "latencySpikeCount", "processesSuspended", "connectionGrade", "pingTimeline", "servers", "stall" }));
    EXPECT_EQ(json.at("startedAt"), formatIsoLocal(start).toStdString());
    EXPECT_EQ(json::dump(json.at("servers").at(0)),
        R"({"address":"203.0.113.74","port":3074,"protocol":"udp","method":"nearHop","samples":0,"replies":2,)"
        R"("averageLatencyMs":0.0,"bestLatencyMs":0.0,"packetEvents":1,"hopAddress":"198.51.100.2",)"
        R"("timeline":[{"secondsFromStart":10,"latencyMs":12.5,"jitterMs":0.0,"packetLossPercent":0.0}]})");
    // Without packet events, hop and timeline those keys are left out.
    EXPECT_EQ(json::dump(json.at("servers").at(1)),
        R"({"address":"203.0.113.193","port":443,"protocol":"tcp","method":"icmp","samples":0,"replies":0,)"
        R"("averageLatencyMs":0.0,"bestLatencyMs":0.0})");
    EXPECT_EQ(json::dump(json.at("stall")), R"({"locus":"ispGateway","rounds":120,"stalledRounds":6,"worstMs":412})");
    EXPECT_EQ(GamingSessionReport::fromJson(json, start.addSeconds(99)), report);

    // Without servers and stall, neither key is written.
    const Json bare = report.withServers({}).withStall(std::nullopt).toJson();
    EXPECT_FALSE(bare.contains("servers"));
    EXPECT_FALSE(bare.contains("stall"));
}

TEST(GamingSessionReport, ReadsMissingValuesAsTheirDefaults)
{
    const Instant now = start.addSeconds(500);
    const auto report = GamingSessionReport::fromJson(Json::parse(R"({"gameId":"valorant"})"), now);
    ASSERT_TRUE(report);
    GamingSessionReport expected;
    expected.gameId = QStringLiteral("valorant");
    expected.startedAt = now;
    expected.endedAt = now;
    EXPECT_EQ(*report, expected);
    EXPECT_EQ(report->gameName, QString());
    EXPECT_EQ(report->profileUsed, QStringLiteral("gaming"));
    EXPECT_EQ(report->connectionGrade, QStringLiteral("F"));

    // Any number is taken: reals cut to whole numbers for the counts.
    const auto numbers = GamingSessionReport::fromJson(
        Json::parse(R"({"avgLatencyMs":12,"packetLossEvents":2.9,"pingTimeline":[{"secondsFromStart":4.8}]})"), now);
    ASSERT_TRUE(numbers);
    EXPECT_EQ(numbers->avgLatencyMs, 12.0);
    EXPECT_EQ(numbers->packetLossEvents, 2);
    EXPECT_EQ(numbers->pingTimeline, (QList<SessionPingSnapshot> { { 4, 0.0, 0.0, 0.0 } }));
}

TEST(GamingSessionReport, FailsOnAValueOfTheWrongKindButNotOnABadStall)
{
    const Instant now = start;
    for (const char *text : { R"({"gameId":7})", R"({"startedAt":"yesterday"})", R"({"avgLatencyMs":"12"})",
             R"({"pingTimeline":{}})", R"({"pingTimeline":[1]})", R"({"servers":[{"port":"3074"}]})", R"([1])" }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(GamingSessionReport::fromJson(Json::parse(text), now), std::nullopt);
    }
    for (const char *text : { R"({"stall":{"locus":"provider","rounds":30.0,"stalledRounds":1}})",
             R"({"stall":{"locus":"nowhere","rounds":30,"stalledRounds":1}})", R"({"stall":"provider"})" }) {
        SCOPED_TRACE(text);
        const auto report = GamingSessionReport::fromJson(Json::parse(text), now);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->stall, std::nullopt);
    }
    const auto kept = GamingSessionReport::fromJson(
        Json::parse(R"({"stall":{"locus":"beyond","rounds":30,"stalledRounds":1,"worstMs":95.5}})"), now);
    ASSERT_TRUE(kept);
    // A worst time that is no whole number is dropped on its own.
    EXPECT_EQ(kept->stall, (SessionStallSummary { StallLocus::beyond, 30, 1, std::nullopt }));
}

TEST(CrashAnalysisRequest, CarriesTheReportsFiguresInItsKeyOrder)
{
    const CrashAnalysisRequest request
        = CrashAnalysisRequest::fromReport(fullReport(), GameExitType::clean, {}, std::nullopt, SystemContext {});
    EXPECT_EQ(json::dump(request.toJson()),
        R"({"gameId":"dota2","gameName":"Dota 2","exitType":"clean","sessionDurationSeconds":3600,)"
        R"("networkTimeline":[{"secondsFromStart":5,"latencyMs":20.0,"jitterMs":2.0,"packetLossPercent":0.0}],)"
        R"("avgLatencyMs":38.4,"p95LatencyMs":100.0,"avgJitterMs":2.0,"packetLossPercent":0.0,)"
        R"("latencySpikeCount":1,"connectionGrade":"B","eventLogs":[],"gameCrashLogs":[],"systemContext":{},)"
        R"("profileUsed":"streaming","processesSuspended":0})");
}

TEST(CrashAnalysisResult, ReadsTheAnswerWithItsDefaults)
{
    const Instant now = start;
    const auto sparse = CrashAnalysisResult::fromJson(Json::parse(R"({"category":"systemGpu"})"), now);
    ASSERT_TRUE(sparse);
    EXPECT_EQ(*sparse,
        (CrashAnalysisResult { IsoTime { now, IsoZone::local() }, QStringLiteral("Unknown"), CrashCategory::systemGpu,
            QStringLiteral("low"), {}, {}, std::nullopt }));
    // Names are compared exactly.
    EXPECT_EQ(CrashAnalysisResult::fromJson(Json::parse(R"({"category":"NetworkIsp"})"), now)->category,
        CrashCategory::unknown);

    const Json full = Json::parse(R"({"timestamp":"2026-01-01T10:00:00.000Z","rootCause":"Wi-Fi interference",)"
                                  R"("category":"networkWifi","confidence":"high","evidence":["loss bursts"],)"
                                  R"("recommendations":["Use Ethernet"],"trendNote":"Third time this week"})");
    const auto result = CrashAnalysisResult::fromJson(full, now);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->toJson(), full);

    for (const char *text :
        { R"({"evidence":[1]})", R"({"rootCause":5})", R"({"timestamp":"soon"})", R"({"recommendations":"reboot"})" }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CrashAnalysisResult::fromJson(Json::parse(text), now), std::nullopt);
    }
}

} // namespace
} // namespace lagwarden
