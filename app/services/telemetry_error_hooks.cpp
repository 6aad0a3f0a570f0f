#include "services/telemetry_error_hooks.h"

#include <QPointer>

#include "core/async.h"
#include "services/app_telemetry_service.h"

namespace lagwarden {

void installErrorHandlers(AppTelemetryService *telemetry)
{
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
