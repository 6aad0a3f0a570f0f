// The controller's settings: portable preferences and their exchange with the account, the settings
// setters, start at login, close to the menu bar and the machine consents.

#include "state/app_controller.h"

#include <QPointer>

#include "services/support/app_telemetry_service.h"
#include "services/device_care/performance_monitor.h"
#include "services/account/profile_settings_service.h"

namespace lagwarden {

AppPreferences AppController::portablePreferences() const
{
    AppPreferences preferences;
    preferences.selectedProfile = nameOf(_persisted.selectedProfile);
    preferences.showOnlyChanges = _persisted.showOnlyChanges;
    preferences.autoOptimizeOnGameDetect = _persisted.autoOptimizeOnGameDetect;
    preferences.autoSuspendProcesses = _persisted.autoSuspendProcesses;
    preferences.autoPowerPlan = _persisted.autoPowerPlan;
    preferences.telemetryEnabled = _telemetryEnabled;
    preferences.contributeAnonymousResults = _persisted.contributeAnonymousResults;
    preferences.notifyNetworkChanges = _persisted.notifyNetworkChanges;
    preferences.notifyConnectionDegraded = _persisted.notifyConnectionDegraded;
    preferences.notifyTestComplete = _persisted.notifyTestComplete;
    preferences.runTestOnLaunch = _persisted.runTestOnLaunch;
    preferences.confirmBeforeOptimization = _persisted.confirmBeforeOptimization;
    preferences.reduceMotion = _persisted.reduceMotion;
    preferences.compactLayout = _persisted.compactLayout;
    preferences.speedTestMaxConnections = _persisted.speedTestMaxConnections;
    preferences.speedTestDurationSeconds = _persisted.speedTestDurationSeconds;
    preferences.speedTestAdaptive = _persisted.speedTestAdaptive;
    return preferences;
}

bool AppController::canSyncPreferences() const
{
    return accountLinked() && _services.profileSettings && !_services.profileSettings->baseUrl().isEmpty();
}

ProfileType AppController::_parseProfileString(const QString &text)
{
    const QString name = text.toLower();
    if (name == u"streaming")
        return ProfileType::streaming;
    if (name == u"default" || name == u"defaults")
        return ProfileType::defaults;
    if (name == u"custom")
        return ProfileType::custom;
    return ProfileType::gaming;
}

QCoro::Task<void> AppController::syncProfilePreferences()
{
    if (!canSyncPreferences() || _isSyncingPreferences)
        co_return;
    QPointer<AppController> self(this);
    ProfileSettingsService *service = _services.profileSettings;
    _isSyncingPreferences = true;
    _safeNotify();

    std::optional<ProfileSettingsResult> stored;
    try {
        stored = co_await service->load();
    } catch (...) {
        // The client answers nothing for a failure; one that throws anyway counts as such.
    }
    if (!self)
        co_return;

    std::exception_ptr failure;
    try {
        if (!stored || !stored->exists) {
            // No stored preferences, or none readable: ours become the account's.
            co_await _pushProfilePreferences();
        } else {
            const std::optional<Instant> updatedAt = stored->updatedAt;
            co_await _applyPortablePreferences(std::move(stored->settings));
            if (self)
                _preferencesSyncedAt = updatedAt.value_or(_services.clock->now());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    _isSyncingPreferences = false;
    _safeNotify();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> AppController::_pushProfilePreferences()
{
    if (!canSyncPreferences())
        co_return;
    QPointer<AppController> self(this);
    ProfileSettingsService *service = _services.profileSettings;
    // The values of the moment the push was asked for, whatever changes while it waits its turn.
    AppPreferences preferences = portablePreferences();
    std::optional<Completion<void>> previous = _pushChain;
    Completion<void> done;
    _pushChain = done;

    if (previous)
        co_await previous->wait();
    std::optional<ProfileSettingsResult> answer;
    if (self) {
        try {
            answer = co_await service->save(std::move(preferences));
        } catch (...) {
            // As for a push that got no answer: nothing changes, the next change pushes again.
        }
    }
    if (self && answer) {
        _preferencesSyncedAt = answer->updatedAt.value_or(_services.clock->now());
        _safeNotify();
    }
    // Pushes never fail, so the chain never stalls behind this one.
    done.set();
}

QCoro::Task<void> AppController::_applyPortablePreferences(AppPreferences preferences)
{
    QPointer<AppController> self(this);
    _persisted.selectedProfile = _parseProfileString(preferences.selectedProfile);
    _persisted.showOnlyChanges = preferences.showOnlyChanges;
    _persisted.notifyNetworkChanges = preferences.notifyNetworkChanges;
    _persisted.notifyConnectionDegraded = preferences.notifyConnectionDegraded;
    _persisted.notifyTestComplete = preferences.notifyTestComplete;
    _persisted.runTestOnLaunch = preferences.runTestOnLaunch;
    _persisted.confirmBeforeOptimization = preferences.confirmBeforeOptimization;
    _persisted.reduceMotion = preferences.reduceMotion;
    _persisted.compactLayout = preferences.compactLayout;
    _persisted.speedTestMaxConnections = preferences.speedTestMaxConnections;
    _persisted.speedTestDurationSeconds = preferences.speedTestDurationSeconds;
    _persisted.speedTestAdaptive = preferences.speedTestAdaptive;
    // The gaming automation switches go to the account but are never taken from it: they act on this
    // machine's processes and power plan.

    const bool telemetry = _persisted.betaFeaturesEnabled || preferences.telemetryEnabled;
    if (_services.telemetry) {
        co_await _services.telemetry->setEnabled(telemetry);
        if (!self)
            co_return;
    }
    _telemetryEnabled = telemetry;
    _services.performanceMonitor->setDiagnostics(telemetry);
    co_await _enforceBetaTelemetry();
    if (!self)
        co_return;
    _persisted.contributeAnonymousResults = preferences.contributeAnonymousResults;
    co_await _saveState();
}

QCoro::Task<void> AppController::_enforceBetaTelemetry()
{
    if (!_persisted.betaFeaturesEnabled)
        co_return;
    QPointer<AppController> self(this);
    std::exception_ptr failure;
    try {
        if (_services.telemetry)
            co_await _services.telemetry->setEnabled(true);
        if (self) {
            _telemetryEnabled = true;
            _services.performanceMonitor->setDiagnostics(true);
            co_await _services.performanceMonitor->setSharing(true);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        _persisted.betaFeaturesEnabled = false;
        std::rethrow_exception(failure);
    }
}

void AppController::_updatePortablePreference(const std::function<void()> &change)
{
    change();
    detach(_saveState(), QStringLiteral("save_state"));
    detach(_pushProfilePreferences(), QStringLiteral("preference push"));
    _safeNotify();
}

void AppController::setNotifyConnectionDegraded(bool value)
{
    _updatePortablePreference([&] { _persisted.notifyConnectionDegraded = value; });
}

void AppController::setConfirmBeforeOptimization(bool value)
{
    _updatePortablePreference([&] { _persisted.confirmBeforeOptimization = value; });
}

void AppController::setSpeedTestAdaptive(bool value)
{
    _updatePortablePreference([&] { _persisted.speedTestAdaptive = value; });
}

void AppController::setRunTestOnLaunch(bool value)
{
    _updatePortablePreference([&] { _persisted.runTestOnLaunch = value; });
}

void AppController::setCompactLayout(bool value)
{
    _updatePortablePreference([&] { _persisted.compactLayout = value; });
}

void AppController::setReduceMotion(bool value)
{
    _updatePortablePreference([&] { _persisted.reduceMotion = value; });
}

void AppController::setContributeAnonymousResults(bool value)
{
    _updatePortablePreference([&] { _persisted.contributeAnonymousResults = value; });
}

QCoro::Task<void> AppController::setTelemetryEnabled(bool value)
{
    QPointer<AppController> self(this);
    bool enabled = value || _persisted.betaFeaturesEnabled;
    if (_services.telemetry) {
        co_await _services.telemetry->setEnabled(enabled);
        if (!self)
            co_return;
        // Beta features switched on while the switch was written: they win.
        if (_persisted.betaFeaturesEnabled && !enabled) {
            co_await _services.telemetry->setEnabled(true);
            if (!self)
                co_return;
        }
    }
    if (_persisted.betaFeaturesEnabled)
        enabled = true;
    _telemetryEnabled = enabled;
    _services.performanceMonitor->setDiagnostics(enabled);
    detach(_saveState(), QStringLiteral("save_state"));
    detach(_pushProfilePreferences(), QStringLiteral("preference push"));
    _safeNotify();
}

QCoro::Task<void> AppController::setBetaFeaturesEnabled(bool value)
{
    QPointer<AppController> self(this);
    _persisted.betaFeaturesEnabled = value;
    if (value)
        _telemetryEnabled = true;
    _safeNotify();

    std::exception_ptr failure;
    try {
        co_await _enforceBetaTelemetry();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        _persisted.betaFeaturesEnabled = false;
        _lastError = QStringLiteral("Beta diagnostics could not be enabled: ") + ReportedError::from(failure).message;
    }
    co_await _saveState();
    if (!self)
        co_return;
    detach(_pushProfilePreferences(), QStringLiteral("preference push"));
    _safeNotify();
}

QCoro::Task<void> AppController::setPerformanceSharingEnabled(bool value)
{
    return _services.performanceMonitor->setSharing(value || _persisted.betaFeaturesEnabled);
}

AppController::SettingsLoads AppController::_startSettingsLoads()
{
    detach(_loadLaunchAtLogin(), QStringLiteral("launch at login"));
    return SettingsLoads { _loadTelemetrySwitch(), _services.gameEndpointConsentStore->read(),
        _services.gamePortSharingStore->isEnabled(), _services.systemEventLogConsentStore->read(),
        _services.networkStackStatusConsentStore->read() };
}

QCoro::Task<bool> AppController::_loadTelemetrySwitch()
{
    const bool current = _telemetryEnabled;
    if (!_services.telemetry)
        co_return current;
    try {
        const bool enabled = co_await _services.telemetry->isEnabled();
        co_return enabled;
    } catch (...) {
        // The switch stays as it is.
    }
    co_return current;
}

QCoro::Task<AppController::LoadedSettings> AppController::_finishSettingsLoads(SettingsLoads loads)
{
    // Each is awaited even when one before it failed, so that none is left running unawaited.
    LoadedSettings loaded;
    std::exception_ptr failure;
    try {
        loaded.telemetryEnabled = co_await std::move(loads.telemetryEnabled);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        loaded.gameEndpointConsent = co_await std::move(loads.gameEndpointConsent);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    try {
        loaded.gamePortSharingEnabled = co_await std::move(loads.gamePortSharingEnabled);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    try {
        loaded.systemEventLogConsent = co_await std::move(loads.systemEventLogConsent);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    try {
        loaded.networkStackStatusConsent = co_await std::move(loads.networkStackStatusConsent);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return loaded;
}

QCoro::Task<void> AppController::_storeSettingsLoads(LoadedSettings loaded)
{
    QPointer<AppController> self(this);
    _telemetryEnabled = loaded.telemetryEnabled;
    co_await _enforceBetaTelemetry();
    if (!self)
        co_return;
    _gameEndpointConsent = loaded.gameEndpointConsent;
    _gamePortSharingEnabled = loaded.gamePortSharingEnabled;
    _systemEventLogConsent = loaded.systemEventLogConsent;
    _networkStackStatusConsent = loaded.networkStackStatusConsent;
}

QCoro::Task<void> AppController::_loadLaunchAtLogin()
{
    QPointer<AppController> self(this);
    try {
        LaunchAtLoginPreference preference = co_await _services.launchAtLoginStore->load();
        if (!self)
            co_return;
        _launchAtLoginPreference = std::move(preference);
        const bool enabled = co_await _services.launchAtLogin->isEnabled();
        if (!self)
            co_return;
        _launchAtLoginEnabled = enabled;
        _safeNotify();
        co_await _syncLaunchAtLogin();
    } catch (...) {
        // Start at login shows what it had; start-up goes on.
    }
}

QCoro::Task<void> AppController::_syncLaunchAtLogin()
{
    if (_services.launchAtLogin->support() != LaunchAtLoginSupport::supported)
        co_return;
    QPointer<AppController> self(this);
    const bool enabled = co_await _services.launchAtLogin->isEnabled();
    if (!self)
        co_return;
    _launchAtLoginEnabled = enabled;
    _safeNotify();
}

QCoro::Task<void> AppController::setLaunchAtLogin(bool enabled)
{
    if (_services.launchAtLogin->support() != LaunchAtLoginSupport::supported)
        co_return;
    QPointer<AppController> self(this);
    const bool applied = co_await _services.launchAtLogin->setEnabled(enabled);
    if (!self)
        co_return;
    if (applied) {
        _launchAtLoginEnabled = enabled;
    } else {
        // Show what is really on disk.
        const bool actual = co_await _services.launchAtLogin->isEnabled();
        if (!self)
            co_return;
        _launchAtLoginEnabled = actual;
    }
    LaunchAtLoginPreference preference;
    preference.enabled = enabled;
    preference.defaultedAt = _launchAtLoginPreference.defaultedAt;
    _launchAtLoginPreference = preference;
    co_await _services.launchAtLoginStore->save(std::move(preference));
    if (!self)
        co_return;
    Json properties { { "enabled", enabled }, { "applied", applied } };
    co_await _sendEvent(_services.telemetry, QStringLiteral("launch_at_login.set"), std::move(properties));
    if (!self)
        co_return;
    _safeNotify();
}

QCoro::Task<void> AppController::setCloseToTray(bool value)
{
    _persisted.closeToTray = value;
    _persisted.closeToTrayDecided = true;
    _safeNotify();
    detach(_saveState(), QStringLiteral("save_state"));
    co_await _applyCloseToTray();
}

QCoro::Task<void> AppController::_applyCloseToTray()
{
    // The window layer keeps the app running in the menu bar whenever its window closes, as on macOS,
    // so there is no close behaviour to hand it.
    co_return;
}

QCoro::Task<void> AppController::setSystemLogConsent(bool allowed)
{
    QPointer<AppController> self(this);
    const MachineConsent consent = allowed ? MachineConsent::granted : MachineConsent::denied;
    co_await _services.systemEventLogConsentStore->write(consent);
    if (!self)
        co_return;
    _systemEventLogConsent = consent;
    _safeNotify();
}

QCoro::Task<std::optional<QString>> AppController::collectSystemEventEvidence()
{
    // Only Windows has an event-log collector, whatever the consent says.
    co_return std::nullopt;
}

QCoro::Task<void> AppController::setAlwaysRunAsAdmin(bool enabled)
{
    QPointer<AppController> self(this);
    _alwaysRunAsAdmin = enabled;
    _safeNotify();
    co_await _services.adminLaunchStore->setEnabled(enabled);
    if (!self)
        co_return;
    Json properties { { "enabled", enabled } };
    co_await _sendEvent(_services.telemetry, QStringLiteral("elevation.always_admin_changed"), std::move(properties));
}

} // namespace lagwarden
