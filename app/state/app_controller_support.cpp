#include "state/app_controller.h"

#include <QPointer>

#include "models/app/build_info.h"
#include "services/support/support_bundle_service.h"
#include "state/settings/preferences_controller.h"

namespace lagwarden {

void AppController::setLastError(QString text)
{
    _lastError = std::move(text);
    _safeNotify();
}

SupportBundleInputs AppController::supportBundleInputs(QString lastError) const
{
    SupportBundleInputs inputs;
    inputs.version = BuildInfo::version();
    inputs.buildNumber = BuildInfo::buildNumber();
    inputs.lastError = std::move(lastError);
    const auto optionalText
        = [](const std::optional<QString> &text) { return text ? Json(text->toStdString()) : Json(nullptr); };
    for (const OperationEvent &event : _stateFile->value().operationTimeline)
        inputs.operations.push_back(Json { { "type", event.type == OperationType::optimize ? "optimize" : "restore" },
            { "result", asciiNameOf(event.result) },
            { "startedAt", formatIso(event.startedAt, event.startedAtZone).toStdString() },
            { "durationMs", event.durationMs }, { "errorCode", optionalText(event.errorCode) },
            { "errorMessage", optionalText(event.errorMessage) } });
    // Support needs the latest results: the newest twenty, in the history's oldest-first order.
    const qsizetype first
        = std::max<qsizetype>(0, _connectionTest->history().size() - SupportBundleService::resultLimit);
    for (qsizetype i = first; i < _connectionTest->history().size(); ++i) {
        const ConnectionTestResult &result = _connectionTest->history()[i];
        inputs.results.push_back(Json { { "timestamp", formatIsoLocal(result.timestamp).toStdString() },
            { "downloadMbps", result.downloadMbps }, { "uploadMbps", result.uploadMbps },
            { "idleLatencyMs", result.idleLatencyMs }, { "jitterMs", result.jitterMs },
            { "packetLossPercent", result.packetLossPercent } });
    }
    // On macOS the optimizer never judges the system, so its status stays unknown and nothing is detected.
    inputs.settings = Json { { "profile", std::string(asciiNameOf(_stateFile->value().selectedProfile)) },
        { "status", "unknown" }, { "autoOptimizeOnGameDetect", _stateFile->value().autoOptimizeOnGameDetect },
        { "autoSuspendProcesses", _stateFile->value().autoSuspendProcesses },
        { "autoPowerPlan", _stateFile->value().autoPowerPlan },
        { "firstUseWarningAccepted", _stateFile->value().firstUseWarningAccepted }, { "detected", Json::object() } };
    // Without a preferences controller the switch is as it starts: on.
    inputs.diagnosticsEnabled = !_preferences || _preferences->telemetryEnabled();
    return inputs;
}

void AppController::acknowledgePreviousCrash()
{
    _previousCrash.reset();
    _safeNotify();
}

} // namespace lagwarden
