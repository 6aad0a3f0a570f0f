#include "services/home/root_cause_analyzer.h"

#include <ostream>

#include <gtest/gtest.h>

namespace lagwarden {

void PrintTo(const CauseHypothesis &hypothesis, std::ostream *out)
{
    *out << label(hypothesis.cause).toStdString() << " (" << verb(hypothesis.confidence).toStdString() << ") for ["
         << hypothesis.evidenceFor.join(QStringLiteral(" | ")).toStdString() << "] against ["
         << hypothesis.evidenceAgainst.join(QStringLiteral(" | ")).toStdString() << "]";
}

namespace {

const Instant start = *parseIsoInstant(QStringLiteral("2026-01-28T09:00:00Z"));

const QString noEarlierMeasurements
    = QStringLiteral("No measurements from before the problem started, so this cannot show what changed.");
const QString noSystemEvents
    = QStringLiteral("No system events were available for this period, which removes the most direct evidence.");
const QString tooFewMeasurements = QStringLiteral("Too few measurements during the problem to analyse its shape.");
const QString noBaselineCaveat
    = QStringLiteral("No baseline to compare against, so \"worse than usual\" cannot be established.");
const QString noEventsCaveat = QStringLiteral("No system events were available, so a local cause cannot be ruled out.");

struct Shape {
    double idle = 20.0;
    double rise = 10.0; // latency under load over the idle latency
    double loss = 0.0;
    double down = 100.0;
};

ConnectionTestResult measured(Shape shape, int minutes = 0)
{
    ConnectionTestResult result;
    result.timestamp = start.addSeconds(60 * minutes);
    result.idleLatencyMs = shape.idle;
    result.loadedLatencyDownMs = shape.idle + shape.rise;
    result.packetLossPercent = shape.loss;
    result.downloadMbps = shape.down;
    return result;
}

// An incident with a result before it, so its shape is always read.
Incident incidentDuring(QList<Shape> during, std::optional<ConnectionBaseline> baseline = std::nullopt)
{
    Incident incident;
    incident.startedAt = start;
    incident.kinds = { MonitorAlertKind::latencyDegraded };
    incident.contextBefore = { measured({}, -10) };
    for (qsizetype i = 0; i < during.size(); ++i)
        incident.samplesDuring.append(measured(during[i], int(i)));
    incident.baseline = baseline;
    return incident;
}

NetworkEvent eventAt(qint64 secondsAfterStart, NetworkEventKind kind)
{
    return { start.addSeconds(secondsAfterStart), kind };
}

const RootCauseAnalyzer analyzer;

TEST(RootCauseAnalyzer, OneResultAloneIsInconclusive)
{
    Incident incident;
    incident.startedAt = start;
    incident.samplesDuring = { measured({ .idle = 20.0, .rise = 300.0, .loss = 5.0 }) };

    const RootCauseAnalysis analysis = analyzer.analyze(incident);
    EXPECT_TRUE(analysis.hypotheses.isEmpty());
    EXPECT_FALSE(analysis.primary().has_value());
    EXPECT_EQ(analysis.limitations, (QStringList { noEarlierMeasurements, noSystemEvents, tooFewMeasurements }));
    EXPECT_EQ(analysis.summary(), QStringLiteral("Not enough evidence to say what caused this."));
}

TEST(RootCauseAnalyzer, ResultsOnlyFromBeforeGiveNoShapeAndNoTooFewNote)
{
    Incident incident;
    incident.startedAt = start;
    incident.truncated = true;
    incident.contextBefore = { measured({ .rise = 300.0, .loss = 5.0 }, -5) };

    const RootCauseAnalysis analysis = analyzer.analyze(incident);
    EXPECT_TRUE(analysis.hypotheses.isEmpty());
    EXPECT_EQ(analysis.limitations,
        (QStringList {
            QStringLiteral("Recording stopped at the capture limit, so this covers only part of the problem."),
            noSystemEvents }));
}

TEST(RootCauseAnalyzer, AnIncidentTheProgramLeftOpenIsNotedAsSoNotAsCut)
{
    Incident incident;
    incident.startedAt = start;
    incident.endedWithProgram = true;
    incident.contextBefore = { measured({ .rise = 300.0, .loss = 5.0 }, -5) };
    EXPECT_EQ(analyzer.analyze(incident).limitations,
        (QStringList { QStringLiteral("Lagwarden was closed while this was open, so how it ended is not known."),
            noSystemEvents }));
}

TEST(RootCauseAnalyzer, CongestionNeedsALargeRiseOverAFastIdlePath)
{
    struct Case {
        QList<Shape> during;
        bool congestion;
    };
    const Case cases[] = {
        { { { .idle = 99.0, .rise = 100.0 } }, true },
        { { { .idle = 100.0, .rise = 100.0 } }, false },
        { { { .idle = 20.0, .rise = 99.9 } }, false },
        // Means over the samples: a rise of 50 and 150 is 100.
        { { { .idle = 20.0, .rise = 50.0 }, { .idle = 20.0, .rise = 150.0 } }, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "idle " << c.during.first().idle << ", rise " << c.during.first().rise);
        const RootCauseAnalysis analysis = analyzer.analyze(incidentDuring(c.during));
        ASSERT_EQ(analysis.hypotheses.size(), c.congestion ? 1 : 0);
        if (!c.congestion)
            continue;
        EXPECT_EQ(analysis.hypotheses.first().cause, RootCause::localCongestion);
        EXPECT_EQ(analysis.hypotheses.first().confidence, CauseConfidence::medium);
        EXPECT_TRUE(analysis.hypotheses.first().evidenceAgainst.isEmpty());
    }

    Incident dropped = incidentDuring({ { .idle = 20.4, .rise = 180.5 } });
    dropped.kinds.append(MonitorAlertKind::throughputDropped);
    const CauseHypothesis congestion = *analyzer.analyze(dropped).primary();
    EXPECT_EQ(congestion.evidenceFor,
        (QStringList { QStringLiteral("Latency rose to 181ms only while the connection was busy, while idle latency "
                                      "stayed at 20ms."),
            QStringLiteral("That pattern is a queue filling somewhere on the path, usually something else uploading or "
                           "downloading.") }));
    EXPECT_EQ(congestion.evidenceAgainst,
        QStringList { QStringLiteral("Throughput also dropped, which congestion alone does not usually explain.") });
    EXPECT_EQ(
        analyzer.analyze(dropped).summary(), QStringLiteral("The evidence suggests something using your connection."));
}

TEST(RootCauseAnalyzer, LossPointsToTheProviderMoreStronglyWhenIdleLatencyIsWorseThanUsual)
{
    const ConnectionBaseline usual { .medianIdleLatencyMs = 20.0, .medianDownloadMbps = 200.0 };

    const CauseHypothesis worse = *analyzer.analyze(incidentDuring({ { .idle = 31.0, .loss = 1.0 } }, usual)).primary();
    EXPECT_EQ(worse,
        (CauseHypothesis { RootCause::isp, CauseConfidence::medium,
            { QStringLiteral("1.0% of packets were lost during the problem."),
                QStringLiteral("Idle latency was 31ms against a usual 20ms.") },
            { noEventsCaveat } }));

    // Not above 1.5 times the usual 20 ms.
    const CauseHypothesis same = *analyzer.analyze(incidentDuring({ { .idle = 30.0, .loss = 1.0 } }, usual)).primary();
    EXPECT_EQ(same.confidence, CauseConfidence::low);
    EXPECT_EQ(same.evidenceFor, QStringList { QStringLiteral("1.0% of packets were lost during the problem.") });

    EXPECT_TRUE(analyzer.analyze(incidentDuring({ { .loss = 0.99 } }, usual)).hypotheses.isEmpty());
}

TEST(RootCauseAnalyzer, AnIncidentReadBackWithoutBaselineSaysSoAndSkipsTheThroughputRule)
{
    Incident restored = incidentDuring({ { .idle = 80.0, .loss = 2.25 }, { .idle = 80.0, .loss = 2.0 } });
    restored.kinds.append(MonitorAlertKind::throughputDropped);

    const RootCauseAnalysis analysis = analyzer.analyze(restored);
    ASSERT_EQ(analysis.hypotheses.size(), 1);
    EXPECT_EQ(analysis.hypotheses.first(),
        (CauseHypothesis { RootCause::isp, CauseConfidence::low,
            { QStringLiteral("2.1% of packets were lost during the problem.") },
            { noBaselineCaveat, noEventsCaveat } }));
    EXPECT_EQ(analysis.summary(), QStringLiteral("The evidence weakly suggests internet provider."));
}

TEST(RootCauseAnalyzer, ASlowerDownloadWithNormalLatencyUnderLoadPointsUpstream)
{
    const ConnectionBaseline usual { .medianIdleLatencyMs = 20.0, .medianDownloadMbps = 187.25 };
    Incident slower = incidentDuring({ { .rise = 49.0, .down = 41.0 }, { .rise = 40.0, .down = 42.5 } }, usual);
    slower.kinds = { MonitorAlertKind::throughputDropped };

    const RootCauseAnalysis analysis = analyzer.analyze(slower);
    ASSERT_EQ(analysis.hypotheses.size(), 1);
    EXPECT_EQ(analysis.hypotheses.first(),
        (CauseHypothesis { RootCause::isp, CauseConfidence::low,
            { QStringLiteral("Download fell to 41.8 Mbps from a usual 187.3 Mbps, while latency under load stayed "
                             "normal."),
                QStringLiteral("Congestion usually raises latency as it fills; this did not.") },
            { QStringLiteral("A slow test can also be caused by the test server or a busy moment, so a single reading "
                             "is weak evidence.") } }));

    // A rise of 50 ms is no longer normal, and without the alert kind the rule does not apply.
    Incident risen = slower;
    risen.samplesDuring = { measured({ .rise = 50.0, .down = 41.0 }) };
    EXPECT_TRUE(analyzer.analyze(risen).hypotheses.isEmpty());
    Incident noAlert = slower;
    noAlert.kinds = { MonitorAlertKind::latencyDegraded };
    EXPECT_TRUE(analyzer.analyze(noAlert).hypotheses.isEmpty());
}

TEST(RootCauseAnalyzer, SystemEventsNearTheStartGiveStrongHypotheses)
{
    struct Case {
        const char *name;
        QList<NetworkEvent> events;
        QList<CauseHypothesis> hypotheses;
    };
    using enum NetworkEventKind;
    const auto strong = [](RootCause cause, const char *sentence) {
        return CauseHypothesis { cause, CauseConfidence::high, { QString::fromUtf8(sentence) }, {} };
    };
    const Case cases[] = {
        { "one event", { eventAt(10, dnsFailure) },
            { strong(RootCause::dns, "Name lookups timed out (1 system event around the start).") } },
        { "earlier and exactly 60 s later count, 61 s later does not",
            { eventAt(-600, wifiDisconnected), eventAt(60, wifiDisconnected), eventAt(61, wifiDisconnected) },
            { strong(RootCause::wifi, "Windows logged the Wi-Fi disconnecting (2 system events around the start).") } },
        { "only a late event", { eventAt(61, linkDown) }, {} },
        { "kinds without a rule", { eventAt(0, linkUp), eventAt(0, networkChanged), eventAt(0, unclassified) }, {} },
        { "in the order of the rules, one per kind",
            { eventAt(5, dnsFailure), eventAt(4, portExhaustion), eventAt(3, linkDown), eventAt(2, dhcpFailure) },
            { strong(RootCause::routerGateway,
                  "Windows could not get an address from the router (1 system event around the start)."),
                strong(RootCause::localDevice, "The network link dropped (1 system event around the start)."),
                strong(RootCause::localDevice,
                    "This machine ran out of connection slots (1 system event around the start)."),
                strong(RootCause::dns, "Name lookups timed out (1 system event around the start).") } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Incident incident = incidentDuring({});
        incident.systemEvents = c.events;
        const RootCauseAnalysis analysis = analyzer.analyze(incident);
        EXPECT_EQ(analysis.hypotheses, c.hypotheses);
        EXPECT_FALSE(analysis.limitations.contains(noSystemEvents));
    }
}

TEST(RootCauseAnalyzer, ALocalCauseFromTheSystemLogRulesOutTheProvider)
{
    const ConnectionBaseline usual { .medianIdleLatencyMs = 20.0, .medianDownloadMbps = 200.0 };
    Incident incident = incidentDuring({ { .idle = 40.0, .rise = 20.0, .loss = 3.0, .down = 50.0 } }, usual);
    incident.kinds = { MonitorAlertKind::packetLoss, MonitorAlertKind::throughputDropped };
    incident.systemEvents = { eventAt(30, NetworkEventKind::wifiDisconnected) };
    const RootCauseAnalysis withWifi = analyzer.analyze(incident);
    ASSERT_EQ(withWifi.hypotheses.size(), 1);
    EXPECT_EQ(withWifi.hypotheses.first().cause, RootCause::wifi);

    // A name-lookup failure is not local: the provider hypotheses stand beside it, with the log cleared.
    incident.systemEvents = { eventAt(30, NetworkEventKind::dnsFailure) };
    const RootCauseAnalysis withDns = analyzer.analyze(incident);
    ASSERT_EQ(withDns.hypotheses.size(), 3);
    EXPECT_EQ(withDns.hypotheses[0].cause, RootCause::dns);
    EXPECT_EQ(withDns.hypotheses[1].confidence, CauseConfidence::medium);
    EXPECT_EQ(withDns.hypotheses[1].evidenceFor.last(),
        QStringLiteral("Nothing in the system log points to local hardware or Wi-Fi."));
    EXPECT_TRUE(withDns.hypotheses[1].evidenceAgainst.isEmpty());
    EXPECT_EQ(withDns.hypotheses[2].evidenceFor.first(),
        QStringLiteral("Download fell to 50.0 Mbps from a usual 200.0 Mbps, while latency under load stayed normal."));
    EXPECT_EQ(withDns.summary(), QStringLiteral("The evidence points to dns."));
}

TEST(RootCauseAnalyzer, RanksByConfidenceThenEvidenceThenFewerCaveats)
{
    const ConnectionBaseline usual { .medianIdleLatencyMs = 20.0, .medianDownloadMbps = 200.0 };

    // Congestion (two sentences, no caveat) against loss (two sentences, one caveat): congestion first.
    const RootCauseAnalysis tied
        = analyzer.analyze(incidentDuring({ { .idle = 31.0, .rise = 150.0, .loss = 2.0 } }, usual));
    ASSERT_EQ(tied.hypotheses.size(), 2);
    EXPECT_EQ(tied.hypotheses[0].cause, RootCause::localCongestion);
    EXPECT_EQ(tied.hypotheses[1].cause, RootCause::isp);
    EXPECT_EQ(tied.hypotheses[1].evidenceAgainst, QStringList { noEventsCaveat });

    // Congestion is found before the loss, but with a caveat and fewer sentences it ranks after it, and both
    // after the strong event hypothesis.
    Incident incident = incidentDuring({ { .idle = 31.0, .rise = 150.0, .loss = 2.0 } }, usual);
    incident.kinds.append(MonitorAlertKind::throughputDropped);
    incident.systemEvents = { eventAt(0, NetworkEventKind::dnsFailure) };
    const RootCauseAnalysis ranked = analyzer.analyze(incident);
    ASSERT_EQ(ranked.hypotheses.size(), 3);
    EXPECT_EQ(ranked.hypotheses[0].cause, RootCause::dns);
    EXPECT_EQ(ranked.hypotheses[1].cause, RootCause::isp);
    EXPECT_EQ(ranked.hypotheses[1].evidenceFor.size(), 3);
    EXPECT_EQ(ranked.hypotheses[2].cause, RootCause::localCongestion);
    EXPECT_EQ(ranked.primary(), ranked.hypotheses[0]);
}

} // namespace
} // namespace lagwarden
