#include "state/settings/preferences_controller.h"

#include <QPointer>

#include "core/clock.h"
#include "services/account/profile_settings_service.h"
#include "services/support/app_telemetry_service.h"
#include "services/this_pc/performance_monitor.h"
#include "state/app_state_file.h"

namespace lagwarden {

PreferencesController::PreferencesController(PreferencesServices services, QObject *parent)
    : QObject(parent)
    , _services(std::move(services))
{
}

PreferencesController::~PreferencesController() = default;

void PreferencesController::usePerformanceMonitor(PerformanceMonitor &monitor)
{
    _performanceMonitor = &monitor;
}

const PersistedAppState &PreferencesController::_state() const
{
    static const PersistedAppState defaults;
    return _services.stateFile ? _services.stateFile->value() : defaults;
}

void PreferencesController::_changeState(const std::function<void(PersistedAppState &)> &change)
{
    if (_services.stateFile)
        _services.stateFile->update(change);
}

QCoro::Task<void> PreferencesController::_saveState()
{
    if (const std::shared_ptr<AppStateFile> file = _services.stateFile)
        co_await file->save();
}

AppPreferences PreferencesController::portablePreferences() const
{
    const PersistedAppState &state = _state();
    AppPreferences preferences;
    preferences.selectedProfile = nameOf(state.selectedProfile);
    preferences.showOnlyChanges = state.showOnlyChanges;
    preferences.autoOptimizeOnGameDetect = state.autoOptimizeOnGameDetect;
    preferences.autoSuspendProcesses = state.autoSuspendProcesses;
    preferences.autoPowerPlan = state.autoPowerPlan;
    preferences.telemetryEnabled = _telemetryEnabled;
    preferences.contributeAnonymousResults = state.contributeAnonymousResults;
    preferences.notifyNetworkChanges = state.notifyNetworkChanges;
    preferences.notifyConnectionDegraded = state.notifyConnectionDegraded;
    preferences.notifyTestComplete = state.notifyTestComplete;
    preferences.runTestOnLaunch = state.runTestOnLaunch;
    preferences.confirmBeforeOptimization = state.confirmBeforeOptimization;
    preferences.reduceMotion = state.reduceMotion;
    preferences.compactLayout = state.compactLayout;
    preferences.speedTestMaxConnections = state.speedTestMaxConnections;
    preferences.speedTestDurationSeconds = state.speedTestDurationSeconds;
    preferences.speedTestAdaptive = state.speedTestAdaptive;
    return preferences;
}

bool PreferencesController::canSyncPreferences() const
{
    return (_services.isAccountLinked && _services.isAccountLinked()) && _services.profileSettings
        && !_services.profileSettings->baseUrl().isEmpty();
}

ProfileType PreferencesController::_parseProfileString(const QString &text)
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

QCoro::Task<void> PreferencesController::syncProfilePreferences()
{
    if (!canSyncPreferences() || _isSyncingPreferences)
        co_return;
    QPointer<PreferencesController> self(this);
    ProfileSettingsService *service = _services.profileSettings;
    _isSyncingPreferences = true;
    Q_EMIT changed();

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
    Q_EMIT changed();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> PreferencesController::_pushProfilePreferences()
{
    if (!canSyncPreferences())
        co_return;
    QPointer<PreferencesController> self(this);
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
        Q_EMIT changed();
    }
    // Pushes never fail, so the chain never stalls behind this one.
    done.set();
}

QCoro::Task<void> PreferencesController::_applyPortablePreferences(AppPreferences preferences)
{
    QPointer<PreferencesController> self(this);
    _changeState([&](PersistedAppState &state) {
        state.selectedProfile = _parseProfileString(preferences.selectedProfile);
        state.showOnlyChanges = preferences.showOnlyChanges;
        state.notifyNetworkChanges = preferences.notifyNetworkChanges;
        state.notifyConnectionDegraded = preferences.notifyConnectionDegraded;
        state.notifyTestComplete = preferences.notifyTestComplete;
        state.runTestOnLaunch = preferences.runTestOnLaunch;
        state.confirmBeforeOptimization = preferences.confirmBeforeOptimization;
        state.reduceMotion = preferences.reduceMotion;
        state.compactLayout = preferences.compactLayout;
        state.speedTestMaxConnections = preferences.speedTestMaxConnections;
        state.speedTestDurationSeconds = preferences.speedTestDurationSeconds;
        state.speedTestAdaptive = preferences.speedTestAdaptive;
    });
    // The gaming automation switches go to the account but are never taken from it: they act on this
    // machine's processes and power plan.

    const bool telemetry = betaFeaturesEnabled() || preferences.telemetryEnabled;
    if (_services.telemetry) {
        co_await _services.telemetry->setEnabled(telemetry);
        if (!self)
            co_return;
    }
    _telemetryEnabled = telemetry;
    _setDiagnostics(telemetry);
    co_await _enforceBetaTelemetry();
    if (!self)
        co_return;
    const bool contribute = preferences.contributeAnonymousResults;
    _changeState([contribute](PersistedAppState &state) { state.contributeAnonymousResults = contribute; });
    co_await _saveState();
}

QCoro::Task<void> PreferencesController::_enforceBetaTelemetry()
{
    if (!betaFeaturesEnabled())
        co_return;
    QPointer<PreferencesController> self(this);
    std::exception_ptr failure;
    try {
        if (_services.telemetry)
            co_await _services.telemetry->setEnabled(true);
        if (self) {
            _telemetryEnabled = true;
            _setDiagnostics(true);
            if (PerformanceMonitor *monitor = _performanceMonitor.data())
                co_await monitor->setSharing(true);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        _changeState([](PersistedAppState &state) { state.betaFeaturesEnabled = false; });
        std::rethrow_exception(failure);
    }
}

void PreferencesController::_setDiagnostics(bool enabled)
{
    if (PerformanceMonitor *monitor = _performanceMonitor.data())
        monitor->setDiagnostics(enabled);
}

QCoro::Task<void> PreferencesController::_sendEvent(QString name, Json properties)
{
    if (AppTelemetryService *telemetry = _services.telemetry)
        co_await telemetry->event(std::move(name), std::move(properties));
}

void PreferencesController::_updatePortablePreference(const std::function<void(PersistedAppState &)> &change)
{
    _changeState(change);
    detach(_saveState(), QStringLiteral("save_state"));
    detach(_pushProfilePreferences(), QStringLiteral("preference push"));
    Q_EMIT changed();
}

void PreferencesController::setNotifyConnectionDegraded(bool value)
{
    _updatePortablePreference([value](PersistedAppState &state) { state.notifyConnectionDegraded = value; });
}

void PreferencesController::setConfirmBeforeOptimization(bool value)
{
    _updatePortablePreference([value](PersistedAppState &state) { state.confirmBeforeOptimization = value; });
}

void PreferencesController::setSpeedTestAdaptive(bool value)
{
    _updatePortablePreference([value](PersistedAppState &state) { state.speedTestAdaptive = value; });
}

void PreferencesController::setRunTestOnLaunch(bool value)
{
    _updatePortablePreference([value](PersistedAppState &state) { state.runTestOnLaunch = value; });
}

void PreferencesController::setCompactLayout(bool value)
{
    _updatePortablePreference([value](PersistedAppState &state) { state.compactLayout = value; });
}

void PreferencesController::setReduceMotion(bool value)
{
    _updatePortablePreference([value](PersistedAppState &state) { state.reduceMotion = value; });
}

void PreferencesController::setContributeAnonymousResults(bool value)
{
    _updatePortablePreference([value](PersistedAppState &state) { state.contributeAnonymousResults = value; });
}

void PreferencesController::setAutoPowerPlan(bool value)
{
    _updatePortablePreference([value](PersistedAppState &state) { state.autoPowerPlan = value; });
}

void PreferencesController::setAutoSuspend(bool value)
{
    _updatePortablePreference([value](PersistedAppState &state) { state.autoSuspendProcesses = value; });
}

QCoro::Task<void> PreferencesController::setTelemetryEnabled(bool value)
{
    QPointer<PreferencesController> self(this);
    bool enabled = value || betaFeaturesEnabled();
    if (_services.telemetry) {
        co_await _services.telemetry->setEnabled(enabled);
        if (!self)
            co_return;
        // Beta features switched on while the switch was written: they win.
        if (betaFeaturesEnabled() && !enabled) {
            co_await _services.telemetry->setEnabled(true);
            if (!self)
                co_return;
        }
    }
    if (betaFeaturesEnabled())
        enabled = true;
    _telemetryEnabled = enabled;
    _setDiagnostics(enabled);
    detach(_saveState(), QStringLiteral("save_state"));
    detach(_pushProfilePreferences(), QStringLiteral("preference push"));
    Q_EMIT changed();
}

QCoro::Task<void> PreferencesController::setBetaFeaturesEnabled(bool value)
{
    QPointer<PreferencesController> self(this);
    _changeState([value](PersistedAppState &state) { state.betaFeaturesEnabled = value; });
    if (value)
        _telemetryEnabled = true;
    Q_EMIT changed();

    std::exception_ptr failure;
    try {
        co_await _enforceBetaTelemetry();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        _changeState([](PersistedAppState &state) { state.betaFeaturesEnabled = false; });
        Q_EMIT lastErrorSet(
            QStringLiteral("Beta diagnostics could not be enabled: ") + ReportedError::from(failure).message);
    }
    co_await _saveState();
    if (!self)
        co_return;
    detach(_pushProfilePreferences(), QStringLiteral("preference push"));
    Q_EMIT changed();
}

QCoro::Task<void> PreferencesController::setPerformanceSharingEnabled(bool value)
{
    PerformanceMonitor *monitor = _performanceMonitor.data();
    if (!monitor)
        co_return;
    co_await monitor->setSharing(value || betaFeaturesEnabled());
}

PreferencesController::SettingsLoads PreferencesController::startSettingsLoads()
{
    detach(_loadLaunchAtLogin(), QStringLiteral("launch at login"));
    return SettingsLoads { _loadTelemetrySwitch(), _services.systemEventLogConsentStore->read(),
        _services.networkStackStatusConsentStore->read() };
}

QCoro::Task<bool> PreferencesController::_loadTelemetrySwitch()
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

QCoro::Task<PreferencesController::LoadedSettings> PreferencesController::finishSettingsLoads(SettingsLoads loads)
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

QCoro::Task<void> PreferencesController::storeSettingsLoads(LoadedSettings loaded)
{
    QPointer<PreferencesController> self(this);
    _telemetryEnabled = loaded.telemetryEnabled;
    co_await _enforceBetaTelemetry();
    if (!self)
        co_return;
    _systemEventLogConsent = loaded.systemEventLogConsent;
    _networkStackStatusConsent = loaded.networkStackStatusConsent;
}

QCoro::Task<void> PreferencesController::_loadLaunchAtLogin()
{
    QPointer<PreferencesController> self(this);
    try {
        LaunchAtLoginPreference preference = co_await _services.launchAtLoginStore->load();
        if (!self)
            co_return;
        _launchAtLoginPreference = std::move(preference);
        const bool enabled = co_await _services.launchAtLogin->isEnabled();
        if (!self)
            co_return;
        _launchAtLoginEnabled = enabled;
        Q_EMIT changed();
        co_await syncLaunchAtLogin();
    } catch (...) {
        // Start at login shows what it had; start-up goes on.
    }
}

QCoro::Task<void> PreferencesController::syncLaunchAtLogin()
{
    if (_services.launchAtLogin->support() != LaunchAtLoginSupport::supported)
        co_return;
    QPointer<PreferencesController> self(this);
    const bool enabled = co_await _services.launchAtLogin->isEnabled();
    if (!self)
        co_return;
    _launchAtLoginEnabled = enabled;
    Q_EMIT changed();
}

QCoro::Task<void> PreferencesController::setLaunchAtLogin(bool enabled)
{
    if (_services.launchAtLogin->support() != LaunchAtLoginSupport::supported)
        co_return;
    QPointer<PreferencesController> self(this);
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
    co_await _sendEvent(QStringLiteral("launch_at_login.set"), std::move(properties));
    if (!self)
        co_return;
    Q_EMIT changed();
}

QCoro::Task<void> PreferencesController::setCloseToTray(bool value)
{
    _changeState([value](PersistedAppState &state) {
        state.closeToTray = value;
        state.closeToTrayDecided = true;
    });
    Q_EMIT changed();
    detach(_saveState(), QStringLiteral("save_state"));
    co_await _applyCloseToTray();
}

QCoro::Task<void> PreferencesController::_applyCloseToTray()
{
    // The window layer keeps the app running in the menu bar whenever its window closes, as on macOS,
    // so there is no close behaviour to hand it.
    co_return;
}

QCoro::Task<void> PreferencesController::setSystemLogConsent(bool allowed)
{
    QPointer<PreferencesController> self(this);
    const MachineConsent consent = allowed ? MachineConsent::granted : MachineConsent::denied;
    co_await _services.systemEventLogConsentStore->write(consent);
    if (!self)
        co_return;
    _systemEventLogConsent = consent;
    Q_EMIT changed();
}

QCoro::Task<std::optional<QString>> PreferencesController::collectSystemEventEvidence()
{
    // Only Windows has an event-log collector, whatever the consent says.
    co_return std::nullopt;
}

QCoro::Task<void> PreferencesController::setAlwaysRunAsAdmin(bool enabled)
{
    QPointer<PreferencesController> self(this);
    _alwaysRunAsAdmin = enabled;
    Q_EMIT changed();
    co_await _services.adminLaunchStore->setEnabled(enabled);
    if (!self)
        co_return;
    Json properties { { "enabled", enabled } };
    co_await _sendEvent(QStringLiteral("elevation.always_admin_changed"), std::move(properties));
}

} // namespace lagwarden
