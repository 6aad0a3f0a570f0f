#include "state/app_controller.h"

#include <QScopedValueRollback>

#include "services/support/app_telemetry_service.h"

namespace lagwarden {

namespace {
const QString shaperKey = QStringLiteral("shaper");
const QString uploadHogsKey = QStringLiteral("uploadHogs");
} // namespace

ChangesHost AppController::_changesHost()
{
    QPointer<AppController> self(this);
    ChangesHost host;
    host.undoEntry = [self](ChangeEntry entry) { return _undoChangeOf(self, std::move(entry)); };
    // Each elevated command asks for the rights itself, through the system's own prompt.
    host.requestAdmin = []() -> QCoro::Task<bool> { co_return true; };
    host.track = [self](QString name, Json properties) {
        if (self)
            detach(_sendEvent(self->_services.telemetry, std::move(name), std::move(properties)),
                QStringLiteral("telemetry"));
    };
    return host;
}

QCoro::Task<std::optional<QString>> AppController::_undoChangeOf(QPointer<AppController> self, ChangeEntry entry)
{
    if (!self)
        throw std::runtime_error("The app is closing.");
    co_return co_await self->_undoChange(std::move(entry));
}

UploadShaper &AppController::uploadShaper()
{
    if (!_uploadShaper) {
        // The capacity is the newest result's upload rate, in bits per second.
        const UploadShaper::UploadCapacity capacity = [this]() -> std::optional<double> {
            if (_lastResult && _lastResult->uploadMbps > 0)
                return _lastResult->uploadMbps * 1'000'000.0;
            return std::nullopt;
        };
        _uploadShaper = std::make_unique<UploadShaper>(_helper, capacity, [this] { refreshHelperStatus(); });
        connect(_uploadShaper.get(), &UploadShaper::changed, this, [this] { _safeNotify(); });
    }
    return *_uploadShaper;
}

bool AppController::isBoostChange(const ChangeEntry &entry)
{
    return entry.sources.contains(ChangeSource::boost) || entry.sources.contains(ChangeSource::autoBoost);
}

void AppController::_syncChangeSessions()
{
    // The ledger's own notification during the sync comes back through _safeNotify and stops here.
    if (_syncingChangeSessions || !_changes->loaded())
        return;
    const QScopedValueRollback<bool> guard(_syncingChangeSessions, true);
    const UploadShaper &shaper = uploadShaper();
    const ChangeEntry *hogs = _changes->ledger()._live(uploadHogsKey);
    const bool hogsActive = shaper.settings().alwaysLimitEnabled
        && ((shaper.running() && !shaper.capped().isEmpty()) || (hogs && isBoostChange(*hogs)));
    const LiveSessions sessions {
        { shaperKey, LiveSession { shaper.running(), ChangeSource::shaper, false, ChangeKind::session } },
        { uploadHogsKey, LiveSession { hogsActive, ChangeSource::shaper, false, ChangeKind::session } },
    };
    _changes->syncSessions(sessions);
}

void AppController::_reconcileChanges()
{
    QHash<QString, QString> readings = _macosFixValues;
    for (auto it = _detectedMacosSettings.cbegin(); it != _detectedMacosSettings.cend(); ++it)
        readings.insert(QStringLiteral("mac:") + it.key(), it.value());
    _changes->reconcile(readings);
}

QCoro::Task<std::optional<QString>> AppController::_undoChange(ChangeEntry entry)
{
    if (entry.key == shaperKey) {
        UploadShaper &shaper = uploadShaper();
        shaper.stop(true);
        if (shaper.running())
            co_return shaper.lastError().value_or(QStringLiteral("still_running"));
        co_return std::optional<QString>();
    }
    if (entry.key == uploadHogsKey) {
        UploadLimitSettings settings = uploadShaper().settings();
        settings.alwaysLimitEnabled = false;
        uploadShaper().updateSettings(std::move(settings));
        co_return std::optional<QString>();
    }
    if (entry.key.startsWith(QLatin1String("mac-fix:")))
        co_return co_await _undoMacosFix(std::move(entry));
    if (entry.key.startsWith(QLatin1String("mac:")))
        co_return co_await _undoMacosSetting(std::move(entry));
    // Like the other platform's "appPriorities", "connectionPriority" and "win:" entries: of no kind this
    // build can undo.
    co_return QStringLiteral("unknown_change");
}

} // namespace lagwarden
