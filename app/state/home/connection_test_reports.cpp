#include "state/home/connection_test_controller.h"

#include <QPointer>

#include "core/async.h"
#include "l10n/app_strings.h"
#include "models/watch/full_check_report.h"
#include "services/support/app_telemetry_service.h"
#include "state/investigate/path_tools_controller.h"
#include "state/watch/monitoring_controller.h"

namespace lagwarden {

namespace {

// Telemetry that nobody waits for: a report must never hold up an export.
void sendEvent(AppTelemetryService *telemetry, const QString &name, Json properties)
{
    if (telemetry)
        detach(telemetry->event(name, std::move(properties)), QStringLiteral("telemetry"));
}

// What an export that failed tells the user: the writer's own sentence, else the failure after a fixed one.
QString exportFailureOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ReportExportException &error) {
        return error.message();
    } catch (...) {
    }
    return QStringLiteral("The report could not be saved: ") + ReportedError::from(failure).message;
}

} // namespace

void ConnectionTestController::_endExport(bool &exporting, const std::optional<QString> &failure)
{
    if (failure)
        Q_EMIT lastErrorSet(failure);
    exporting = false;
    Q_EMIT changed();
}

std::optional<ReportBrand> ConnectionTestController::reportBrand() const
{
    const ConnectionTestPreferences preferences = _preferences();
    return ReportBrand::create(preferences.reportBrandLogoUrl, preferences.reportBrandName.value_or(QString()));
}

QCoro::Task<std::optional<QString>> ConnectionTestController::exportEvidenceReport(std::optional<Instant> since)
{
    if (_isExportingEvidenceReport)
        co_return std::nullopt;
    std::optional<EvidenceReport> report = EvidenceReport::fromHistory(history(), _services.clock->now(), since);
    if (report)
        report = report->withEcnChecks(_pathTools
                ? QList<std::optional<EcnPathResult>> { _pathTools->ecnL4sResult(), _pathTools->ecnClassicResult() }
                : QList<std::optional<EcnPathResult>> {});
    if (!report) {
        Q_EMIT lastErrorSet(QStringLiteral("Not enough measurements yet to produce a report worth sending."));
        Q_EMIT changed();
        co_return std::nullopt;
    }

    QPointer<ConnectionTestController> self(this);
    _isExportingEvidenceReport = true;
    Q_EMIT lastErrorSet(std::nullopt);
    Q_EMIT changed();

    std::optional<QString> directory;
    std::optional<QString> failure;
    try {
        const QString folder = reportExportFolder();
        const ExportedReport exported = co_await _reportExportService.exportReport(*report, folder, reportBrand());
        if (!self)
            co_return std::nullopt;
        Json properties { { "samples", report->samples }, { "days", report->periodWholeDays() } };
        sendEvent(_services.telemetry, QStringLiteral("evidence_report.exported"), std::move(properties));
        directory = exported.directory;
        _lastEvidenceReport = exported;
    } catch (...) {
        failure = exportFailureOf(std::current_exception());
    }
    if (!self)
        co_return std::nullopt;
    _endExport(_isExportingEvidenceReport, failure);
    co_return directory;
}

QCoro::Task<std::optional<QString>> ConnectionTestController::exportFullCheckReport(RarozUzadScanResult scan)
{
    if (_isExportingFullCheckReport)
        co_return std::nullopt;
    QPointer<ConnectionTestController> self(this);
    _isExportingFullCheckReport = true;
    Q_EMIT lastErrorSet(std::nullopt);
    Q_EMIT changed();

    std::optional<QString> path;
    std::optional<QString> failure;
    try {
        path = co_await _reportExportService.exportMarkdown(
            FullCheckReport::toMarkdown(scan), reportExportFolder(), FullCheckReport::fileNameFor(scan));
    } catch (...) {
        failure = exportFailureOf(std::current_exception());
    }
    if (!self)
        co_return std::nullopt;
    _endExport(_isExportingFullCheckReport, failure);
    co_return path;
}

std::optional<WeeklyReport> ConnectionTestController::weeklyReport() const
{
    return WeeklyReport::from(_history, _monitoring ? _monitoring->incidents() : QList<Incident> {}, _networkChanges,
        _services.clock->now(), _monitoring ? _monitoring->liveIncidents().incidents() : LiveIncidents {});
}

QCoro::Task<std::optional<QString>> ConnectionTestController::exportWeeklyReport()
{
    if (_isExportingWeeklyReport)
        co_return std::nullopt;
    const std::optional<WeeklyReport> report = weeklyReport();
    if (!report) {
        // The report exists from one test on; the sentence still asks for three.
        Q_EMIT lastErrorSet(QStringLiteral("Run at least three tests this week to create a weekly report."));
        Q_EMIT changed();
        co_return std::nullopt;
    }

    QPointer<ConnectionTestController> self(this);
    _isExportingWeeklyReport = true;
    Q_EMIT lastErrorSet(std::nullopt);
    Q_EMIT changed();

    std::optional<QString> failure;
    try {
        const QString folder = reportExportFolder();
        const QString path = co_await _services.weeklyReport->exportReport(*report, folder);
        if (!self)
            co_return std::nullopt;
        _lastWeeklyReportPath = path;
        Json properties { { "tests", report->tests } };
        sendEvent(_services.telemetry, QStringLiteral("weekly_report.exported"), std::move(properties));
    } catch (...) {
        failure = QStringLiteral("The weekly report could not be saved: ")
            + ReportedError::from(std::current_exception()).message;
    }
    if (!self)
        co_return std::nullopt;
    _isExportingWeeklyReport = false;
    if (failure) {
        Q_EMIT lastErrorSet(failure);
        Q_EMIT changed();
        co_return std::nullopt;
    }
    Q_EMIT changed();
    const std::optional<QString> path = _lastWeeklyReportPath;
    co_return path;
}

void ConnectionTestController::startWeeklyReportChecks()
{
    if (_weeklyReportChecks)
        return;
    _weeklyReportChecks = new QTimer(this);
    connect(_weeklyReportChecks, &QTimer::timeout, this,
        [this] { detach(maybeDeliverWeeklyReport(), QStringLiteral("weekly report")); });
    _weeklyReportChecks->start(_services.weeklyReportCheckInterval);
}

QCoro::Task<void> ConnectionTestController::maybeDeliverWeeklyReport()
{
    if (_isDeliveringWeeklyReport)
        co_return;
    QPointer<ConnectionTestController> self(this);
    _isDeliveringWeeklyReport = true;
    std::exception_ptr failure;
    try {
        co_await _deliverWeeklyReport();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        _isDeliveringWeeklyReport = false;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> ConnectionTestController::_deliverWeeklyReport()
{
    QPointer<ConnectionTestController> self(this);
    // The first run counts the week from itself: a report four minutes after the first test tells nothing.
    const bool firstRun = co_await _services.weeklyReport->startCountingOnFirstRun(_services.clock->now());
    if (!self || firstRun)
        co_return;
    const std::optional<WeeklyReport> report = weeklyReport();
    if (!report)
        co_return;
    const bool due = co_await _services.weeklyReport->shouldDeliver(*report);
    if (!self || !due)
        co_return;
    if (const std::shared_ptr<LocalNotificationService> notifications = _services.localNotifications) {
        // No preference switches this one off.
        const AppLocalizations strings = _services.catalog.appStringsForSystemLocale();
        const QString title = strings.notifWeeklyReportTitle();
        const QString body = strings.notifWeeklyReportBody(strings.reportsHeroMeta(report->tests),
            strings.reportsHeroMetaIncidents(report->incidentCount), report->mostCommonGradeLabel());
        try {
            co_await _notify(notifications, title, body);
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
    sendEvent(_services.telemetry, QStringLiteral("weekly_report.delivered"), std::move(properties));
    detach(_fetchWeeklyReportAiReading(), QStringLiteral("weekly AI reading"));
}

QCoro::Task<void> ConnectionTestController::_fetchWeeklyReportAiReading()
{
    TrendAnalysisRequest request = TrendAnalysisApiClient::buildRequest(_history, _services.clock->now(), 7);
    if (request.points.size() < TrendAnalysisApiClient::minimumPoints)
        co_return;
    QPointer<ConnectionTestController> self(this);
    Q_EMIT changed();
    try {
        // The answer is not kept.
        co_await _services.trendAnalysis->analyze(std::move(request));
    } catch (...) {
        // Every failure of the reading is ignored.
    }
    if (self)
        Q_EMIT changed();
}

} // namespace lagwarden
