#include "services/watch/weekly_report_service.h"

#include "core/async.h"
#include "core/atomic_file.h"
#include "core/bounded_file_read.h"
#include "models/watch/evidence_report.h"
#include "services/watch/report_export_service.h"
#include "services/watch/report_html_renderer.h"

namespace lagwarden {

QByteArray WeeklyReportDeliveryCodec::encode(const std::optional<Instant> &at)
{
    // Microseconds when there are any, so the record reads back as exactly the report's end.
    return at ? formatIsoUtc(*at, IsoFraction::millisecondsOrMicroseconds).toUtf8() : QByteArray();
}

std::optional<std::optional<Instant>> WeeklyReportDeliveryCodec::decode(const QByteArray &bytes, bool &)
{
    // An empty file holds nothing to lose; anything but a time is kept aside before the next delivery.
    if (bytes.isEmpty())
        return std::optional<Instant>();
    const std::optional<Instant> at = parseIsoInstant(QString::fromUtf8(bytes).trimmed());
    if (!at)
        return std::nullopt;
    return at;
}

FileWeeklyReportDeliveryStore::FileWeeklyReportDeliveryStore(AppDirectories directories, const Clock &clock)
    // A time takes a few dozen bytes: a larger file is not read.
    : _file(directories.supportFile(QStringLiteral("weekly-report-delivery.txt")), clock, { .maxBytes = 4096 })
{
}

QCoro::Task<std::optional<Instant>> FileWeeklyReportDeliveryStore::lastDeliveredAt()
{
    // A record that is missing, unreadable or not a time makes the next report due at once.
    co_return _file.load().value.value_or(std::nullopt);
}

QCoro::Task<void> FileWeeklyReportDeliveryStore::markDelivered(Instant at)
{
    co_await _file.writeOrThrow(_file.encode(at));
}

WeeklyReportService::WeeklyReportService(std::unique_ptr<WeeklyReportDeliveryStore> deliveryStore)
    : _deliveryStore(std::move(deliveryStore))
{
}

QCoro::Task<bool> WeeklyReportService::startCountingOnFirstRun(Instant now)
{
    const std::optional<Instant> last = co_await _deliveryStore->lastDeliveredAt();
    if (last)
        co_return false;
    // Not awaited, so that the start-up does not wait for the disk: the store writes in order, and a
    // delivery asked for later lands after it.
    detach(_deliveryStore->markDelivered(now), QStringLiteral("weekly report: first run"));
    co_return true;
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
    // An earlier export of the same week keeps its files.
    const QString base = directory + QLatin1Char('/')
        + ReportExportService::unusedBaseName(directory,
            QStringLiteral("lagwarden-weekly_") + EvidenceReport::_date(report.start) + QStringLiteral("_to_")
                + EvidenceReport::_date(report.end),
            { QStringLiteral("md"), QStringLiteral("html") });
    const QString markdownPath = base + QStringLiteral(".md");
    // A chain of this call's own: nothing of the service is touched once the first write is awaited.
    SaveChain writes;
    co_await writes.write(markdownPath, report.toMarkdown().toUtf8());
    co_await writes.write(base + QStringLiteral(".html"), ReportHtmlRenderer::weeklyReportToHtml(report).toUtf8());
    co_return markdownPath;
}

} // namespace lagwarden
