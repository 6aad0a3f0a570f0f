#include "services/support/telemetry_error_hooks.h"

#include <QPointer>

#include "core/async.h"
#include "services/support/app_telemetry_service.h"

namespace lagwarden {

namespace {

QPointer<AppTelemetryService> &toolkitTarget()
{
    static QPointer<AppTelemetryService> target;
    return target;
}

QtMessageHandler &previousMessageHandler()
{
    static QtMessageHandler previous = nullptr;
    return previous;
}

// Errors the toolkit reports (layout, painting, widgets, platform plug-ins) arrive as critical messages.
// They are printed as before, then sent as fatal errors naming the reporting library.
void onToolkitMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (previousMessageHandler())
        previousMessageHandler()(type, context, message);
    if (type != QtCriticalMsg)
        return;
    static thread_local bool reporting = false;
    if (reporting) // a report that itself logs must not report again
        return;
    reporting = true;
    const QPointer<AppTelemetryService> target = toolkitTarget();
    const QString library
        = context.category && *context.category ? QString::fromUtf8(context.category) : QStringLiteral("qt");
    if (target) {
        // Messages may come from any thread; the sink lives on the main thread.
        QMetaObject::invokeMethod(
            target.data(),
            [target, library, message] {
                if (!target)
                    return;
                Json details { { "library", library.toStdString() } };
                QCoro::Task<void> report = target->error(
                    ReportedError { QStringLiteral("ToolkitError"), message }, std::nullopt, true, std::move(details));
                detach(std::move(report), QStringLiteral("telemetry error report"));
            },
            Qt::QueuedConnection);
    }
    reporting = false;
}

} // namespace

void installErrorHandlers(AppTelemetryService *telemetry)
{
    toolkitTarget() = telemetry;
    if (!previousMessageHandler()) {
        const QtMessageHandler previous = qInstallMessageHandler(onToolkitMessage);
        previousMessageHandler() = previous;
    }
    QPointer<AppTelemetryService> target(telemetry);
    setDetachedErrorHook([target](std::exception_ptr error, const QString &context) {
        if (target) {
            // A C++ exception carries no stack trace. The report never fails, so this cannot come back here.
            QCoro::Task<void> report = target->error(ReportedError::from(error), std::nullopt, true);
            detach(std::move(report), QStringLiteral("telemetry error report"));
        }
        // Handled by nobody: the usual report on standard error still takes place.
        printDetachedError(error, context);
    });
}

} // namespace lagwarden
