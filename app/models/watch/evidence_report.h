#pragma once

#include <map>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/instant.h"
#include "models/home/bufferbloat_grade.h"
#include "models/home/connection_test_result.h"
#include "models/investigate/ecn_path_result.h"
#include "models/investigate/ecn_report_section.h"
#include "models/watch/report_brand.h"

namespace lagwarden {

// Median, the worst 5 % and extremes of one metric over the results of a report.
struct EvidenceStat {
    double median = 0.0;
    // The percentile at the bad end: the 95th where lower is better (latency, loss), the 5th where higher
    // is better (throughput), so that it always lies between the median and the worst value.
    double worstFivePercent = 0.0;
    double best = 0.0;
    double worst = 0.0;

    // All four 0 without values.
    static EvidenceStat from(QList<double> values, bool higherIsBetter = false);

    friend bool operator==(const EvidenceStat &, const EvidenceStat &) = default;
};

// A stretch of the test history condensed into a document the user can hand to the internet provider.
// A plain value built by fromHistory; the controller attaches its latest ECN checks before exporting. The
// texts are fixed English, the numbers fixed-point with halves away from zero, the dates local time.
struct EvidenceReport {
    Instant generatedAt;
    Instant start; // the oldest result's time
    Instant end; // the newest result's time
    int samples = 0;
    std::optional<QString> isp; // of the newest result whose context names one, even an empty one
    std::optional<qint64> asn;
    std::optional<QString> location; // "city, region, country" with the empty ones left out
    EvidenceStat download; // Mbps
    EvidenceStat upload; // Mbps
    EvidenceStat idleLatency; // ms
    EvidenceStat addedLatency; // ms, the rise under load
    EvidenceStat packetLoss; // percent
    std::map<BufferbloatGrade, int> gradeCounts; // only grades that occurred
    QList<ConnectionTestResult> results; // oldest first
    QList<EcnPathResult> ecnChecks;

    // The results (any order) from `since` on, inclusive; none when no result is left.
    static std::optional<EvidenceReport> fromHistory(
        const QList<ConnectionTestResult> &results, Instant now, std::optional<Instant> since = std::nullopt);

    // A copy carrying the present entries of checks, in order.
    EvidenceReport withEcnChecks(const QList<std::optional<EcnPathResult>> &checks) const;

    // end minus start, in microseconds.
    qint64 period() const { return start.microsecondsTo(end); }
    qint64 periodWholeDays() const;
    int testsWithPacketLoss() const;
    // Share 0..1 of the results whose download is strictly below half the median download.
    double shareBelow() const;
    int gradeCount(BufferbloatGrade grade) const;
    // The ECN findings of the attached checks; none when no check places the mark.
    std::optional<EcnReportSection> ecnSection() const;

    QString toMarkdown(const std::optional<ReportBrand> &brand = std::nullopt) const;
    QString toCsv() const;

    // Texts every form of the report shares: the observations that apply, in order and without list
    // markers; the note on a report of fewer than 3 results; the sentence that explains the grades.
    QStringList observations() const;
    static QString preliminaryNote();
    static QString gradeExplanation();
    // "Connection performance report", or "{brand name} connection performance report".
    static QString title(const std::optional<ReportBrand> &brand);

    // The local calendar date, "2024-05-01".
    static QString _date(Instant time);
    // The local date and time to the minute, "2024-05-01 09:05".
    static QString _dateTime(Instant time);

    friend bool operator==(const EvidenceReport &, const EvidenceReport &) = default;
};

} // namespace lagwarden
