#pragma once

#include <optional>
#include <stdexcept>

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "models/watch/evidence_report.h"
#include "models/watch/report_brand.h"

namespace lagwarden {

enum class ReportFormat { markdown, csv, html };

// "md", "csv", "html".
QString fileExtension(ReportFormat format);

struct ExportedReport {
    QStringList paths; // full paths of the written files, in the order of the formats
    QString directory;

    friend bool operator==(const ExportedReport &, const ExportedReport &) = default;
};

// An export that did not complete; the message is shown to the user as it stands.
class ReportExportException : public std::runtime_error {
public:
    explicit ReportExportException(const QString &message)
        : std::runtime_error(message.toStdString())
        , _message(message)
    {
    }
    const QString &message() const { return _message; }

private:
    QString _message;
};

// Writes an evidence report to a folder as Markdown, CSV and HTML files named after the provider and the
// period, each written to a temporary file, flushed and moved over the final name. A name an earlier
// export holds is not taken again: the files get the first free "-2", "-3", ... after it, so that no export
// ever replaces another (of the same report, or of a report of another kind that happens to share its
// name). Holds no state; the controller uses one constant instance.
class ReportExportService {
public:
    static const QList<ReportFormat> &defaultFormats();

    // Creates the folder when missing. Throws ReportExportException with "No formats were requested.",
    // "Could not create <folder>: <reason>" or "Could not write <path>: <reason>"; files written for
    // earlier formats stay.
    QCoro::Task<ExportedReport> exportReport(EvidenceReport report, QString directory,
        std::optional<ReportBrand> brand = std::nullopt, QList<ReportFormat> formats = defaultFormats()) const;

    // Writes one Markdown document as "<baseName>.md" (or the first free name after it) and gives its path.
    // Throws ReportExportException as exportReport does.
    QCoro::Task<QString> exportMarkdown(QString markdown, QString directory, QString baseName) const;

    // "lagwarden-report_[<provider slug>_]<start date>_to_<end date>", without extension.
    static QString fileNameFor(const EvidenceReport &report);
    // The first of `baseName`, "<baseName>-2", "<baseName>-3", ... for which none of the files
    // "<name>.<extension>" in `directory` exists.
    static QString unusedBaseName(const QString &directory, const QString &baseName, const QStringList &extensions);
    // The provider's name as lower-case letters, digits and single hyphens, at most 40 characters; none
    // when nothing of it is left.
    static std::optional<QString> _slug(const std::optional<QString> &text);
};

} // namespace lagwarden
