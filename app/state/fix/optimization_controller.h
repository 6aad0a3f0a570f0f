#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "l10n/app_strings.h"
#include "models/app/persisted_app_state.h"
#include "models/fix/optimization_status.h"
#include "models/fix/os_settings.h"
#include "models/home/connection_test_config.h"
#include "services/fix/macos_fix_service.h"
#include "services/fix/optimization_guard.h"
#include "services/platform/platform_capabilities.h"
#include "state/fix/changes_controller.h"

namespace lagwarden {

class AppStateFile;
class AppTelemetryService;
class BoostController;
class ChangesController;
class Clock;
class ConnectionTestController;
class ConnectionTestService;
class MacosCommandService;
class OsSettingsApiClient;
class UploadShaper;
class WindowsHelperClient;
struct ChangeEntry;

// The optimizer's slice of the composed services.
struct OptimizationServices {
    OptimizationServices(const Clock &clock, AppCatalog catalog);
    OptimizationServices(OptimizationServices &&) noexcept;
    OptimizationServices &operator=(OptimizationServices &&) noexcept;
    ~OptimizationServices();

    const Clock *clock;
    // The texts of the platform's refusals, in the user's language.
    AppCatalog catalog;
    // The system the screens name; without the macOS tools the fixes are shown as unavailable.
    HostPlatform host;
    // The OS-settings recommendations, fetched once at start-up.
    std::unique_ptr<OsSettingsApiClient> osSettings;
    // Every change of the system's network settings, and the reviewed fixes over it.
    std::unique_ptr<MacosCommandService> macosCommands;
    std::unique_ptr<MacosFixService> macosFix;
    // The one client of the companion service, shared with the adaptive-traffic record's policies.
    std::shared_ptr<const WindowsHelperClient> helper;
    // Set by the composer after the services; none: nothing is reported.
    AppTelemetryService *telemetry = nullptr;
    // The crash watchdog's end (deletes the liveness marker) and begin, around the elevated relaunch.
    std::function<QCoro::Task<void>()> endWatchdog;
    std::function<QCoro::Task<void>()> beginWatchdog;
    // "app-state.json": the operation timeline, the pending review and the switches the fixes read.
    std::shared_ptr<AppStateFile> stateFile;
    // The host fixes' connectivity re-test, on a service of its own: never the user's running test.
    std::unique_ptr<ConnectionTestService> connectivityTest;
    // Applied to the re-test's configuration just before the run; tests shorten the phases with it.
    std::function<ConnectionTestConfig(ConnectionTestConfig)> adjustTestConfig;
};

// The settings optimizer, the boost checklist with its upload limiter, the macOS fixes of the fix section
// and the assistant's host fixes, and what the change ledger needs of them: the undo of their entries, the
// live sessions of the limiter and the current values its reconcile compares. Made by the entry point
// beside the application controller, with its slice (the state file among it) and the application
// controller's changes controller, whose entries it undoes from then on (every kind this build records is
// its own) until it goes; connectAppControllers hands it the connection test its re-test joins
// and hears its signals (the last error, the background monitor's pause, the adaptive-traffic refusal).
// The fix section, its macOS panels, the changes panel, the gaming and speed-test screens read it. Runs on
// the event loop; only the macOS fix operations throw (as documented), every other failure becomes the
// last error.
class OptimizationController : public QObject, public ChangeUndoer {
    Q_OBJECT
public:
    OptimizationController(OptimizationServices services, ChangesController *changes, QObject *parent = nullptr);
    ~OptimizationController() override;

    // The history a host fix's re-test joins; without it the re-test counts as failed. Set once by
    // connectAppControllers; the connection test may go first.
    void useConnectionTest(ConnectionTestController &connectionTest);

    // Start-up, awaited by each run of the application controller's: the recommendations, the elevation,
    // then the current macOS settings reconciled against the ledger (a failed reading is reported) and the
    // optimization status. Never throws.
    QCoro::Task<void> start();

    // The system the screens name; where it lacks the macOS tools, the fixes are shown as unavailable.
    const HostPlatform &hostPlatform() const { return _services.host; }
    // Whether anything here changes a setting of this computer (the fixes and the assistant's host fixes
    // run macOS's tools): where nothing does, "Confirm before optimization" has nothing to ask about.
    bool changesSystemSettings() const { return _services.host.isMacos; }
    // "Confirm before optimization": a change the ledger will record waits for the user's yes first. On
    // while the state file says so or is not there.
    bool confirmsBeforeChanges() const;
    // The texts of code without a screen, in the user's language.
    const AppCatalog &catalog() const { return _services.catalog; }
    // The change ledger the fixes record into, lent by the application controller; null once it is gone.
    ChangesController *changes() const;

    // macOS fixes and AI host fixes
    // Set while a reviewed fix is applied or a "mac-fix:" entry is undone.
    bool isApplyingMacosFix() const { return _isApplyingMacosFix; }
    // The AI host fix being applied, or none.
    const std::optional<QString> &activeHostFix() const { return _activeHostFix; }
    // No macOS path sets it; host fixes wait while it is on.
    bool isOptimizing() const { return _isOptimizing; }
    const std::optional<OptimizationOutcome> &lastOptimizationOutcome() const { return _lastOptimizationOutcome; }
    // The review of one fix; no flag, no notification. Throws what the fix service throws.
    QCoro::Task<MacosFixReview> reviewMacosFix(MacosFixKind kind);
    // Writes a reviewed proposal, records it in the ledger and measures before and after. Throws
    // MacosStateError (refusals, failed reads and changes) and MacosOperationCancelled (nothing recorded).
    QCoro::Task<MacosFixResult> applyMacosFix(MacosFixReview review);
    // An AI host fix by operation id, as a guarded transaction; never throws (failures become lastError).
    QCoro::Task<void> applyHostFix(QString operationId);
    // Reads the current macOS settings and every live "mac-fix:" entry's value, reconciles the ledger and
    // notifies. Throws when the settings cannot be read.
    QCoro::Task<void> detectCurrentSettings();
    // The macOS settings the ledger's persistent entries are reconciled against, as last read: by
    // operation id, and by "mac-fix:" key. Empty until the macOS settings are read (detectCurrentSettings).
    const QHash<QString, QString> &detectedMacosSettings() const { return _detectedMacosSettings; }
    const QHash<QString, QString> &macosFixValues() const { return _macosFixValues; }

    // Change ledger and undo
    // The undo of one ledger entry, by the kind of its key: none when it was reverted, else the reason.
    QCoro::Task<std::optional<QString>> undoChange(ChangeEntry entry) override;
    // Each elevated command asks for the rights itself, through the system's own prompt: granted.
    QCoro::Task<bool> requestAdmin() override;
    // The upload limiter, made on first use (the first notification after the ledger has loaded).
    UploadShaper &uploadShaper();
    // The limit the upload limiter holds, in bits per second; none while it does not limit (or is not made).
    std::optional<double> uploadLimitBitsPerSecond() const;
    // The entry was made or re-made by the boost checklist.
    static bool isBoostChange(const ChangeEntry &entry);

    // Optimization, boost and recommendations
    // The service's setting profiles (the four built-in ones without ids when it gave none) and
    // recommendations; empty until fetched at start-up. Here the rows only name settings.
    const QList<SettingsProfile> &settingsProfiles() const { return _settingsProfiles; }
    const QList<SettingRecommendation> &recommendations() const { return _recommendations; }
    // The recommendations of the selected profile.
    QList<SettingRecommendation> _activeRecommendations() const;
    // Whether the active recommendations are in place; stays `unknown` here, where no setting is detected.
    OptimizationStatus optimizationStatus() const { return _optimizationStatus; }
    // The settings detected by setting id; nothing detects them here, so the map stays empty.
    const QHash<QString, DetectedSetting> &detectedSettings() const { return _detectedSettings; }
    // Fetches the profiles and recommendations; a failure keeps the lists and is reported. No
    // notification; never throws.
    QCoro::Task<void> fetchRecommendations();
    // System writes are unlocked only on the other platform: false here.
    bool systemWritesUnlocked() const { return false; }
    // Unlocked, no optimization running, and not the custom profile without settings.
    bool canApplySystemChanges() const;
    // Whether the app runs elevated; false at once here.
    QCoro::Task<bool> refreshElevation();
    // The boost checklist, made on first use; idle with its defaults here.
    BoostController &boost();
    bool elevationCancelled() const { return _elevationCancelled; }
    // The operations of the settings optimizer. None is reached from a screen here; each ends as the
    // platform allows, changing no system setting. optimizeNow sets isOptimizing, is refused
    // ("ERR_PLATFORM"), records a failed operation and sets lastError.
    QCoro::Task<void> optimizeNow(
        QList<SettingRecommendation> recommendations, std::optional<QString> trigger = std::nullopt);
    // Stores the refusal as the adaptive-traffic controller's error.
    QCoro::Task<void> startAdaptiveTraffic();
    // No elevated relaunch can be made: sets lastError and yields false.
    QCoro::Task<bool> relaunchElevated(PendingOptimizationReview intent = PendingOptimizationReview::optimize);
    void refreshHelperStatus() { }
    // Off stops the upload limiter without remembering the choice; the companion service never answers.
    void setHelperEnabled(bool enabled);
    void startHelper() { }
    // On: the limiter is asked to start and refuses without the companion service, which answers false.
    // Off: it stops, remembering the choice, and the answer is true.
    QCoro::Task<bool> setUploadShaperEnabled(bool enabled);
    void refreshNetworkLinks() { }
    // No network links are known here.
    bool showConnectionPriority() const { return false; }
    // A gaming session started: the automatic boost runs, unless an optimization review is pending.
    void onGamingSessionStarted();
    // A gaming session is ending: a limiter an automatic boost started stops with the game (not awaited).
    void onGamingSessionEnding();

Q_SIGNALS:
    void changed();
    // The screens' last error is set (none clears it).
    void lastErrorSet(std::optional<QString> text);
    // A host fix starts and ends: the background monitor waits meanwhile.
    void backgroundMonitorPauseWanted();
    void backgroundMonitorResumeWanted();
    // The platform refused adaptive traffic: the adaptive-traffic record keeps the refusal as its error.
    void adaptiveTrafficRefused(QString error);

private:
    // Brings the ledger's live sessions up to date, then notifies.
    void _notify();
    void _setLastError(std::optional<QString> text);

    // Change ledger and undo
    // Hands the running features to the ledger; nothing before the ledger has loaded or inside itself.
    void _syncChangeSessions();
    // Hands the current system values to the ledger's reconcile.
    void _reconcileChanges();

    // macOS fixes and AI host fixes
    QCoro::Task<MacosFixResult> _applyReviewedFix(MacosFixReview review);
    QCoro::Task<std::optional<QString>> _undoMacosFix(ChangeEntry entry);
    QCoro::Task<std::optional<QString>> _undoMacosSetting(ChangeEntry entry);
    QCoro::Task<void> _applyMacosHostFix(QString operationId);
    QCoro::Task<void> _runHostFix(QString operationId);
    static QCoro::Task<void> _hostFixCapture(
        QPointer<OptimizationController> self, QString operationId, std::shared_ptr<std::optional<QString>> captured);
    static QCoro::Task<void> _hostFixApply(
        QPointer<OptimizationController> self, QString operationId, std::shared_ptr<bool> cancelled);
    static QCoro::Task<void> _hostFixRollback(QPointer<OptimizationController> self, QString operationId,
        std::shared_ptr<std::optional<QString>> captured, std::shared_ptr<bool> cancelled);
    static QCoro::Task<bool> _hostFixCheck(QPointer<OptimizationController> self);
    // Puts the event in front of the timeline (keeping 100) and reports it; the caller saves.
    void _recordOperation(OperationEvent event);
    // The kind, location and service of a "mac-fix:" key; none when it does not split into them.
    static std::optional<std::tuple<MacosFixKind, QString, QString>> _macosFixTarget(const QString &key);

    // Optimization, boost and recommendations
    // The selected profile, as the state file holds it.
    ProfileType _selectedProfile() const;
    // The optimization status from the active recommendations and the detected settings; no notification.
    void _recomputeStatus();
    // Sends "optimization.blocked" and throws the platform's refusal.
    [[noreturn]] void _refuseUnsupportedPlatform(const std::optional<QString> &source);

    // The state file's values (the defaults without one), the pending review's change and the save, which
    // reports its own failure.
    const PersistedAppState &_state() const;
    void _setPendingReview(std::optional<PendingOptimizationReview> review);
    QCoro::Task<void> _saveState();
    // The re-test after a host fix: true when it completed and joined the history.
    QCoro::Task<bool> _connectionSurvivedOptimization();

    OptimizationServices _services;
    QPointer<ChangesController> _changes;
    QPointer<ConnectionTestController> _connectionTest;
    std::unique_ptr<UploadShaper> _uploadShaper;
    std::unique_ptr<BoostController> _boost;
    QHash<QString, QString> _detectedMacosSettings;
    QHash<QString, QString> _macosFixValues;
    bool _syncingChangeSessions = false;
    bool _isApplyingMacosFix = false;
    std::optional<QString> _activeHostFix;
    bool _isOptimizing = false;
    std::optional<OptimizationOutcome> _lastOptimizationOutcome;
    QList<SettingsProfile> _settingsProfiles;
    QList<SettingRecommendation> _recommendations;
    OptimizationStatus _optimizationStatus = OptimizationStatus::unknown;
    QHash<QString, DetectedSetting> _detectedSettings;
    bool _elevationCancelled = false;
};

} // namespace lagwarden
