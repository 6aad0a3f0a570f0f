#include "models/watch/weekly_report.h"

#include <algorithm>
#include <array>

#include "core/number_format.h"
#include "models/watch/evidence_report.h"

namespace lagwarden {

std::optional<WeeklyReport> WeeklyReport::from(const QList<ConnectionTestResult> &results,
    const QList<Incident> &incidents, const QList<NetworkChangeNotice> &networkChanges, Instant now,
    const LiveIncidents &liveIncidents)
{
    WeeklyReport report;
    report.end = now;
    report.start = now.addSeconds(-windowSeconds);
    const auto inWindow = [&report](Instant at) { return at >= report.start && at <= report.end; };

    QList<double> downloads;
    QList<double> uploads;
    QList<double> idleLatencies;
    std::array<int, std::size_t(BufferbloatGrade::f) + 1> gradeCounts {};
    for (const ConnectionTestResult &result : results) {
        if (!inWindow(result.timestamp))
            continue;
        downloads.append(result.downloadMbps);
        uploads.append(result.uploadMbps);
        idleLatencies.append(result.idleLatencyMs);
        ++gradeCounts[std::size_t(gradeBufferbloat(result.latencyIncreaseMs()))];
        if (result.packetLossPercent > 0.0)
            ++report.testsWithPacketLoss;
    }
    if (downloads.isEmpty())
        return std::nullopt;

    report.tests = int(downloads.size());
    report.downloadMbps = EvidenceStat::from(downloads).median;
    report.uploadMbps = EvidenceStat::from(uploads).median;
    report.idleLatencyMs = EvidenceStat::from(idleLatencies).median;
    // max_element keeps the first of equal counts, and the grades run best first.
    report.mostCommonGrade
        = BufferbloatGrade(std::max_element(gradeCounts.cbegin(), gradeCounts.cend()) - gradeCounts.cbegin());
    report.incidentCount = int(std::count_if(
        incidents.cbegin(), incidents.cend(), [&](const Incident &incident) { return inWindow(incident.startedAt); }));
    report.incidentCount += int(report.liveIncidentsCounted(liveIncidents).size());
    report.networkChangeCount = int(std::count_if(networkChanges.cbegin(), networkChanges.cend(),
        [&](const NetworkChangeNotice &notice) { return inWindow(notice.at); }));
    return report;
}

LiveIncidents WeeklyReport::liveIncidentsCounted(const LiveIncidents &liveIncidents) const
{
    LiveIncidents counted;
    for (const std::shared_ptr<const LiveIncident> &incident :
        liveIncidentsInWindow(liveIncidents, end, windowSeconds)) {
        if (incident->startedAt >= start && incident->startedAt <= end)
            counted.push_back(incident);
    }
    return counted;
}

QString WeeklyReport::toMarkdown() const
{
    QString text = QStringLiteral("# Lagwarden weekly network report\n\n");
    text += QStringLiteral("Period: ") + EvidenceReport::_date(start) + QStringLiteral(" to ")
        + EvidenceReport::_date(end) + QStringLiteral("\n\n");
    text += QStringLiteral("- Tests completed: ") + QString::number(tests) + QLatin1Char('\n');
    text += (tests <= 2 ? EvidenceReport::preliminaryNote() : QString()) + QLatin1Char('\n');
    text += QStringLiteral("- Typical download: ") + formatFixed(downloadMbps, 1) + QStringLiteral(" Mbps\n");
    text += QStringLiteral("- Typical upload: ") + formatFixed(uploadMbps, 1) + QStringLiteral(" Mbps\n");
    text += QStringLiteral("- Typical idle latency: ") + formatFixed(idleLatencyMs, 1) + QStringLiteral(" ms\n");
    text += QStringLiteral("- Most common bufferbloat grade: ") + mostCommonGradeLabel() + QLatin1Char('\n');
    text += QStringLiteral("- Tests with packet loss: ") + QString::number(testsWithPacketLoss) + QLatin1Char('\n');
    text += QStringLiteral("- Recorded incidents: ") + QString::number(incidentCount) + QLatin1Char('\n');
    text += QStringLiteral("- Network changes: ") + QString::number(networkChangeCount) + QLatin1Char('\n');
    return text;
}

} // namespace lagwarden
