#include "ui/desktop/watch/evidence_report_export.h"

#include <chrono>

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>

#include "core/async.h"
#include "l10n/app_strings.h"
#include "state/home/connection_test_controller.h"
#include "ui/runtime/message_bar.h"

namespace lagwarden {

namespace {

// Long enough to read a folder's path.
constexpr std::chrono::milliseconds sayFor { 8000 };

QCoro::Task<void> exportAndSay(QPointer<ConnectionTestController> controller, QPointer<QWidget> context)
{
    const std::optional<QString> folder = co_await controller->exportEvidenceReport();
    if (!controller || !context)
        co_return;
    const AppLocalizations strings = appStrings(context);
    const std::optional<ExportedReport> &exported = controller->lastEvidenceReport();
    QString sentence;
    if (folder && exported && !exported->paths.isEmpty()) {
        // The three files share their name and differ in the extension the sentence names.
        const QString name = QFileInfo(exported->paths.first()).completeBaseName();
        sentence = strings.reportsExportSaved(name, QDir::toNativeSeparators(*folder));
    } else {
        sentence = strings.reportsExportFailed(QDir::toNativeSeparators(controller->reportExportFolder()));
    }
    MessageBar::of(context)->showMessage(sentence, sayFor);
}

QCoro::Task<void> exportWeeklyAndSay(QPointer<ConnectionTestController> controller, QPointer<QWidget> context)
{
    const std::optional<QString> path = co_await controller->exportWeeklyReport();
    if (!controller || !context)
        co_return;
    const AppLocalizations strings = appStrings(context);
    // The Markdown and HTML files share their name.
    const QString sentence = path
        ? strings.reportsWeeklyExportSaved(
            QFileInfo(*path).completeBaseName(), QDir::toNativeSeparators(QFileInfo(*path).absolutePath()))
        : strings.reportsExportFailed(QDir::toNativeSeparators(controller->reportExportFolder()));
    MessageBar::of(context)->showMessage(sentence, sayFor);
}

QCoro::Task<void> exportScanAndSay(
    QPointer<ConnectionTestController> controller, RarozUzadScanResult scan, QPointer<QWidget> context)
{
    const std::optional<QString> path = co_await controller->exportFullCheckReport(std::move(scan));
    if (!controller || !context)
        co_return;
    const AppLocalizations strings = appStrings(context);
    const QString sentence = path
        ? strings.careExportSaved(
            QFileInfo(*path).fileName(), QDir::toNativeSeparators(QFileInfo(*path).absolutePath()))
        : strings.reportsExportFailed(QDir::toNativeSeparators(controller->reportExportFolder()));
    MessageBar::of(context)->showMessage(sentence, sayFor);
}

} // namespace

void exportFullCheckReportAndSay(
    ConnectionTestController *controller, RarozUzadScanResult scan, QWidget *context, const QString &task)
{
    if (!controller || controller->isExportingFullCheckReport())
        return;
    detach(exportScanAndSay(controller, std::move(scan), context), task);
}

void exportEvidenceReportAndSay(ConnectionTestController *controller, QWidget *context, const QString &task)
{
    // A second press while the first export runs would be refused and reported as a failure.
    if (!controller || controller->isExportingEvidenceReport())
        return;
    if (!controller->canExportEvidenceReport()) {
        if (context)
            MessageBar::of(context)->showMessage(appStrings(context).reportsNothingToExport());
        return;
    }
    detach(exportAndSay(controller, context), task);
}

void exportWeeklyReportAndSay(ConnectionTestController *controller, QWidget *context, const QString &task)
{
    if (!controller || controller->isExportingWeeklyReport())
        return;
    detach(exportWeeklyAndSay(controller, context), task);
}

} // namespace lagwarden
