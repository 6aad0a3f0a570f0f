#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "models/investigate/ecn_path_result.h"

namespace lagwarden {

// The ECN findings of an evidence report: one line per check whose mark was preserved, cleared or
// rewritten, and a hop-by-hop table of the marks the routers received. English, fixed texts.
struct EcnReportSection {
    QString summary;
    QStringList lines;
    QStringList headers; // "Hop", "Router", then one column per kept check
    QList<QStringList> rows; // per TTL: the TTL, the router or "no answer", then each check's mark or "—"
    QString caveat;

    // The section as Markdown, every line ended by a line feed.
    QString toMarkdown() const;

    friend bool operator==(const EcnReportSection &, const EcnReportSection &) = default;
};

// The section of the checks (absent entries allowed) in the given order, keeping only the checks whose
// verdict places the mark; none when no check is left.
std::optional<EcnReportSection> ecnReportSection(const QList<std::optional<EcnPathResult>> &checks);
// ecnReportSection as Markdown; none without a section.
std::optional<QString> ecnPathMarkdown(const QList<std::optional<EcnPathResult>> &checks);

} // namespace lagwarden
