#include <gtest/gtest.h>

#include "services/watch/incident_description.h"

namespace lagwarden {
namespace {

const Instant start = parseIsoInstant(QStringLiteral("2026-03-01T08:00:00Z")).value();

ConnectionTestResult sampleAt(qint64 seconds, double down, double up)
{
    ConnectionTestResult result;
    result.timestamp = start.addSeconds(seconds);
    result.downloadMbps = 94.25;
    result.uploadMbps = 20.0;
    result.idleLatencyMs = 18.5;
    result.loadedLatencyDownMs = down;
    result.loadedLatencyUpMs = up;
    result.jitterMs = 2.4;
    result.packetLossPercent = 0.125;
    return result;
}

Incident fixture()
{
    Incident incident;
    incident.id = QStringLiteral("incident-3");
    incident.startedAt = start;
    incident.endedAt = start.addSeconds(187);
    incident.kinds = { MonitorAlertKind::throughputDropped, MonitorAlertKind::latencyDegraded };
    incident.contextBefore = { sampleAt(-60, 80.4, 120.6) };
    ConnectionTestResult localized = sampleAt(30, 200.0, 40.0);
    LatencyLocalizationResult older;
    older.verdict = LocalizationVerdict::upstream;
    localized.localization = older;
    ConnectionTestResult newest = sampleAt(90, 210.0, 40.0);
    LatencyLocalizationResult inside;
    inside.verdict = LocalizationVerdict::localNetwork;
    inside.confidence = LocalizationConfidence::medium;
    inside.evidence = { QStringLiteral("The router's own reply rose"), QStringLiteral("Wi-Fi retries were high") };
    newest.localization = inside;
    incident.samplesDuring = { localized, newest };
    incident.systemEvents = {
        NetworkEvent { start.addSeconds(5), NetworkEventKind::unclassified, QStringLiteral("Tcpip"), 4227,
            NetworkEventSeverity::warning, QStringLiteral("Something odd %1") },
        NetworkEvent { start.addSeconds(20), NetworkEventKind::linkUp, QStringLiteral("e1dexpress"), 32,
            NetworkEventSeverity::info, QString() },
    };
    incident.truncated = true;
    return incident;
}

TEST(IncidentDescription, DescribesAFixtureIncidentWithItsAnalysis)
{
    RootCauseAnalysis analysis;
    analysis.hypotheses
        = { CauseHypothesis { RootCause::wifi, CauseConfidence::medium,
                { QStringLiteral("The queue is inside the home network") }, { QStringLiteral("No Wi-Fi events") } },
              CauseHypothesis { RootCause::isp, CauseConfidence::low, {}, {} } };
    analysis.limitations = { QStringLiteral("Only two checks") };
    const QString expected = QStringLiteral(
        "Network incident report\n"
        "Kinds: Latency increased, Speed dropped\n"
        "Started: 2026-03-01T08:00:00.000Z\n"
        "Ended: 2026-03-01T08:03:07.000Z\n"
        "Duration: 3m 7s\n"
        "Note: recording stopped at the capture limit; this is a partial record.\n"
        "\n"
        "Measurements before the incident (baseline):\n"
        "- 2026-03-01T07:59:00.000Z: download 94.3 Mbps, upload 20.0 Mbps, idle latency 19 ms, loaded latency 121 "
        "ms, jitter 2 ms, packet loss 0.13%\n"
        "\n"
        "Measurements during the incident:\n"
        "- 2026-03-01T08:00:30.000Z: download 94.3 Mbps, upload 20.0 Mbps, idle latency 19 ms, loaded latency 200 "
        "ms, jitter 2 ms, packet loss 0.13%\n"
        "- 2026-03-01T08:01:30.000Z: download 94.3 Mbps, upload 20.0 Mbps, idle latency 19 ms, loaded latency 210 "
        "ms, jitter 2 ms, packet loss 0.13%\n"
        "\n"
        "Latency localization verdict: the queue is inside the home network (Wi-Fi or router) (medium confidence).\n"
        "Localization evidence: The router's own reply rose; Wi-Fi retries were high\n"
        "\n"
        "System events recorded during this window:\n"
        "- 2026-03-01T08:00:20.000Z [info] e1dexpress (event 32): The network connection came back.\n"
        "- 2026-03-01T08:00:05.000Z [warning] Tcpip (event 4227): Unrecognized event: Something odd %1\n"
        "\n"
        "Root-cause analysis:\n"
        "- Wi-Fi (medium confidence)\n"
        "  Evidence for: The queue is inside the home network\n"
        "  Evidence against: No Wi-Fi events\n"
        "- Internet provider (low confidence)\n"
        "Notes: Only two checks");
    EXPECT_EQ(buildIncidentDescription(fixture(), analysis), expected);
}

// Closed because the program was: the report says how it was closed, and not that results were dropped.
TEST(IncidentDescription, AnIncidentTheProgramLeftOpenSaysSo)
{
    Incident closed = fixture();
    closed.truncated = false;
    closed.endedWithProgram = true;
    const QString report = buildIncidentDescription(closed, std::nullopt);
    EXPECT_TRUE(report.contains(QStringLiteral(
        "Duration: 3m 7s\nNote: Lagwarden was closed while this was open; the end is the last moment it was seen "
        "open, and how it ended is not known.\n\nMeasurements before")))
        << report.toStdString();
    EXPECT_FALSE(report.contains(QStringLiteral("capture limit")));
}

TEST(IncidentDescription, AnOpenIncidentWithoutKindsOrSamples)
{
    Incident open;
    open.startedAt = start;
    RootCauseAnalysis inconclusive;
    inconclusive.limitations = { QStringLiteral("ignored") };
    const QString text = buildIncidentDescription(open, inconclusive);
    EXPECT_EQ(text,
        QStringLiteral("Network incident report\nKinds: unspecified\nStarted: 2026-03-01T08:00:00.000Z\n"
                       "Ended: still ongoing\n\nMeasurements before the incident (baseline):\n(none captured)\n\n"
                       "Measurements during the incident:\n(none captured)\n\nRoot-cause analysis:\n"
                       "Inconclusive — not enough evidence to say what caused this."));
    EXPECT_FALSE(buildIncidentDescription(open, std::nullopt).contains(QStringLiteral("Root-cause")));
    EXPECT_FALSE(buildIncidentDescription(open, std::nullopt).endsWith(QLatin1Char('\n')));
}

TEST(IncidentDescription, DurationsDropSecondsOnceThereAreHours)
{
    struct Case {
        qint64 seconds;
        const char *text;
    };
    for (const Case &c : { Case { 45, "Duration: 45s" }, Case { 187, "Duration: 3m 7s" },
             Case { 2 * 3600 + 4 * 60 + 59, "Duration: 2h 4m" }, Case { 0, "Duration: 0s" } }) {
        Incident incident;
        incident.startedAt = start;
        incident.endedAt = start.addSeconds(c.seconds);
        EXPECT_TRUE(buildIncidentDescription(incident, std::nullopt).contains(QLatin1String(c.text))) << c.text;
    }
}

} // namespace
} // namespace lagwarden
