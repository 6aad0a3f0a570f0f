#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/async.h"
#include "core/json.h"
#include "models/fix/change_ledger.h"

namespace lagwarden {

class AppTelemetryService;
class Clock;
class FileJsonRecordStore;

// What undoes the ledger's entries: the feature that recorded them.
class ChangeUndoer {
public:
    virtual ~ChangeUndoer() = default;
    // Undoes one entry: none when it was reverted, else the reason it was not ("cancelled" when the user
    // declined the administrator prompt). May throw; the error's text is then the reason.
    virtual QCoro::Task<std::optional<QString>> undoChange(ChangeEntry entry) = 0;
    // Asks for administrator rights once for a run of undos.
    virtual QCoro::Task<bool> requestAdmin() = 0;
};

// The outcome of an undo, keys in the order they were processed.
struct UndoResult {
    QStringList undone;
    QStringList failed;
    // The user declined the administrator prompt: neither undone nor failed, the entry stays as it was.
    QStringList cancelled;
    bool isEmpty() const { return undone.isEmpty() && failed.isEmpty() && cancelled.isEmpty(); }
    friend bool operator==(const UndoResult &, const UndoResult &) = default;
};

// The owner of the one live change ledger. It reads "changes.json" once, saves the ledger after every
// real change (one write at a time, in order), records the changes the features make, brings persistent
// entries in line with the system's current values, follows running features as session entries and
// runs the undo of one entry or of all, through the undoer the feature that records the entries hands it.
// Made and owned by the application controller; the changes panel and the shell's chip read its state. Everything runs
// on the event loop; no operation throws into its caller.
class ChangesController : public QObject {
    Q_OBJECT
public:
    // The reason of an entry whose administrator rights were refused.
    static constexpr char adminRefused[] = "admin_refused";
    // The reason the undoer gives when the user declined the administrator prompt.
    static constexpr char cancelled[] = "cancelled";
    // The reason of an entry no undoer can undo.
    static constexpr char unknownChange[] = "unknown_change";

    // Each undo is reported to `telemetry` ("changes.undo"); none: nowhere.
    ChangesController(std::unique_ptr<FileJsonRecordStore> store, const Clock &clock,
        AppTelemetryService *telemetry = nullptr, QObject *parent = nullptr);
    ~ChangesController() override;

    // Who undoes the entries from now on; none (as before the first, and once it goes): no entry can be
    // undone ("unknown_change"). The undoer takes itself away before it goes.
    void undoThrough(ChangeUndoer *undoer) { _undoer = undoer; }
    void forgetUndoer(const ChangeUndoer *undoer)
    {
        if (_undoer == undoer)
            _undoer = nullptr;
    }

    // The one load of the run: the first call starts it, every call waits for the same one. Never throws.
    QCoro::Task<void> load();

    // Recorded now. Asked for before the load has ended, it is applied on the loaded ledger.
    void record(const QString &key, ChangeKind kind, ChangeSource source, std::optional<QString> before = std::nullopt,
        std::optional<QString> applied = std::nullopt, bool needsAdmin = false, std::vector<Json> restore = {});
    // Nothing before the load.
    void syncSessions(const LiveSessions &sessions);
    // Nothing before the load; the first one after it makes the ledger reconciled, and notifies.
    void reconcile(const QHash<QString, QString> &readings);
    QCoro::Task<UndoResult> undo(QString key);
    QCoro::Task<UndoResult> undoAll();
    // Like record, applied after the load when asked for before it.
    void keep(const QString &key);
    void forget(const QString &key);
    // Completes once the file holds the latency (after the load when asked for before it).
    QCoro::Task<void> recordLatency(QString key, ChangeLatency latency);
    // One-shot request for the undo-all confirmation (the tray's "tray.undoAllChanges"); notifies.
    void requestUndoAll();
    // The shell took the request; does not notify.
    void clearUndoAllRequest() { _undoAllRequested = false; }
    // The application controller read it.
    void clearImportPending() { _importPending = false; }

    const ChangeLedger &ledger() const { return _ledger; }
    // What undo-all would do now: the ledger's plan without the entries whose own undo is running.
    UndoAllPlan undoAllPlan() const;
    const QSet<QString> &undoingKeys() const { return _undoingKeys; }
    bool loaded() const { return _loaded; }
    bool reconciled() const { return _reconciled; }
    bool undoAllRequested() const { return _undoAllRequested; }
    // The file that was read had no "entries" list (missing, or written by an earlier version).
    bool importPending() const { return _importPending; }
    // Completes once every save asked for so far has ended.
    QCoro::Task<void> settled() const;

Q_SIGNALS:
    void changed();

protected:
    // Makes `next` the ledger, saves it and notifies, unless it is the same value or its entries encode
    // exactly as the current ones (then nothing is written and nobody is told).
    void _set(ChangeLedger next);

private:
    using Operation = std::function<ChangeLedger(const ChangeLedger &)>;
    QCoro::Task<void> _load();
    // Runs `operation` on the ledger now, or on the loaded ledger when the load has not ended.
    void _apply(Operation operation);
    void _save();
    static QCoro::Task<void> _write(
        QCoro::Task<bool> write, Completion<void> done, QPointer<ChangesController> self, quint64 saveNumber);
    // Asks the undoer only when `needed`; a failure to ask counts as a refusal.
    QCoro::Task<bool> _askForAdmin(bool needed);
    QCoro::Task<UndoResult> _run(std::vector<ChangeEntry> entries, bool granted);

    // Sends "changes.undo" with `properties`, without waiting.
    void _reportUndo(Json properties);

    ChangeUndoer *_undoer = nullptr;
    AppTelemetryService *_telemetry = nullptr;
    std::unique_ptr<FileJsonRecordStore> _store;
    const Clock &_clock;
    ChangeLedger _ledger;
    QSet<QString> _undoingKeys;
    bool _importPending = false;
    bool _undoAllRequested = false;
    bool _loaded = false;
    bool _reconciled = false;
    std::optional<Completion<void>> _loading;
    // The changes asked for while the load ran, in order.
    std::vector<Operation> _beforeLoad;
    // The end of the last save asked for; none when no save is pending.
    std::optional<Completion<void>> _pendingSave;
    quint64 _saveNumber = 0;
};

} // namespace lagwarden
