#include "services/weekly_report_service.h"

#include "core/atomic_file.h"
#include "models/evidence_report.h"
#include "services/report_html_renderer.h"

namespace lagwarden {

FileWeeklyReportDeliveryStore::FileWeeklyReportDeliveryStore(AppDirectories directories)
    : _directories(std::move(directories))
{
}

QString FileWeeklyReportDeliveryStore::_path() const
{
    return _directories.supportFile(QStringLiteral("weekly-report-delivery.txt"));
}

QCoro::Task<std::optional<Instant>> FileWeeklyReportDeliveryStore::lastDeliveredAt()
{
    // A record that is missing, unreadable or not a time makes the next report due at once.
    const FileRead read = readWholeFile(_path());
    if (read.status != FileReadStatus::ok)
        co_return std::nullopt;
    co_return parseIsoInstant(QString::fromUtf8(read.bytes).trimmed());
}

QCoro::Task<void> FileWeeklyReportDeliveryStore::markDelivered(Instant at)
{
    // Microseconds when there are any, so the record reads back as exactly the report's end.
    co_await _writes.write(_path(), formatIsoUtc(at, IsoFraction::millisecondsOrMicroseconds).toUtf8());
}

WeeklyReportService::WeeklyReportService(std::unique_ptr<WeeklyReportDeliveryStore> deliveryStore)
    : _deliveryStore(std::move(deliveryStore))
{
}

QCoro::Task<bool> WeeklyReportService::shouldDeliver(WeeklyReport report)
{
    const std::optional<Instant> last = co_await _deliveryStore->lastDeliveredAt();
    co_return !last || *last < report.start;
}

QCoro::Task<void> WeeklyReportService::markDelivered(WeeklyReport report)
{
    co_await _deliveryStore->markDelivered(report.end);
}

QCoro::Task<QString> WeeklyReportService::exportReport(WeeklyReport report, QString directory)
{
    ensureFolder(directory);
    const QString base = directory + QStringLiteral("/lagwarden-weekly_") + EvidenceReport::_date(report.start)
        + QStringLiteral("_to_") + EvidenceReport::_date(report.end);
    const QString markdownPath = base + QStringLiteral(".md");
    // A chain of this call's own: nothing of the service is touched once the first write is awaited.
    SaveChain writes;
    co_await writes.write(markdownPath, report.toMarkdown().toUtf8());
    co_await writes.write(base + QStringLiteral(".html"), ReportHtmlRenderer::weeklyReportToHtml(report).toUtf8());
    co_return markdownPath;
}

} // namespace lagwarden
