#include "state/app_controller.h"

#include <QPointer>

#include "models/app/build_info.h"
#include "state/preferences_controller.h"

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
    for (const OperationEvent &event : _persisted.operationTimeline)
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
    inputs.settings = Json { { "profile", std::string(asciiNameOf(_persisted.selectedProfile)) },
        { "status", "unknown" }, { "autoOptimizeOnGameDetect", _persisted.autoOptimizeOnGameDetect },
        { "autoSuspendProcesses", _persisted.autoSuspendProcesses }, { "autoPowerPlan", _persisted.autoPowerPlan },
        { "firstUseWarningAccepted", _persisted.firstUseWarningAccepted }, { "detected", Json::object() } };
    // Without a preferences controller the switch is as it starts: on.
    inputs.diagnosticsEnabled = !_preferences || _preferences->telemetryEnabled();
    return inputs;
}

SupportHost AppController::supportHost()
{
    QPointer<AppController> self(this);
    SupportHost host;
    host.lastError = [self]() -> std::optional<QString> { return self ? self->_lastError : std::nullopt; };
    host.setLastError = _lastErrorSetter();
    host.bundleInputs = [self](QString lastError) {
        return self ? self->supportBundleInputs(std::move(lastError)) : SupportBundleInputs {};
    };
    return host;
}

void AppController::acknowledgePreviousCrash()
{
    _previousCrash.reset();
    _safeNotify();
}

} // namespace lagwarden
