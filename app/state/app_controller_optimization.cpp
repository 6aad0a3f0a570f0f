#include "state/app_controller.h"

#include <QPointer>

#include "core/async.h"
#include "l10n/generated/app_localizations.h"
#include "services/support/app_telemetry_service.h"
#include "services/optimization/os_settings_api_client.h"
#include "services/account/service_exchange.h"
#include "services/optimization/windows_helper_client.h"
#include "services/optimization/windows_traffic_policy_service.h"

namespace lagwarden {

namespace {

// The refusal of every system change on a platform where system optimization is unsupported.
class PlatformUnsupported : public std::runtime_error {
public:
    explicit PlatformUnsupported(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
    static constexpr const char *code = "ERR_PLATFORM";
};

Json optionalText(const std::optional<QString> &text)
{
    return text ? json::string(*text) : Json(nullptr);
}

} // namespace

QCoro::Task<void> AppController::fetchRecommendations()
{
    QPointer<AppController> self(this);
    std::exception_ptr failure;
    if (_services.osSettings) {
        try {
            const OsSettingsResponse response = co_await _services.osSettings->fetchSettingsRecommendations();
            if (!self)
                co_return;
            _settingsProfiles = response.profiles;
            _recommendations = response.recommendations;
        } catch (const ServiceRequestError &error) {
            // A build without a service address asks nothing, so nothing failed.
            if (error.failure() != ServiceFailure::notConfigured)
                failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!self)
        co_return;
    if (failure) {
        co_await _sendError(_services.telemetry, failure, QStringLiteral("fetch_recommendations"));
        if (!self)
            co_return;
    }
    // The built-in profiles, without setting ids, when the service gave none.
    if (_settingsProfiles.isEmpty()) {
        for (const ProfileType type :
            { ProfileType::gaming, ProfileType::streaming, ProfileType::defaults, ProfileType::custom })
            _settingsProfiles.append(SettingsProfile { type, {} });
    }
}

QList<SettingRecommendation> AppController::_activeRecommendations() const
{
    QList<SettingRecommendation> active;
    if (_persisted.selectedProfile == ProfileType::custom) {
        for (const SettingRecommendation &row : _recommendations) {
            if (_persisted.customSettingIds.contains(row.id))
                active.append(row);
        }
        return active;
    }
    const auto profile = std::find_if(_settingsProfiles.cbegin(), _settingsProfiles.cend(),
        [this](const SettingsProfile &candidate) { return candidate.type == _persisted.selectedProfile; });
    if (profile == _settingsProfiles.cend() || profile->settingIds.isEmpty())
        return _recommendations;
    for (const SettingRecommendation &row : _recommendations) {
        if (profile->settingIds.contains(row.id))
            active.append(row);
    }
    return active;
}

void AppController::_recomputeStatus()
{
    if (_recommendations.isEmpty() || _detectedSettings.isEmpty()) {
        _optimizationStatus = OptimizationStatus::unknown;
        return;
    }
    int counted = 0;
    int differing = 0;
    for (const SettingRecommendation &row : _activeRecommendations()) {
        const SettingState detected = _detectedSettings.value(row.id).state;
        if (detected == SettingState::unknown)
            continue;
        ++counted;
        if (detected != row.recommendedState)
            ++differing;
    }
    if (counted == 0)
        _optimizationStatus = OptimizationStatus::unknown;
    else
        _optimizationStatus = differing > 0 ? OptimizationStatus::notOptimized : OptimizationStatus::optimized;
}

bool AppController::canApplySystemChanges() const
{
    return systemWritesUnlocked() && !_isOptimizing
        && !(_persisted.selectedProfile == ProfileType::custom && _persisted.customSettingIds.isEmpty());
}

QCoro::Task<bool> AppController::refreshElevation()
{
    // Elevation is asked for per command here, through the system's own prompt.
    co_return false;
}

BoostController &AppController::boost()
{
    if (!_boost) {
        QPointer<AppController> self(this);
        BoostHost host;
        host.isStoreBuild = [] { return false; };
        host.shaperRunning = [self] { return self && self->uploadShaper().running(); };
        host.stopShaper = [self] {
            if (self)
                self->uploadShaper().stop(false);
        };
        host.track = [self](QString name, Json properties) {
            if (self)
                detach(_sendEvent(self->_services.telemetry, std::move(name), std::move(properties)),
                    QStringLiteral("telemetry"));
        };
        _boost = std::make_unique<BoostController>(std::move(host));
        connect(_boost.get(), &BoostController::changed, this, [this] { _safeNotify(); });
    }
    return *_boost;
}

void AppController::_refuseUnsupportedPlatform(const std::optional<QString> &source)
{
    Json properties { { "reason", "platform_unsupported" }, { "source", optionalText(source) } };
    if (AppTelemetryService *telemetry = _services.telemetry)
        detach(
            telemetry->event(QStringLiteral("optimization.blocked"), std::move(properties), TelemetrySeverity::warning),
            QStringLiteral("telemetry"));
    throw PlatformUnsupported(_services.catalog.appStringsForSystemLocale().winCmdApplyOnlyWindows());
}

QCoro::Task<void> AppController::optimizeNow(
    QList<SettingRecommendation> recommendations, std::optional<QString> trigger)
{
    if (_isOptimizing)
        co_return;
    QPointer<AppController> self(this);
    const Instant startedAt = _services.clock->now();
    const Stopwatch stopwatch;
    _isOptimizing = true;
    _lastError.reset();
    _safeNotify();
    Json started { { "profile", std::string(asciiNameOf(_persisted.selectedProfile)) },
        { "trigger", optionalText(trigger) }, { "operations", qsizetype(recommendations.size()) } };
    detach(_sendEvent(_services.telemetry, QStringLiteral("optimization.started"), std::move(started)),
        QStringLiteral("telemetry"));
    std::exception_ptr failure;
    try {
        // The unlock check: system writes are unlocked only where the platform is the other one.
        if (!systemWritesUnlocked())
            _refuseUnsupportedPlatform(trigger);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString message = ReportedError::from(failure).message;
        _lastError = message;
        OperationEvent event;
        event.type = OperationType::optimize;
        event.result = OperationResult::failure;
        event.startedAt = startedAt;
        event.durationMs = stopwatch.elapsedMilliseconds();
        event.errorCode = QString::fromLatin1(PlatformUnsupported::code);
        event.errorMessage = message;
        event.details = QStringLiteral("Command failed before diagnostic output was captured.");
        _recordOperation(std::move(event));
        co_await _sendError(_services.telemetry, failure, QStringLiteral("optimization"));
        if (!self)
            co_return;
        co_await _saveState();
        if (!self)
            co_return;
    }
    _recomputeStatus();
    _isOptimizing = false;
    _safeNotify();
}

QCoro::Task<void> AppController::startAdaptiveTraffic()
{
    if (_isOptimizing)
        co_return;
    try {
        if (!systemWritesUnlocked())
            _refuseUnsupportedPlatform(QStringLiteral("adaptive_traffic"));
    } catch (const PlatformUnsupported &refusal) {
        _adaptiveTraffic->setError(QString::fromStdString(refusal.what()));
    }
    _safeNotify();
}

QCoro::Task<bool> AppController::relaunchElevated(PendingOptimizationReview intent)
{
    QPointer<AppController> self(this);
    _elevationCancelled = false;
    _persisted.pendingOptimizationReview = intent;
    detach(_sendEvent(_services.telemetry, QStringLiteral("optimization.relaunch_elevated"), Json::object()),
        QStringLiteral("telemetry"));
    bool saved = true;
    try {
        co_await _saveStateOrThrow();
    } catch (...) {
        saved = false;
    }
    if (!self)
        co_return false;
    if (!saved) {
        _persisted.pendingOptimizationReview.reset();
        _lastError = QStringLiteral("Could not save your selection. Lagwarden was not relaunched.");
        _safeNotify();
        co_return false;
    }
    // The liveness marker ends for the relaunch; no elevated relaunch can be made here, so it begins again.
    if (_services.endWatchdog)
        co_await _services.endWatchdog();
    if (!self)
        co_return false;
    if (_services.beginWatchdog)
        co_await _services.beginWatchdog();
    if (!self)
        co_return false;
    _persisted.pendingOptimizationReview.reset();
    co_await _saveState();
    if (!self)
        co_return false;
    _lastError
        = QStringLiteral("Could not relaunch as administrator. Right-click Lagwarden and choose Run as administrator.");
    _safeNotify();
    co_return false;
}

void AppController::setHelperEnabled(bool enabled)
{
    // The companion service does not answer here, so nothing else changes.
    if (!enabled)
        uploadShaper().stop(false);
}

QCoro::Task<bool> AppController::setUploadShaperEnabled(bool enabled)
{
    QPointer<AppController> self(this);
    if (!enabled) {
        uploadShaper().stop(true);
        detach(_sendEvent(_services.telemetry, QStringLiteral("shaper.switched"),
                   Json { { "on", false }, { "result", "off" } }),
            QStringLiteral("telemetry"));
        co_return true;
    }
    // The boost settings are not loaded first: "boost.json" is never read on this platform.
    const bool started = co_await uploadShaper().start(true);
    if (!self)
        co_return false;
    const char *result = started ? "on" : "needs_helper";
    detach(_sendEvent(
               _services.telemetry, QStringLiteral("shaper.switched"), Json { { "on", true }, { "result", result } }),
        QStringLiteral("telemetry"));
    // The switch took effect only when the limiter started.
    co_return started;
}

} // namespace lagwarden
