#include "state/fix/changes_controller.h"

#include <algorithm>

#include "core/clock.h"
#include "services/app_data/file_json_record_store.h"
#include "services/support/app_telemetry_service.h"

namespace lagwarden {

namespace {

bool sameEntries(const ChangeLedger &a, const ChangeLedger &b)
{
    const std::vector<ChangeEntry> &left = a.entries();
    const std::vector<ChangeEntry> &right = b.entries();
    if (left.size() != right.size())
        return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Equal values encode alike, so only entries that differ as values are encoded and compared.
        if (left[i] == right[i])
            continue;
        if (left[i].toJson() != right[i].toJson())
            return false;
    }
    return true;
}

std::vector<ChangeEntry> without(const std::vector<ChangeEntry> &entries, const QSet<QString> &keys)
{
    std::vector<ChangeEntry> kept;
    for (const ChangeEntry &entry : entries)
        if (!keys.contains(entry.key))
            kept.push_back(entry);
    return kept;
}

// The properties of "changes.undo", in their order. Built outside the coroutines: GCC 12 rejects a
// braced Json of string literals inside one.
Json entryUndoEvent(const ChangeEntry &entry, const UndoResult &result)
{
    const char *outcome = !result.failed.isEmpty() ? "failed" : !result.cancelled.isEmpty() ? "cancelled" : "ok";
    return Json { { "scope", "entry" }, { "result", outcome }, { "skipped_changed", 0 },
        { "needs_admin", entry.needsAdmin }, { "kind", std::string(asciiNameOf(entry.kind)) } };
}

Json allUndoEvent(const UndoAllPlan &plan, const UndoResult &result)
{
    // A declined prompt leaves its change on, as a failure does.
    const qsizetype notUndone = result.failed.size() + result.cancelled.size();
    const char *outcome = notUndone == 0 ? "ok" : result.undone.isEmpty() ? "failed" : "partial";
    return Json { { "scope", "all" }, { "result", outcome }, { "entries", plan.entries.size() },
        { "failed", result.failed.size() }, { "cancelled", result.cancelled.size() },
        { "skipped_changed", plan.skipped.size() }, { "needs_admin", plan.needsAdmin() } };
}

} // namespace

ChangesController::ChangesController(
    std::unique_ptr<FileJsonRecordStore> store, const Clock &clock, AppTelemetryService *telemetry, QObject *parent)
    : QObject(parent)
    , _telemetry(telemetry)
    , _store(std::move(store))
    , _clock(clock)
{
}

ChangesController::~ChangesController() = default;

QCoro::Task<void> ChangesController::load()
{
    if (!_loading) {
        _loading = Completion<void>();
        detach(_load(), QStringLiteral("change ledger load"));
    }
    return _loading->wait();
}

QCoro::Task<void> ChangesController::_load()
{
    QPointer<ChangesController> self(this);
    Completion<void> done = *_loading;
    // A missing file is an empty ledger; one that holds no object is kept aside before the next save.
    const auto loaded = _store->load();
    std::optional<Json> document = loaded.status == FileReadStatus::missing ? Json::object() : loaded.value;
    if (document) {
        _importPending = !document->contains("entries");
        bool lossy = false;
        const ChangeLedger read = ChangeLedger::fromJson(*document, &lossy);
        // What could not be read stays in the file kept aside; the next save writes what was read.
        if (lossy)
            _store->keepAsideBeforeWrite();
        _ledger = read.prune(_clock.now());
    }
    _loaded = true;
    Q_EMIT changed();
    // What was asked for while the file was read applies to what it held, in the order asked.
    std::vector<Operation> waiting = std::move(_beforeLoad);
    _beforeLoad.clear();
    for (const Operation &operation : waiting) {
        if (!self)
            break;
        _set(operation(_ledger));
    }
    done.set();
    co_return;
}

void ChangesController::_apply(Operation operation)
{
    if (_loaded) {
        _set(operation(_ledger));
        return;
    }
    _beforeLoad.push_back(std::move(operation));
    // The change must meet what the file holds, so the file is read first.
    if (!_loading)
        detach(load(), QStringLiteral("change ledger load"));
}

void ChangesController::record(const QString &key, ChangeKind kind, ChangeSource source, std::optional<QString> before,
    std::optional<QString> applied, bool needsAdmin, std::vector<Json> restore)
{
    const Instant now = _clock.now();
    _apply([=](const ChangeLedger &ledger) {
        return ledger.record(now, key, kind, needsAdmin, source, before, applied, restore);
    });
}

void ChangesController::syncSessions(const LiveSessions &sessions)
{
    if (!_loaded)
        return;
    _set(_ledger.syncSessions(sessions, _clock.now()));
}

void ChangesController::reconcile(const QHash<QString, QString> &readings)
{
    if (!_loaded)
        return;
    _set(_ledger.reconcile(readings, _clock.now()));
    if (!_reconciled) {
        _reconciled = true;
        Q_EMIT changed();
    }
}

void ChangesController::keep(const QString &key)
{
    _apply([key](const ChangeLedger &ledger) { return ledger.keep(key); });
}

void ChangesController::forget(const QString &key)
{
    _apply([key](const ChangeLedger &ledger) { return ledger.forget(key); });
}

QCoro::Task<void> ChangesController::recordLatency(QString key, ChangeLatency latency)
{
    QPointer<ChangesController> self(this);
    _apply([key, latency](const ChangeLedger &ledger) { return ledger.recordLatency(key, latency); });
    if (!_loaded) {
        co_await load();
        if (!self)
            co_return;
    }
    co_await settled();
}

QCoro::Task<void> ChangesController::settled() const
{
    if (!_pendingSave) {
        Completion<void> none;
        none.set();
        return none.wait();
    }
    return _pendingSave->wait();
}

void ChangesController::requestUndoAll()
{
    _undoAllRequested = true;
    Q_EMIT changed();
}

UndoAllPlan ChangesController::undoAllPlan() const
{
    UndoAllPlan plan = _ledger.undoAllPlan();
    if (_undoingKeys.isEmpty())
        return plan;
    // An entry whose own undo is running is not undone a second time.
    return { without(plan.entries, _undoingKeys), without(plan.skipped, _undoingKeys) };
}

void ChangesController::_set(ChangeLedger next)
{
    if (next.sameAs(_ledger) || sameEntries(next, _ledger))
        return;
    _ledger = std::move(next);
    _save();
    Q_EMIT changed();
}

void ChangesController::_save()
{
    // The document of this moment, whenever the write runs.
    Json document = _ledger.toJson();
    Completion<void> done;
    _pendingSave = done;
    const quint64 number = ++_saveNumber;
    detach(_write(_store->save(document), done, QPointer<ChangesController>(this), number),
        QStringLiteral("change ledger save"));
}

QCoro::Task<void> ChangesController::_write(
    QCoro::Task<bool> write, Completion<void> done, QPointer<ChangesController> self, quint64 saveNumber)
{
    // The store runs its writes one at a time in the order asked for and never throws.
    co_await std::move(write);
    done.set();
    if (self && self->_saveNumber == saveNumber)
        self->_pendingSave.reset();
}

QCoro::Task<UndoResult> ChangesController::undo(QString key)
{
    QPointer<ChangesController> self(this);
    const ChangeEntry *found = _ledger._live(key);
    if (!found || _undoingKeys.contains(key))
        co_return UndoResult {};
    const ChangeEntry entry = *found;
    // Taken now, so a second undo asked for while the rights are asked for finds it running.
    _undoingKeys.insert(key);
    const bool granted = co_await _askForAdmin(entry.needsAdmin);
    if (!self)
        co_return UndoResult {};
    std::vector<ChangeEntry> entries(1, entry);
    const UndoResult result = co_await _run(std::move(entries), granted);
    if (!self)
        co_return result;
    _reportUndo(entryUndoEvent(entry, result));
    co_return result;
}

QCoro::Task<UndoResult> ChangesController::undoAll()
{
    QPointer<ChangesController> self(this);
    const UndoAllPlan plan = undoAllPlan();
    if (plan.isEmpty())
        co_return UndoResult {};
    for (const ChangeEntry &entry : plan.entries)
        _undoingKeys.insert(entry.key);
    const bool granted = co_await _askForAdmin(plan.needsAdmin());
    if (!self)
        co_return UndoResult {};
    const UndoResult result = co_await _run(plan.entries, granted);
    if (!self)
        co_return result;
    _reportUndo(allUndoEvent(plan, result));
    co_return result;
}

void ChangesController::_reportUndo(Json properties)
{
    detach(sendTelemetryEvent(_telemetry, QStringLiteral("changes.undo"), std::move(properties)),
        QStringLiteral("telemetry"));
}

QCoro::Task<bool> ChangesController::_askForAdmin(bool needed)
{
    if (!needed)
        co_return true;
    try {
        // Without an undoer nothing needs the rights: each entry answers "unknown_change".
        if (!_undoer)
            co_return true;
        co_return co_await _undoer->requestAdmin();
    } catch (...) {
        // Rights that could not be asked for were not granted.
        co_return false;
    }
}

QCoro::Task<UndoResult> ChangesController::_run(std::vector<ChangeEntry> entries, bool granted)
{
    QPointer<ChangesController> self(this);
    for (const ChangeEntry &entry : entries)
        _undoingKeys.insert(entry.key);
    Q_EMIT changed();

    UndoResult result;
    std::exception_ptr failure;
    try {
        for (const ChangeEntry &entry : entries) {
            std::optional<QString> reason;
            if (entry.needsAdmin && !granted) {
                reason = QString::fromLatin1(adminRefused);
            } else {
                try {
                    if (_undoer)
                        reason = co_await _undoer->undoChange(entry);
                    else
                        reason = QString::fromLatin1(unknownChange);
                } catch (...) {
                    reason = ReportedError::from(std::current_exception()).message;
                }
                if (!self)
                    co_return result;
            }
            _undoingKeys.remove(entry.key);
            // Applied (and saved) as soon as its own undo ends, to whatever the ledger is now.
            if (!reason) {
                result.undone.append(entry.key);
                _set(_ledger.markUndone(entry.key, _clock.now()));
            } else if (*reason == QLatin1String(cancelled)) {
                // The user said no: the change stays exactly as it was.
                result.cancelled.append(entry.key);
            } else {
                result.failed.append(entry.key);
                _set(_ledger.markCouldNotUndo(entry.key, *reason));
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    for (const ChangeEntry &entry : entries)
        _undoingKeys.remove(entry.key);
    Q_EMIT changed();
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

} // namespace lagwarden
