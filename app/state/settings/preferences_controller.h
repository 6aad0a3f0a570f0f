#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/async.h"
#include "core/instant.h"
#include "models/account/app_preferences.h"
#include "models/app/persisted_app_state.h"
#include "state/settings/preferences_services.h"

namespace lagwarden {

class PerformanceMonitor;

// The user's settings and consents: the portable preferences and their exchange with the account, the
// settings screen's switches (telemetry and beta features among them), start at login, close to the menu
// bar, the machine consents and the administrator-launch preference. The preferences live in the state file
// of its slice; the telemetry switch, start at login and the consents are this controller's own, and the
// program's performance monitor, handed by connectAppControllers, follows its diagnostics and sharing
// switches. Made by the entry point beside the application controller,
// whose start-up runs its loads and whose account changes start the exchange; the settings, account,
// lookout and gaming screens use it. Runs on the event loop; no operation throws into its caller unless it
// says so.
class PreferencesController : public QObject {
    Q_OBJECT
public:
    explicit PreferencesController(PreferencesServices services, QObject *parent = nullptr);
    ~PreferencesController() override;

    // The program's performance monitor, whose diagnostics and sharing follow telemetry and beta features.
    // Set once by connectAppControllers; it may go first.
    void usePerformanceMonitor(PerformanceMonitor &monitor);

    // Portable preferences
    // A new value from the preference fields.
    AppPreferences portablePreferences() const;
    // An account is linked and the profile-settings service has an address.
    bool canSyncPreferences() const;
    bool isSyncingPreferences() const { return _isSyncingPreferences; }
    // The time of the account's copy after the last exchange that succeeded in this run.
    const std::optional<Instant> &preferencesSyncedAt() const { return _preferencesSyncedAt; }
    bool telemetryEnabled() const { return _telemetryEnabled; }
    bool betaFeaturesEnabled() const { return _state().betaFeaturesEnabled; }
    // The layout preferences every screen follows.
    bool compactLayout() const { return _state().compactLayout; }
    bool reduceMotion() const { return _state().reduceMotion; }
    // The exchange with the account: its stored preferences are taken over (but for the gaming
    // automation switches), or ours are sent when it has none or cannot be read. Returns at once while
    // one runs or when nothing can be exchanged.
    QCoro::Task<void> syncProfilePreferences();
    // Each sets its field, then saves and sends the preferences without waiting, and notifies.
    void setNotifyConnectionDegraded(bool value);
    void setConfirmBeforeOptimization(bool value);
    void setSpeedTestAdaptive(bool value);
    void setRunTestOnLaunch(bool value);
    void setCompactLayout(bool value);
    void setReduceMotion(bool value);
    void setContributeAnonymousResults(bool value);
    // The gaming automation switches; on this platform neither acts.
    void setAutoPowerPlan(bool value);
    void setAutoSuspend(bool value);
    // Stays on while beta features are on.
    QCoro::Task<void> setTelemetryEnabled(bool value);
    // On forces telemetry on; off changes no other switch.
    QCoro::Task<void> setBetaFeaturesEnabled(bool value);
    // Stays on while beta features are on. The monitor stores the switch and tells its own listeners;
    // this controller neither saves, pushes nor notifies.
    QCoro::Task<void> setPerformanceSharingEnabled(bool value);

    // Start at login and close to the menu bar
    LaunchAtLoginSupport launchAtLoginSupport() const { return _services.launchAtLogin->support(); }
    const LaunchAtLoginPreference &launchAtLoginPreference() const { return _launchAtLoginPreference; }
    // Whether the login entry is in place, as last read or applied.
    bool launchAtLoginEnabled() const { return _launchAtLoginEnabled; }
    // Nothing when unsupported; otherwise writes or removes the entry, stores the choice and reports it.
    QCoro::Task<void> setLaunchAtLogin(bool enabled);
    // Reads the login entry into launchAtLoginEnabled (when supported) and notifies; the background monitor
    // starts it when it starts.
    QCoro::Task<void> syncLaunchAtLogin();
    QCoro::Task<void> setCloseToTray(bool value);

    // Machine consents and the administrator-launch preference
    MachineConsent systemEventLogConsent() const { return _systemEventLogConsent; }
    MachineConsent networkStackStatusConsent() const { return _networkStackStatusConsent; }
    // The user's answer to reading the system event log.
    QCoro::Task<void> setSystemLogConsent(bool allowed);
    // The event-log collector exists only on Windows.
    bool canCollectSystemEventEvidence() const { return false; }
    QCoro::Task<std::optional<QString>> collectSystemEventEvidence();
    // Never read on macOS, where nothing offers or uses the switch.
    bool alwaysRunAsAdmin() const { return _alwaysRunAsAdmin; }
    QCoro::Task<void> setAlwaysRunAsAdmin(bool enabled);

    // Start-up, run by the application controller's
    // The reads that run beside the state file, stored once it is loaded.
    struct SettingsLoads {
        QCoro::Task<bool> telemetryEnabled;
        QCoro::Task<MachineConsent> systemEventLogConsent;
        QCoro::Task<MachineConsent> networkStackStatusConsent;
    };
    // What they read.
    struct LoadedSettings {
        bool telemetryEnabled = true;
        MachineConsent systemEventLogConsent = MachineConsent::undecided;
        MachineConsent networkStackStatusConsent = MachineConsent::undecided;
    };
    // Also starts the start-at-login read, which applies itself when it completes.
    SettingsLoads startSettingsLoads();
    // Awaits every load to its end, also when the controller has gone meanwhile (it touches no member),
    // and then throws the first failure.
    static QCoro::Task<LoadedSettings> finishSettingsLoads(SettingsLoads loads);
    // Keeps what they read; while beta features are on, telemetry is forced on (a failure clears beta
    // features and is rethrown).
    QCoro::Task<void> storeSettingsLoads(LoadedSettings loaded);

Q_SIGNALS:
    void changed();
    // The screens' last error is set.
    void lastErrorSet(std::optional<QString> text);

private:
    // The state file's values (the defaults without one), their change and their save, which reports its
    // own failure.
    const PersistedAppState &_state() const;
    void _changeState(const std::function<void(PersistedAppState &)> &change);
    QCoro::Task<void> _saveState();
    // The telemetry service's switch; the current value when there is no service or it fails.
    QCoro::Task<bool> _loadTelemetrySwitch();
    QCoro::Task<void> _loadLaunchAtLogin();
    QCoro::Task<void> _applyCloseToTray();
    // Sends the preferences of this moment behind every push asked for before; nothing when nothing can
    // be exchanged.
    QCoro::Task<void> _pushProfilePreferences();
    // Takes the account's preferences over and saves them; does not notify.
    QCoro::Task<void> _applyPortablePreferences(AppPreferences preferences);
    static ProfileType _parseProfileString(const QString &text);
    // While beta features are on, telemetry is forced on; a failure clears beta features and is rethrown.
    QCoro::Task<void> _enforceBetaTelemetry();
    // The tail of the simple setters: `change` sets one field, then save, push and notify.
    void _updatePortablePreference(const std::function<void(PersistedAppState &)> &change);
    // Hands the telemetry switch to the performance monitor's diagnostics.
    void _setDiagnostics(bool enabled);
    QCoro::Task<void> _sendEvent(QString name, Json properties);

    PreferencesServices _services;
    QPointer<PerformanceMonitor> _performanceMonitor;
    bool _telemetryEnabled = true;
    bool _isSyncingPreferences = false;
    std::optional<Instant> _preferencesSyncedAt;
    // Completed by the last push asked for (none before the first); each push waits for the one before.
    std::optional<Completion<void>> _pushChain;
    LaunchAtLoginPreference _launchAtLoginPreference;
    bool _launchAtLoginEnabled = false;
    MachineConsent _systemEventLogConsent = MachineConsent::undecided;
    MachineConsent _networkStackStatusConsent = MachineConsent::undecided;
    bool _alwaysRunAsAdmin = false;
};

} // namespace lagwarden
