#include "services/watch/incident_description.h"

#include <algorithm>

#include "core/number_format.h"

namespace lagwarden {

namespace {

QString utc(Instant at)
{
    return formatIsoUtc(at);
}

QString kindsLabel(const QList<MonitorAlertKind> &kinds)
{
    if (kinds.isEmpty())
        return QStringLiteral("unspecified");
    QStringList labels;
    for (MonitorAlertKind kind : kinds)
        labels.append(label(kind));
    labels.sort();
    return labels.join(QStringLiteral(", "));
}

QString duration(qint64 microseconds)
{
    const qint64 seconds = microseconds / 1'000'000;
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 - hours * 60;
    const qint64 secondsPart = seconds - (seconds / 60) * 60;
    if (hours >= 1)
        return QStringLiteral("%1h %2m").arg(hours).arg(minutes);
    if (seconds < 60)
        return QStringLiteral("%1s").arg(secondsPart);
    return QStringLiteral("%1m %2s").arg(minutes).arg(secondsPart);
}

void addSamples(QStringList &lines, const QList<ConnectionTestResult> &results)
{
    if (results.isEmpty()) {
        lines.append(QStringLiteral("(none captured)"));
        return;
    }
    for (const ConnectionTestResult &result : results) {
        lines.append(QStringLiteral("- ") + utc(result.timestamp) + QStringLiteral(": download ")
            + formatFixed(result.downloadMbps, 1) + QStringLiteral(" Mbps, upload ") + formatFixed(result.uploadMbps, 1)
            + QStringLiteral(" Mbps, idle latency ") + formatFixed(result.idleLatencyMs, 0)
            + QStringLiteral(" ms, loaded latency ")
            + formatFixed(std::max(result.loadedLatencyDownMs, result.loadedLatencyUpMs), 0)
            + QStringLiteral(" ms, jitter ") + formatFixed(result.jitterMs, 0) + QStringLiteral(" ms, packet loss ")
            + formatFixed(result.packetLossPercent, 2) + QLatin1Char('%'));
    }
}

QString verdictText(LocalizationVerdict verdict)
{
    switch (verdict) {
    case LocalizationVerdict::localNetwork:
        return QStringLiteral("the queue is inside the home network (Wi-Fi or router)");
    case LocalizationVerdict::upstream:
        return QStringLiteral("the queue is upstream, on the ISP side of the router");
    case LocalizationVerdict::indeterminate:
        break;
    }
    return QStringLiteral("inconclusive");
}

QString explanation(const NetworkEvent &event)
{
    switch (event.kind) {
    case NetworkEventKind::linkDown:
        return QStringLiteral("The network connection physically dropped — an unplugged or faulty cable, an adapter "
                              "reset, or a switch or router port going down.");
    case NetworkEventKind::linkUp:
        return QStringLiteral("The network connection came back.");
    case NetworkEventKind::wifiDisconnected:
        return QStringLiteral("Wi-Fi disconnected from the access point. Common causes are range, interference, or "
                              "the access point dropping the client.");
    case NetworkEventKind::wifiConnected:
        return QStringLiteral("Wi-Fi reconnected.");
    case NetworkEventKind::dhcpFailure:
        return QStringLiteral("Windows could not get an address from the router. Until this succeeds the machine "
                              "has no usable connection.");
    case NetworkEventKind::dnsFailure:
        return QStringLiteral("A name lookup timed out. Pages fail to load even though the connection itself may be "
                              "fine.");
    case NetworkEventKind::portExhaustion:
        return QStringLiteral("Windows ran out of available connection slots. This is almost always something on "
                              "this machine opening connections in a loop, not a problem with the internet service.");
    case NetworkEventKind::networkChanged:
        return QStringLiteral("Windows detected a move to a different network.");
    case NetworkEventKind::unclassified:
        break;
    }
    return QStringLiteral("Unrecognized event: ") + event.message;
}

QString analysisText(const RootCauseAnalysis &analysis)
{
    if (analysis.hypotheses.isEmpty())
        return QStringLiteral("Inconclusive — not enough evidence to say what caused this.");
    QStringList lines;
    for (const CauseHypothesis &hypothesis : analysis.hypotheses) {
        lines.append(
            QStringLiteral("- %1 (%2 confidence)").arg(label(hypothesis.cause), nameOf(hypothesis.confidence)));
        if (!hypothesis.evidenceFor.isEmpty())
            lines.append(QStringLiteral("  Evidence for: ") + hypothesis.evidenceFor.join(QStringLiteral("; ")));
        if (!hypothesis.evidenceAgainst.isEmpty())
            lines.append(
                QStringLiteral("  Evidence against: ") + hypothesis.evidenceAgainst.join(QStringLiteral("; ")));
    }
    if (!analysis.limitations.isEmpty())
        lines.append(QStringLiteral("Notes: ") + analysis.limitations.join(QStringLiteral("; ")));
    return lines.join(QLatin1Char('\n')).trimmed();
}

} // namespace

QString buildIncidentDescription(const Incident &incident, const std::optional<RootCauseAnalysis> &analysis)
{
    QStringList lines { QStringLiteral("Network incident report"),
        QStringLiteral("Kinds: ") + kindsLabel(incident.kinds), QStringLiteral("Started: ") + utc(incident.startedAt) };
    if (incident.endedAt) {
        lines.append(QStringLiteral("Ended: ") + utc(*incident.endedAt));
        lines.append(QStringLiteral("Duration: ") + duration(incident.startedAt.microsecondsTo(*incident.endedAt)));
    } else {
        lines.append(QStringLiteral("Ended: still ongoing"));
    }
    if (incident.truncated)
        lines.append(QStringLiteral("Note: recording stopped at the capture limit; this is a partial record."));
    if (incident.endedWithProgram)
        lines.append(QStringLiteral("Note: Lagwarden was closed while this was open; the end is the last moment it "
                                    "was seen open, and how it ended is not known."));
    lines.append(QString());
    lines.append(QStringLiteral("Measurements before the incident (baseline):"));
    addSamples(lines, incident.contextBefore);
    lines.append(QString());
    lines.append(QStringLiteral("Measurements during the incident:"));
    addSamples(lines, incident.samplesDuring);

    const QList<ConnectionTestResult> all = incident.allSamples();
    const auto localized = std::find_if(
        all.crbegin(), all.crend(), [](const ConnectionTestResult &result) { return result.localization.has_value(); });
    if (localized != all.crend()) {
        const LatencyLocalizationResult &localization = *localized->localization;
        lines.append(QString());
        lines.append(QStringLiteral("Latency localization verdict: %1 (%2 confidence).")
                         .arg(verdictText(localization.verdict), nameOf(localization.confidence)));
        if (!localization.evidence.isEmpty())
            lines.append(QStringLiteral("Localization evidence: ") + localization.evidence.join(QStringLiteral("; ")));
    }

    if (!incident.systemEvents.isEmpty()) {
        QList<NetworkEvent> events = incident.systemEvents;
        std::stable_sort(events.begin(), events.end(),
            [](const NetworkEvent &left, const NetworkEvent &right) { return left.at > right.at; });
        lines.append(QString());
        lines.append(QStringLiteral("System events recorded during this window:"));
        for (const NetworkEvent &event : events) {
            lines.append(QStringLiteral("- %1 [%2] %3 (event %4): %5")
                             .arg(utc(event.at), nameOf(event.severity), event.provider, QString::number(event.eventId),
                                 explanation(event)));
        }
    }

    if (analysis) {
        lines.append(QString());
        lines.append(QStringLiteral("Root-cause analysis:"));
        lines.append(analysisText(*analysis));
    }
    QString text = lines.join(QLatin1Char('\n'));
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

} // namespace lagwarden
