#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/instant.h"
#include "models/home/connection_test_result.h"
#include "models/this_pc/raroz_uzad_scan.h"
#include "models/this_pc/storage_insight.h"
#include "models/this_pc/suspendable_target.h"
#include "state/this_pc/device_care_services.h"

namespace lagwarden {

class ConnectionTestController;
class MeasurementCoordinator;
class PathToolsController;

// Device care: the storage scan with its cancel, reclaiming and relocating what the scan found, revealing
// a path, the explanation of one storage diagnostic, the Raroz Uzad check-up, the one-time list of the
// bandwidth-heavy apps that run, and the memory monitor. Made by the entry point beside the application
// controller, with its slice (the state file, which keeps the last scan and the last check-up, among it) and
// the line the loaded measurements take turns on; connectAppControllers hands it what the check-up reads
// and hears its signals (the last error, the start and the record of a check-up). The This PC section,
// Home's full check and memory banner and the gaming screen read it. Runs on the event loop; the storage operations
// share one busy flag, and no operation throws into its caller but relocateStorage, whose failure passes on.
class DeviceCareController : public QObject {
    Q_OBJECT
public:
    DeviceCareController(DeviceCareServices services, MeasurementCoordinator &measurements, QObject *parent = nullptr);
    ~DeviceCareController() override;

    // What the check-up reads: the newest result of the history, and when the network path last changed in
    // this run. Set once by connectAppControllers; each may go first, and then gives nothing.
    void readFrom(const ConnectionTestController &connectionTest, const PathToolsController &pathTools);

    // Storage
    // A storage scan, reclaim or relocation runs; each of the three refuses while it is set.
    bool isStorageBusy() const { return _isStorageBusy; }
    // The running scan has been asked to stop.
    bool storageScanCancelRequested() const { return _storageScanCancelRequested; }
    // The last scan with the explanations it carries, from the state file at start.
    const std::optional<StorageInsight> &lastStorageInsight() const;
    // Diagnostics whose explanation is being fetched, and the failure of the last attempt per diagnostic.
    const QSet<QString> &storageExplanationsInFlight() const { return _storageExplanationsInFlight; }
    const QMap<QString, QString> &storageExplanationErrors() const { return _storageExplanationErrors; }
    // The home folder is known.
    bool supportsStorageInsight() const;
    // Scans and keeps the insight, carrying current explanations over. Nothing while busy or unsupported.
    QCoro::Task<void> inspectStorage(bool deep = false);
    // Asks the running scan to stop; nothing while no storage operation runs.
    void cancelStorageScan();
    // Empties a finding of the current insight, then scans again. Refused (`unreadable`) while busy, and
    // refused (`notReclaimable`) for a finding the current insight does not hold. When only the scan or
    // its save fails afterwards, the answer is still what the deletion did.
    QCoro::Task<ReclaimOutcome> reclaimStorage(StorageFinding finding);
    // Moves a finding of the current insight to one of externalVolumes(), then scans again. Refused
    // (`copyFailed`) while busy and (`notEligible`) for a finding the current insight does not hold. When
    // only the scan or its save fails afterwards, the answer is still what the move did.
    QCoro::Task<RelocationOutcome> relocateStorage(StorageFinding finding, QString targetVolume);
    QCoro::Task<QList<ExternalVolume>> externalVolumes();
    // Shows an absolute path in the file manager; nothing for an empty or relative path. True when the file
    // manager took it; false otherwise (the reason is the last error), for the screen to say where it is.
    QCoro::Task<bool> revealStoragePath(QString path);
    // Fetches the explanation of one diagnostic (one request per id at a time) and keeps it in the insight.
    QCoro::Task<void> explainStorageDiagnostic(StorageDiagnostic diagnostic);
    // Why a finding may not be cleared, as the reclaim service judges it; none when it may.
    std::optional<ReclaimRefusal> storageRefusalFor(const StorageFinding &finding) const;
    // Finishes or rolls back a storage move that an earlier run left under way (the relocation service's
    // record says which), without waiting; each run of the application controller's start-up asks for it.
    void settleInterruptedStorageMove();
    // "Delete all app data" cleared the insight: the failures of its explanations go too. Notifies.
    void forgetStorageExplanationErrors();

    // Memory
    // The This PC section shows the memory view: set by its segment control and Home's memory banner,
    // written directly without a notification, kept for the life of the process only.
    bool deviceCareMemorySelected = false;
    // The program's one memory monitor: the memory view and Home's banner claim it.
    MemoryMonitor &memoryMonitor() const { return *_services.memoryMonitor; }

    // Raroz Uzad and running bandwidth-heavy apps
    bool isRunningRarozUzad() const { return _isRunningRarozUzad; }
    // The last check-up, from the state file at start; forgotten by clearLocalHistory.
    const std::optional<RarozUzadScanResult> &lastRarozUzadScan() const;
    // The known bandwidth-heavy apps found running when the list was made, in catalogue order.
    const QList<SuspendableTarget> &runningBandwidthApps() const { return _runningBandwidthApps; }
    // The check-up over the newest test result (never a new test) and a run of the network diagnostics;
    // kept and saved. Waits for a running connection test or another loaded measurement; returns at once
    // while a check-up runs; never throws.
    QCoro::Task<void> runRarozUzad();
    // Lists the running processes once per run and keeps the catalogue's apps among them; a failed
    // listing leaves the list empty.
    QCoro::Task<void> loadRunningBandwidthApps();

Q_SIGNALS:
    void changed();
    // The screens' last error is set (none clears it).
    void lastErrorSet(std::optional<QString> text);
    // A check-up starts: the diagnostic checks ended before it are forgotten.
    void checkUpStarted();
    // A check-up was kept: the verdict, which carries the time of the last full check, is derived again.
    void checkUpRecorded();

private:
    // The finding of the current insight with the same folder, kind and safety; none when it has none.
    std::optional<StorageFinding> _currentFinding(const StorageFinding &finding) const;
    // The scan after a reclaim or a relocation: quick, stopped by cancelStorageScan, current explanations
    // carried over. Throws when the scan or the save fails.
    QCoro::Task<void> _rescanStorage();
    // The same, answering the text of its failure instead of throwing it (none when it succeeded).
    QCoro::Task<std::optional<QString>> _rescanStorageCatching();
    // `insight` with the explanations of `previous` that are still current on the diagnostics with their key.
    StorageInsight _withCarriedExplanations(
        StorageInsight insight, const std::optional<StorageInsight> &previous) const;
    // Of the newest result and the last check-up's, the newer; none when it predates the last network change.
    std::optional<ConnectionTestResult> _rarozUzadRecentResult() const;

    // The state file's two records: set (not saved), and saved, which throws when the file cannot be written.
    void _setLastStorageInsight(std::optional<StorageInsight> insight);
    QCoro::Task<void> _saveState();

    DeviceCareServices _services;
    // Owned by the application controller, which may go first.
    QPointer<MeasurementCoordinator> _measurements;
    QPointer<const ConnectionTestController> _connectionTest;
    QPointer<const PathToolsController> _pathTools;

    bool _isStorageBusy = false;
    bool _storageScanCancelRequested = false;
    QSet<QString> _storageExplanationsInFlight;
    QMap<QString, QString> _storageExplanationErrors;

    bool _isRunningRarozUzad = false;
    QList<SuspendableTarget> _runningBandwidthApps;
    bool _runningBandwidthAppsLoaded = false;
};

} // namespace lagwarden
