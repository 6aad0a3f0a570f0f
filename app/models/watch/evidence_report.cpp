#include "models/watch/evidence_report.h"

#include <algorithm>

#include <QDateTime>

#include "core/number_format.h"

namespace lagwarden {

namespace {

constexpr qint64 microsecondsPerDay = 86'400'000'000;

// Grades in report order, best first.
constexpr BufferbloatGrade allGrades[] = { BufferbloatGrade::aPlus, BufferbloatGrade::a, BufferbloatGrade::b,
    BufferbloatGrade::c, BufferbloatGrade::d, BufferbloatGrade::f };

bool hasText(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

std::optional<QString> locationOf(const ConnectionContext &context)
{
    QStringList parts;
    for (const auto *part : { &context.city, &context.region, &context.country }) {
        if (hasText(*part))
            parts.append(**part);
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(", "));
}

template <typename Read> QList<double> valuesOf(const QList<ConnectionTestResult> &results, Read read)
{
    QList<double> values;
    values.reserve(results.size());
    for (const ConnectionTestResult &result : results)
        values.append(read(result));
    return values;
}

QString markdownRow(const QStringList &cells)
{
    return QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
}

QString statRow(const QString &label, const EvidenceStat &stat, int decimals)
{
    return markdownRow({ label, formatFixed(stat.median, decimals), formatFixed(stat.worstFivePercent, decimals),
        formatFixed(stat.best, decimals), formatFixed(stat.worst, decimals) });
}

} // namespace

EvidenceStat EvidenceStat::from(QList<double> values, bool higherIsBetter)
{
    if (values.isEmpty())
        return {};
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    // The index round((n - 1) * 0.95) of the ascending values, or round((n - 1) * 0.05) where higher is
    // better: with 20 values the 19th, or the 2nd.
    const double rank = double(n - 1) * (higherIsBetter ? 0.05 : 0.95);
    const double worstFivePercent = values[std::clamp<qsizetype>(qsizetype(roundHalfAwayFromZero(rank)), 0, n - 1)];
    const double smallest = values.first();
    const double largest = values.last();
    return higherIsBetter ? EvidenceStat { median, worstFivePercent, largest, smallest }
                          : EvidenceStat { median, worstFivePercent, smallest, largest };
}

std::optional<EvidenceReport> EvidenceReport::fromHistory(
    const QList<ConnectionTestResult> &results, Instant now, std::optional<Instant> since)
{
    QList<ConnectionTestResult> kept;
    for (const ConnectionTestResult &result : results) {
        if (!since || result.timestamp >= *since)
            kept.append(result);
    }
    if (kept.isEmpty())
        return std::nullopt;
    std::stable_sort(kept.begin(), kept.end(), [](const ConnectionTestResult &left, const ConnectionTestResult &right) {
        return left.timestamp < right.timestamp;
    });

    EvidenceReport report;
    for (const ConnectionTestResult &result : kept)
        ++report.gradeCounts[gradeBufferbloat(result.latencyIncreaseMs())];

    for (auto it = kept.crbegin(); it != kept.crend(); ++it) {
        const ConnectionContext &context = it->context;
        if (!report.isp && context.isp)
            report.isp = context.isp;
        if (!report.asn && context.asn)
            report.asn = context.asn;
        if (!report.location)
            report.location = locationOf(context);
        if (report.isp && report.asn && report.location)
            break;
    }

    report.generatedAt = now;
    report.start = kept.first().timestamp;
    report.end = kept.last().timestamp;
    report.samples = int(kept.size());
    report.download = EvidenceStat::from(valuesOf(kept, [](const auto &r) { return r.downloadMbps; }), true);
    report.upload = EvidenceStat::from(valuesOf(kept, [](const auto &r) { return r.uploadMbps; }), true);
    report.idleLatency = EvidenceStat::from(valuesOf(kept, [](const auto &r) { return r.idleLatencyMs; }));
    report.addedLatency = EvidenceStat::from(valuesOf(kept, [](const auto &r) { return r.latencyIncreaseMs(); }));
    report.packetLoss = EvidenceStat::from(valuesOf(kept, [](const auto &r) { return r.packetLossPercent; }));
    report.results = std::move(kept);
    return report;
}

EvidenceReport EvidenceReport::withEcnChecks(const QList<std::optional<EcnPathResult>> &checks) const
{
    EvidenceReport copy = *this;
    copy.ecnChecks.clear();
    for (const auto &check : checks) {
        if (check)
            copy.ecnChecks.append(*check);
    }
    return copy;
}

qint64 EvidenceReport::periodWholeDays() const
{
    return period() / microsecondsPerDay;
}

int EvidenceReport::testsWithPacketLoss() const
{
    return int(std::count_if(results.cbegin(), results.cend(),
        [](const ConnectionTestResult &result) { return result.packetLossPercent > 0.0; }));
}

double EvidenceReport::shareBelow() const
{
    if (results.isEmpty())
        return 0.0;
    const double half = download.median / 2.0;
    const auto below = std::count_if(results.cbegin(), results.cend(),
        [half](const ConnectionTestResult &result) { return result.downloadMbps < half; });
    return double(below) / double(results.size());
}

int EvidenceReport::gradeCount(BufferbloatGrade grade) const
{
    const auto it = gradeCounts.find(grade);
    return it == gradeCounts.end() ? 0 : it->second;
}

std::optional<EcnReportSection> EvidenceReport::ecnSection() const
{
    return ecnReportSection(QList<std::optional<EcnPathResult>>(ecnChecks.cbegin(), ecnChecks.cend()));
}

QStringList EvidenceReport::observations() const
{
    QStringList lines;
    if (shareBelow() > 0.0) {
        lines.append(formatFixed(shareBelow() * 100.0, 0)
            + QStringLiteral("% of tests returned less than half the typical download speed."));
    }
    if (testsWithPacketLoss() > 0) {
        lines.append(QStringLiteral("%1 of %2 tests recorded packet loss.").arg(testsWithPacketLoss()).arg(samples));
    }
    if (addedLatency.worstFivePercent >= 100.0) {
        lines.append(QStringLiteral("In the worst 5% of tests, latency rose by ")
            + formatFixed(addedLatency.worstFivePercent, 0) + QStringLiteral("ms under load."));
    }
    if (lines.isEmpty())
        lines.append(QStringLiteral("No sustained degradation was recorded during this period."));
    return lines;
}

QString EvidenceReport::preliminaryNote()
{
    return QStringLiteral("* Preliminary summary; more measurements can change these values.");
}

QString EvidenceReport::gradeExplanation()
{
    return QStringLiteral("Grade reflects how much latency rose while the connection was saturated — the effect "
                          "that causes calls and games to stutter while something else is downloading.");
}

QString EvidenceReport::title(const std::optional<ReportBrand> &brand)
{
    if (brand)
        return brand->name() + QStringLiteral(" connection performance report");
    return QStringLiteral("Connection performance report");
}

QString EvidenceReport::toMarkdown(const std::optional<ReportBrand> &brand) const
{
    QString text = QStringLiteral("# ") + title(brand) + QLatin1Char('\n');
    text += QStringLiteral("\nGenerated ") + _dateTime(generatedAt) + QStringLiteral(" by Lagwarden.\n");
    if (brand && brand->logoUrl())
        text += QStringLiteral("\n![") + brand->name() + QStringLiteral(" logo](") + *brand->logoUrl()
            + QStringLiteral(")\n");

    text += QStringLiteral("\n## Connection under test\n\n");
    if (isp)
        text += QStringLiteral("- Provider: ") + *isp + QLatin1Char('\n');
    if (asn)
        text += QStringLiteral("- Network (ASN): AS") + QString::number(*asn) + QLatin1Char('\n');
    if (location)
        text += QStringLiteral("- Location: ") + *location + QLatin1Char('\n');
    text += QStringLiteral("- Period: ") + _dateTime(start) + QStringLiteral(" to ") + _dateTime(end)
        + QLatin1Char('\n');
    text += QStringLiteral("- Duration: ") + QString::number(periodWholeDays()) + QStringLiteral(" days\n");
    text += QStringLiteral("- Measurements: ") + QString::number(samples) + QLatin1Char('\n');
    if (samples < 3)
        text += preliminaryNote() + QLatin1Char('\n');

    text += QStringLiteral("\n## Results\n\n");
    text += QStringLiteral("| Measurement | Typical (median) | Worst 5% | Best | Worst |\n");
    text += QStringLiteral("|---|---:|---:|---:|---:|\n");
    text += statRow(QStringLiteral("Download (Mbps)"), download, 1);
    text += statRow(QStringLiteral("Upload (Mbps)"), upload, 1);
    text += statRow(QStringLiteral("Idle latency (ms)"), idleLatency, 1);
    text += statRow(QStringLiteral("Added latency under load (ms)"), addedLatency, 1);
    text += statRow(QStringLiteral("Packet loss (%)"), packetLoss, 2);

    text += QStringLiteral("\n## Responsiveness under load\n\n") + gradeExplanation() + QStringLiteral("\n\n");
    for (const BufferbloatGrade grade : allGrades) {
        const int count = gradeCount(grade);
        if (count <= 0)
            continue;
        text += QStringLiteral("- Grade %1: %2 of %3 tests (%4%)\n")
                    .arg(label(grade))
                    .arg(count)
                    .arg(samples)
                    .arg(formatFixed(double(count) / double(samples) * 100.0, 0));
    }

    text += QStringLiteral("\n## Observations\n\n");
    for (const QString &line : observations())
        text += QStringLiteral("- ") + line + QLatin1Char('\n');

    text += QLatin1Char('\n');
    if (const auto ecn = ecnSection())
        text += ecn->toMarkdown() + QLatin1Char('\n');

    text += QStringLiteral(
        "## Method\n\nEach measurement runs a throughput test in both directions and samples round-trip latency "
        "while idle and while the connection is saturated. Figures describe the path between this device and the "
        "test server at the times listed; they do not isolate which segment of that path is responsible, and "
        "local Wi-Fi conditions may contribute. Individual measurements are listed below so they can be checked "
        "independently.\n");

    text += QStringLiteral("\n## Measurements\n\n");
    text += QStringLiteral("| Time | Down (Mbps) | Up (Mbps) | Idle (ms) | Under load (+ms) | Loss (%) | Grade |\n");
    text += QStringLiteral("|---|---:|---:|---:|---:|---:|:--:|\n");
    for (const ConnectionTestResult &result : results) {
        text += markdownRow(
            { _dateTime(result.timestamp), formatFixed(result.downloadMbps, 1), formatFixed(result.uploadMbps, 1),
                formatFixed(result.idleLatencyMs, 1), formatFixed(result.latencyIncreaseMs(), 1),
                formatFixed(result.packetLossPercent, 2), label(result.bufferbloatGrade()) });
    }
    return text;
}

QString EvidenceReport::toCsv() const
{
    QString text = QStringLiteral("timestamp,download_mbps,upload_mbps,idle_latency_ms,loaded_increase_ms,jitter_ms,"
                                  "packet_loss_percent,bufferbloat_grade,isp,asn\n");
    for (const ConnectionTestResult &result : results) {
        const auto &provider = result.context.isp;
        // Only the provider, free text from the measurement server, is quoted; its quotes are doubled.
        const QString ispField = hasText(provider)
            ? QLatin1Char('"') + QString(*provider).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"')
            : QString();
        const QStringList fields {
            formatIsoLocal(result.timestamp, IsoFraction::millisecondsOrMicroseconds),
            formatFixed(result.downloadMbps, 2),
            formatFixed(result.uploadMbps, 2),
            formatFixed(result.idleLatencyMs, 2),
            formatFixed(result.latencyIncreaseMs(), 2),
            formatFixed(result.jitterMs, 2),
            formatFixed(result.packetLossPercent, 3),
            label(result.bufferbloatGrade()),
            ispField,
            result.context.asn ? QString::number(*result.context.asn) : QString(),
        };
        text += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return text;
}

QString EvidenceReport::_date(Instant time)
{
    const QDate date = time.toDateTimeLocal().date();
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString EvidenceReport::_dateTime(Instant time)
{
    const QTime clock = time.toDateTimeLocal().time();
    return _date(time)
        + QStringLiteral(" %1:%2")
              .arg(clock.hour(), 2, 10, QLatin1Char('0'))
              .arg(clock.minute(), 2, 10, QLatin1Char('0'));
}

} // namespace lagwarden
