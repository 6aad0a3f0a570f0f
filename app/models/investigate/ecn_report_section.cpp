#include "models/investigate/ecn_report_section.h"

#include <set>

#include "models/watch/evidence_report.h"

namespace lagwarden {

namespace {

bool placesTheMark(EcnPathVerdict verdict)
{
    return verdict == EcnPathVerdict::preserved || verdict == EcnPathVerdict::cleared
        || verdict == EcnPathVerdict::rewritten;
}

// "hop 3", or "hop 3 (10.0.0.1)" when the router at that TTL gave its address.
QString hopText(const EcnPathResult &result, std::optional<int> ttl)
{
    QString text = QStringLiteral("hop ") + (ttl ? QString::number(*ttl) : QString());
    const auto hop = result.hopAt(ttl);
    if (hop && hop->address)
        text += QStringLiteral(" (") + *hop->address + QLatin1Char(')');
    return text;
}

QString finding(const EcnPathResult &result)
{
    QString markName;
    switch (result.sent) {
    case EcnCodepoint::ect1:
        markName = QStringLiteral("the mark used by low-latency (L4S) traffic");
        break;
    case EcnCodepoint::ect0:
        markName = QStringLiteral("the classic ECN mark");
        break;
    default:
        markName = QStringLiteral("sent as a mark");
        break;
    }

    QString body;
    if (result.verdict == EcnPathVerdict::preserved) {
        body = QStringLiteral("received as sent at every router that answered, through ")
            + hopText(result, result.lastIntactTtl) + QLatin1Char('.');
    } else {
        const auto changed = result.hopAt(result.firstChangedTtl);
        const auto changedEcn = changed ? changed->ecn() : std::nullopt;
        const QString changedLabel = changedEcn ? label(*changedEcn) : QStringLiteral("changed");
        if (!result.lastIntactTtl) {
            body = QStringLiteral("received as ") + changedLabel + QStringLiteral(" at ")
                + hopText(result, result.firstChangedTtl) + QStringLiteral(", the first router that answered.");
        } else {
            body = QStringLiteral("received as sent through ") + hopText(result, result.lastIntactTtl)
                + QStringLiteral("; received as ") + changedLabel + QStringLiteral(" at ")
                + hopText(result, result.firstChangedTtl) + QStringLiteral(" and not as sent at any later router.");
        }
    }

    QString congestion;
    if (result.congestionMarkedTtl) {
        congestion = QStringLiteral(" A queue before hop ") + QString::number(*result.congestionMarkedTtl)
            + QStringLiteral(" marked the probe CE (congestion experienced).");
    }
    return label(result.sent) + QStringLiteral(", ") + markName + QStringLiteral(": ") + body + congestion;
}

QString tableLine(const QStringList &cells)
{
    return QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
}

} // namespace

std::optional<EcnReportSection> ecnReportSection(const QList<std::optional<EcnPathResult>> &checks)
{
    QList<EcnPathResult> kept;
    for (const auto &check : checks) {
        if (check && placesTheMark(check->verdict))
            kept.append(*check);
    }
    if (kept.isEmpty())
        return std::nullopt;

    EcnReportSection section;
    for (const EcnPathResult &result : kept)
        section.lines.append(finding(result));

    const EcnPathResult &first = kept.first();
    section.summary = QStringLiteral("Checked");
    if (first.at)
        section.summary += QLatin1Char(' ') + EvidenceReport::_dateTime(*first.at);
    if (first.target)
        section.summary += QStringLiteral(" towards ") + *first.target;
    section.summary += QStringLiteral(
        ". ICMP probes were sent carrying an ECN mark in the IP header. Each router that discards a probe "
        "returns the header it received, which shows whether the mark was still present at that hop.");

    section.headers = { QStringLiteral("Hop"), QStringLiteral("Router") };
    for (const EcnPathResult &result : kept)
        section.headers.append(QStringLiteral("Sent ") + label(result.sent) + QStringLiteral(", received"));

    std::set<int> ttls;
    for (const EcnPathResult &result : kept) {
        for (const EcnHopObservation &hop : result.hops)
            ttls.insert(hop.ttl);
    }
    for (const int ttl : ttls) {
        std::optional<QString> router;
        QStringList marks;
        for (const EcnPathResult &result : kept) {
            const auto hop = result.hopAt(ttl);
            if (!router && hop && hop->address)
                router = hop->address;
            const auto ecn = hop ? hop->ecn() : std::nullopt;
            marks.append(ecn ? label(*ecn) : QStringLiteral("—"));
        }
        QStringList row { QString::number(ttl), router.value_or(QStringLiteral("no answer")) };
        row.append(marks);
        section.rows.append(row);
    }

    section.caveat = QStringLiteral(
        "This records where the mark stopped arriving for ICMP probes. It does not show how TCP or UDP traffic "
        "is treated, whether a low-latency queue is present, or what happens between the last router and the "
        "target.");
    return section;
}

QString EcnReportSection::toMarkdown() const
{
    QString text = QStringLiteral("## ECN marking\n\n") + summary + QStringLiteral("\n\n");
    for (const QString &line : lines)
        text += QStringLiteral("- ") + line + QLatin1Char('\n');
    text += QLatin1Char('\n') + tableLine(headers);
    // Only the hop numbers align right.
    text += QStringLiteral("|---:|---|");
    for (qsizetype column = 2; column < headers.size(); ++column)
        text += QStringLiteral("---|");
    text += QLatin1Char('\n');
    for (const QStringList &row : rows)
        text += tableLine(row);
    text += QLatin1Char('\n') + caveat + QLatin1Char('\n');
    return text;
}

std::optional<QString> ecnPathMarkdown(const QList<std::optional<EcnPathResult>> &checks)
{
    const auto section = ecnReportSection(checks);
    if (!section)
        return std::nullopt;
    return section->toMarkdown();
}

} // namespace lagwarden
