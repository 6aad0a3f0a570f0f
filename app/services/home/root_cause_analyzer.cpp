#include "services/home/root_cause_analyzer.h"

#include <algorithm>
#include <array>
#include <functional>

#include "core/number_format.h"

namespace lagwarden {

namespace {

// Events up to this long after the start count as near it; events before the start count too.
constexpr qint64 nearStartSeconds = 60;

struct EventRule {
    NetworkEventKind kind;
    RootCause cause;
    const char *text;
};

// Tried in this order, so hypotheses of equal weight keep it.
constexpr std::array<EventRule, 5> eventRules { {
    { NetworkEventKind::wifiDisconnected, RootCause::wifi, "Windows logged the Wi-Fi disconnecting" },
    { NetworkEventKind::dhcpFailure, RootCause::routerGateway, "Windows could not get an address from the router" },
    { NetworkEventKind::linkDown, RootCause::localDevice, "The network link dropped" },
    { NetworkEventKind::portExhaustion, RootCause::localDevice, "This machine ran out of connection slots" },
    { NetworkEventKind::dnsFailure, RootCause::dns, "Name lookups timed out" },
} };

double _mean(const QList<ConnectionTestResult> &results, const std::function<double(const ConnectionTestResult &)> &of)
{
    if (results.isEmpty())
        return 0.0;
    double sum = 0.0;
    for (const ConnectionTestResult &result : results)
        sum += of(result);
    return sum / double(results.size());
}

QString whole(double value)
{
    return QString::number(roundHalfAwayFromZero(value));
}

bool isLocal(RootCause cause)
{
    return cause == RootCause::wifi || cause == RootCause::routerGateway || cause == RootCause::localDevice;
}

QList<CauseHypothesis> fromEvents(const Incident &incident)
{
    const Instant nearStartUntil = incident.startedAt.addSeconds(nearStartSeconds);
    QList<CauseHypothesis> hypotheses;
    for (const EventRule &rule : eventRules) {
        const auto count = std::count_if(incident.systemEvents.cbegin(), incident.systemEvents.cend(),
            [&](const NetworkEvent &event) { return event.kind == rule.kind && event.at <= nearStartUntil; });
        if (count == 0)
            continue;
        const QString sentence = QStringLiteral("%1 (%2 system event%3 around the start).")
                                     .arg(QLatin1String(rule.text))
                                     .arg(count)
                                     .arg(count == 1 ? QString() : QStringLiteral("s"));
        hypotheses.append({ rule.cause, CauseConfidence::high, { sentence }, {} });
    }
    return hypotheses;
}

void _inferFromShape(const Incident &incident, QList<CauseHypothesis> &hypotheses)
{
    const QList<ConnectionTestResult> &during = incident.samplesDuring;
    if (during.isEmpty())
        return;
    const double loss = _mean(during, [](const ConnectionTestResult &r) { return r.packetLossPercent; });
    const double idle = _mean(during, [](const ConnectionTestResult &r) { return r.idleLatencyMs; });
    const double rise = _mean(during, [](const ConnectionTestResult &r) { return r.latencyIncreaseMs(); });
    const double download = _mean(during, [](const ConnectionTestResult &r) { return r.downloadMbps; });
    const bool localCausePresent = std::any_of(hypotheses.cbegin(), hypotheses.cend(),
        [](const CauseHypothesis &hypothesis) { return isLocal(hypothesis.cause); });
    const bool throughputDropped = incident.kinds.contains(MonitorAlertKind::throughputDropped);
    const bool hasEvents = !incident.systemEvents.isEmpty();
    const std::optional<ConnectionBaseline> &baseline = incident.baseline;

    // A queue filling under load while the idle path stays fast.
    if (rise >= 100.0 && idle < 100.0) {
        CauseHypothesis congestion { RootCause::localCongestion, CauseConfidence::medium,
            { QStringLiteral("Latency rose to %1ms only while the connection was busy, while idle latency stayed at "
                             "%2ms.")
                    .arg(whole(rise), whole(idle)),
                QStringLiteral("That pattern is a queue filling somewhere on the path, usually something else "
                               "uploading or downloading.") },
            {} };
        if (throughputDropped)
            congestion.evidenceAgainst.append(
                QStringLiteral("Throughput also dropped, which congestion alone does not usually explain."));
        hypotheses.append(congestion);
    }

    if (loss >= 1.0 && !localCausePresent) {
        const bool worseThanUsual = baseline && idle > 1.5 * baseline->medianIdleLatencyMs;
        CauseHypothesis provider { RootCause::isp, worseThanUsual ? CauseConfidence::medium : CauseConfidence::low,
            { QStringLiteral("%1% of packets were lost during the problem.").arg(formatFixed(loss, 1)) }, {} };
        if (worseThanUsual)
            provider.evidenceFor.append(QStringLiteral("Idle latency was %1ms against a usual %2ms.")
                                            .arg(whole(idle), whole(baseline->medianIdleLatencyMs)));
        if (hasEvents)
            provider.evidenceFor.append(QStringLiteral("Nothing in the system log points to local hardware or Wi-Fi."));
        if (!baseline)
            provider.evidenceAgainst.append(
                QStringLiteral("No baseline to compare against, so \"worse than usual\" cannot be established."));
        if (!hasEvents)
            provider.evidenceAgainst.append(
                QStringLiteral("No system events were available, so a local cause cannot be ruled out."));
        hypotheses.append(provider);
    }

    // Slower without the latency a filling queue brings: more likely upstream than here.
    if (baseline && throughputDropped && rise < 50.0 && !localCausePresent) {
        hypotheses.append({ RootCause::isp, CauseConfidence::low,
            { QStringLiteral("Download fell to %1 Mbps from a usual %2 Mbps, while latency under load stayed normal.")
                    .arg(formatFixed(download, 1), formatFixed(baseline->medianDownloadMbps, 1)),
                QStringLiteral("Congestion usually raises latency as it fills; this did not.") },
            { QStringLiteral("A slow test can also be caused by the test server or a busy moment, so a single reading "
                             "is weak evidence.") } });
    }
}

// Stronger confidence first, then more evidence, then fewer caveats; ties keep the order of discovery.
void _rank(QList<CauseHypothesis> &hypotheses)
{
    std::stable_sort(hypotheses.begin(), hypotheses.end(), [](const CauseHypothesis &a, const CauseHypothesis &b) {
        if (a.confidence != b.confidence)
            return a.confidence > b.confidence;
        if (a.evidenceFor.size() != b.evidenceFor.size())
            return a.evidenceFor.size() > b.evidenceFor.size();
        return a.evidenceAgainst.size() < b.evidenceAgainst.size();
    });
}

} // namespace

QString label(RootCause cause)
{
    switch (cause) {
    case RootCause::isp:
        return QStringLiteral("Internet provider");
    case RootCause::wifi:
        return QStringLiteral("Wi-Fi");
    case RootCause::dns:
        return QStringLiteral("DNS");
    case RootCause::routerGateway:
        return QStringLiteral("Router");
    case RootCause::localCongestion:
        return QStringLiteral("Something using your connection");
    case RootCause::localDevice:
        break;
    }
    return QStringLiteral("This computer");
}

QString verb(CauseConfidence confidence)
{
    switch (confidence) {
    case CauseConfidence::low:
        return QStringLiteral("weakly suggests");
    case CauseConfidence::medium:
        return QStringLiteral("suggests");
    case CauseConfidence::high:
        break;
    }
    return QStringLiteral("points to");
}

std::optional<CauseHypothesis> RootCauseAnalysis::primary() const
{
    if (hypotheses.isEmpty())
        return std::nullopt;
    return hypotheses.first();
}

QString RootCauseAnalysis::summary() const
{
    if (hypotheses.isEmpty())
        return QStringLiteral("Not enough evidence to say what caused this.");
    const CauseHypothesis &best = hypotheses.first();
    return QStringLiteral("The evidence %1 %2.").arg(verb(best.confidence), label(best.cause).toLower());
}

RootCauseAnalysis RootCauseAnalyzer::analyze(const Incident &incident) const
{
    RootCauseAnalysis analysis;
    if (incident.truncated)
        analysis.limitations.append(
            QStringLiteral("Recording stopped at the capture limit, so this covers only part of the problem."));
    if (incident.endedWithProgram)
        analysis.limitations.append(
            QStringLiteral("Lagwarden was closed while this was open, so how it ended is not known."));
    if (incident.contextBefore.isEmpty())
        analysis.limitations.append(
            QStringLiteral("No measurements from before the problem started, so this cannot show what changed."));
    if (incident.systemEvents.isEmpty())
        analysis.limitations.append(
            QStringLiteral("No system events were available for this period, which removes the most direct evidence."));

    analysis.hypotheses = fromEvents(incident);
    if (incident.samplesDuring.size() >= 2 || !incident.contextBefore.isEmpty())
        _inferFromShape(incident, analysis.hypotheses);
    else
        analysis.limitations.append(QStringLiteral("Too few measurements during the problem to analyse its shape."));
    _rank(analysis.hypotheses);
    return analysis;
}

} // namespace lagwarden
