#include "state/app_controller.h"

#include <QPointer>

#include "core/async.h"
#include "l10n/app_strings.h"
#include "services/support/app_telemetry_service.h"

namespace lagwarden {

std::optional<ReportBrand> AppController::reportBrand() const
{
    return ReportBrand::create(_persisted.reportBrandLogoUrl, _persisted.reportBrandName.value_or(QString()));
}

bool AppController::canExportEvidenceReport() const
{
    return !history().isEmpty();
}

QString AppController::reportExportFolder() const
{
    return _services.directories.downloads();
}

QCoro::Task<std::optional<QString>> AppController::exportEvidenceReport(std::optional<Instant> since)
{
    if (_isExportingEvidenceReport)
        co_return std::nullopt;
    std::optional<EvidenceReport> report = EvidenceReport::fromHistory(history(), _services.clock->now(), since);
    if (report)
        report = report->withEcnChecks({ _ecnL4sResult, _ecnClassicResult });
    if (!report) {
        _lastError = QStringLiteral("Not enough measurements yet to produce a report worth sending.");
        _safeNotify();
        co_return std::nullopt;
    }

    QPointer<AppController> self(this);
    _isExportingEvidenceReport = true;
    _lastError.reset();
    _safeNotify();

    std::optional<QString> directory;
    std::optional<QString> failure;
    try {
        const QString folder = reportExportFolder();
        const ExportedReport exported = co_await _reportExportService.exportReport(*report, folder, reportBrand());
        if (!self)
            co_return std::nullopt;
        Json properties { { "samples", report->samples }, { "days", report->periodWholeDays() } };
        detach(_sendEvent(_services.telemetry, QStringLiteral("evidence_report.exported"), std::move(properties)),
            QStringLiteral("telemetry"));
        directory = exported.directory;
        _lastEvidenceReport = exported;
    } catch (const ReportExportException &error) {
        failure = error.message();
    } catch (...) {
        failure
            = QStringLiteral("The report could not be saved: ") + ReportedError::from(std::current_exception()).message;
    }
    if (!self)
        co_return std::nullopt;
    if (failure)
        _lastError = failure;
    _isExportingEvidenceReport = false;
    _safeNotify();
    co_return directory;
}

std::optional<WeeklyReport> AppController::weeklyReport() const
{
    return WeeklyReport::from(history(), incidents(), networkChanges(), _services.clock->now());
}

QCoro::Task<std::optional<QString>> AppController::exportWeeklyReport()
{
    if (_isExportingWeeklyReport)
        co_return std::nullopt;
    const std::optional<WeeklyReport> report = weeklyReport();
    if (!report) {
        // The report exists from one test on; the sentence still asks for three.
        _lastError = QStringLiteral("Run at least three tests this week to create a weekly report.");
        _safeNotify();
        co_return std::nullopt;
    }

    QPointer<AppController> self(this);
    _isExportingWeeklyReport = true;
    _lastError.reset();
    _safeNotify();

    std::optional<QString> failure;
    try {
        const QString folder = reportExportFolder();
        const QString path = co_await _services.weeklyReport->exportReport(*report, folder);
        if (!self)
            co_return std::nullopt;
        _lastWeeklyReportPath = path;
        Json properties { { "tests", report->tests } };
        detach(_sendEvent(_services.telemetry, QStringLiteral("weekly_report.exported"), std::move(properties)),
            QStringLiteral("telemetry"));
    } catch (...) {
        failure = QStringLiteral("The weekly report could not be saved: ")
            + ReportedError::from(std::current_exception()).message;
    }
    if (!self)
        co_return std::nullopt;
    _isExportingWeeklyReport = false;
    if (failure) {
        _lastError = failure;
        _safeNotify();
        co_return std::nullopt;
    }
    _safeNotify();
    const std::optional<QString> path = _lastWeeklyReportPath;
    co_return path;
}

QCoro::Task<void> AppController::_maybeDeliverWeeklyReport()
{
    const std::optional<WeeklyReport> report = weeklyReport();
    if (!report)
        co_return;
    QPointer<AppController> self(this);
    const bool due = co_await _services.weeklyReport->shouldDeliver(*report);
    if (!self || !due)
        co_return;
    if (_services.localNotifications) {
        // No preference switches this one off.
        const AppLocalizations strings = _services.catalog.appStringsForSystemLocale();
        const QString title = strings.notifWeeklyReportTitle();
        const QString body = strings.notifWeeklyReportBody(strings.reportsHeroMeta(report->tests),
            strings.reportsHeroMetaIncidents(report->incidentCount), report->mostCommonGradeLabel());
        try {
            co_await _services.localNotifications->show(title, body);
        } catch (...) {
            // A notification that cannot be shown is dropped; the delivery still counts.
        }
        if (!self)
            co_return;
    }
    // A failure to store the delivery reaches the caller; the next chance then delivers again.
    co_await _services.weeklyReport->markDelivered(*report);
    if (!self)
        co_return;
    Json properties { { "tests", report->tests } };
    detach(_sendEvent(_services.telemetry, QStringLiteral("weekly_report.delivered"), std::move(properties)),
        QStringLiteral("telemetry"));
    detach(_fetchWeeklyReportAiReading(), QStringLiteral("weekly AI reading"));
}

QCoro::Task<void> AppController::_fetchWeeklyReportAiReading()
{
    TrendAnalysisRequest request = TrendAnalysisApiClient::buildRequest(history(), _services.clock->now(), 7);
    if (request.points.size() < TrendAnalysisApiClient::minimumPoints)
        co_return;
    QPointer<AppController> self(this);
    _safeNotify();
    try {
        // The answer is not kept.
        co_await _services.trendAnalysis->analyze(std::move(request));
    } catch (...) {
        // Every failure of the reading is ignored.
    }
    if (self)
        _safeNotify();
}

} // namespace lagwarden
