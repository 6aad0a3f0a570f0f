#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "models/watch/evidence_report.h"
#include "models/watch/report_brand.h"
#include "models/watch/weekly_report.h"

namespace lagwarden {

// Renders the evidence and weekly reports as one self-contained HTML page each: no scripts, no outside
// style sheets or fonts, so it opens in any browser and prints cleanly. Every value that comes from data
// (a provider or city name from the measurement server, the user's brand, numbers, dates) is escaped; only
// the fixed markup and sentences are not. Stateless.
class ReportHtmlRenderer {
public:
    static QString evidenceReportToHtml(
        const EvidenceReport &report, const std::optional<ReportBrand> &brand = std::nullopt);
    static QString weeklyReportToHtml(const WeeklyReport &report);

    // The text with &, <, >, " and ' replaced by their character references, ampersands first.
    static QString _esc(const QString &text);

private:
    static QString _page(const QString &body, const QString &title);
    static QString _statRow(const QString &label, const EvidenceStat &stat, int decimals = 1);
    static QString _dateTime(Instant time) { return EvidenceReport::_dateTime(time); }
};

} // namespace lagwarden
