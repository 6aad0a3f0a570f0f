#include "state/app_controller.h"

#include <QPointer>

#include "models/build_info.h"
#include "services/app_telemetry_service.h"

namespace lagwarden {

void AppController::setLastError(QString text)
{
    _lastError = std::move(text);
    _safeNotify();
}

SupportBundleInputs AppController::_supportBundleInputs(QString lastError) const
{
    SupportBundleInputs inputs;
    inputs.version = BuildInfo::version();
    inputs.buildNumber = BuildInfo::buildNumber();
    inputs.lastError = std::move(lastError);
    const auto optionalText
        = [](const std::optional<QString> &text) { return text ? Json(text->toStdString()) : Json(nullptr); };
    for (const OperationEvent &event : _persisted.operationTimeline)
        inputs.operations.push_back(Json { { "type", event.type == OperationType::optimize ? "optimize" : "restore" },
            { "result", operationResultName(event.result) },
            { "startedAt", formatIso(event.startedAt, event.startedAtZone).toStdString() },
            { "durationMs", event.durationMs }, { "errorCode", optionalText(event.errorCode) },
            { "errorMessage", optionalText(event.errorMessage) } });
    // Support needs the latest results: the newest twenty, in the history's oldest-first order.
    const qsizetype first = std::max<qsizetype>(0, _history.size() - SupportBundleService::resultLimit);
    for (qsizetype i = first; i < _history.size(); ++i) {
        const ConnectionTestResult &result = _history[i];
        inputs.results.push_back(Json { { "timestamp", formatIsoLocal(result.timestamp).toStdString() },
            { "downloadMbps", result.downloadMbps }, { "uploadMbps", result.uploadMbps },
            { "idleLatencyMs", result.idleLatencyMs }, { "jitterMs", result.jitterMs },
            { "packetLossPercent", result.packetLossPercent } });
    }
    // On macOS the optimizer never judges the system, so its status stays unknown and nothing is detected.
    inputs.settings = Json { { "profile", profileTypeName(_persisted.selectedProfile).toStdString() },
        { "status", "unknown" }, { "autoOptimizeOnGameDetect", _persisted.autoOptimizeOnGameDetect },
        { "autoSuspendProcesses", _persisted.autoSuspendProcesses }, { "autoPowerPlan", _persisted.autoPowerPlan },
        { "firstUseWarningAccepted", _persisted.firstUseWarningAccepted }, { "detected", Json::object() } };
    inputs.diagnosticsEnabled = _telemetryEnabled;
    return inputs;
}

QCoro::Task<std::optional<QString>> AppController::exportSupportBundle()
{
    // The error to report goes into the bundle and off the screen.
    const QString reported = _lastError.value_or(QString());
    _lastError.reset();
    _safeNotify();
    try {
        const SupportBundle bundle = _services.supportBundles->write(_supportBundleInputs(reported));
        _supportBundlePath = bundle.path;
    } catch (...) {
        _lastError = ReportedError::from(std::current_exception()).message;
        _safeNotify();
        co_return std::nullopt;
    }
    _safeNotify();
    // A copy: QCoro 0.8 moves from a member named in co_return.
    co_return std::optional<QString>(*_supportBundlePath);
}

QCoro::Task<std::optional<QString>> AppController::uploadSupportBundle()
{
    if (!_supportBundlePath) {
        _lastError = QStringLiteral("There is no support bundle to send yet.");
        _safeNotify();
        co_return std::nullopt;
    }
    QPointer<AppController> self(this);
    _lastError.reset();
    _safeNotify();
    std::optional<QString> reference;
    std::exception_ptr failure;
    try {
        reference = co_await _services.supportUploader->upload(*_supportBundlePath);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return reference;
    if (failure)
        _lastError = ReportedError::from(failure).message;
    _safeNotify();
    co_return reference;
}

void AppController::acknowledgePreviousCrash()
{
    _previousCrash.reset();
    _safeNotify();
}

QCoro::Task<void> AppController::recordFeedbackEvent(QString event, QString screen)
{
    Json properties { { "screen", screen.toStdString() } };
    co_await _sendEvent(_services.telemetry, std::move(event), std::move(properties));
}

} // namespace lagwarden
