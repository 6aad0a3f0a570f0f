#include "services/game_endpoint_consent_store.h"

#include "core/clock.h"
#include "core/json.h"
#include "services/consent_file.h"

namespace lagwarden {

QString gameEndpointConsentName(GameEndpointConsent consent)
{
    switch (consent) {
    case GameEndpointConsent::granted:
        return QStringLiteral("granted");
    case GameEndpointConsent::denied:
        return QStringLiteral("denied");
    case GameEndpointConsent::undecided:
        break;
    }
    return QStringLiteral("undecided");
}

QCoro::Task<bool> GameEndpointConsentStore::isGranted()
{
    co_return co_await read() == GameEndpointConsent::granted;
}

FileGameEndpointConsentStore::FileGameEndpointConsentStore(AppDirectories directories, const Clock &clock)
    : _directories(std::move(directories))
    , _clock(clock)
{
}

QString FileGameEndpointConsentStore::_path() const
{
    return _directories.supportFile(QString::fromLatin1(fileName));
}

QCoro::Task<GameEndpointConsent> FileGameEndpointConsentStore::read()
{
    if (!_cached)
        _cached = _load();
    co_return *_cached;
}

GameEndpointConsent FileGameEndpointConsentStore::_load()
{
    try {
        ensureFolder(_directories.applicationSupport());
    } catch (const StoreError &) {
        // No folder, so no file that could be read; a write finds out for itself.
    }
    const JsonFileRead file = readJsonFile(_path());
    switch (file.status) {
    case FileReadStatus::missing:
        return GameEndpointConsent::undecided;
    case FileReadStatus::unreadable:
    case FileReadStatus::malformed:
        _keepAsideBeforeWrite = true;
        return GameEndpointConsent::undecided;
    case FileReadStatus::ok:
        break;
    }
    if (!file.value.is_object()) {
        _keepAsideBeforeWrite = true;
        return GameEndpointConsent::undecided;
    }
    // An object is this store's file, whatever its value: one that names no decision we know is undecided,
    // and a new decision may replace it.
    const std::optional<QString> stored = json::readString(file.value, "consent");
    if (stored == u"granted")
        return GameEndpointConsent::granted;
    if (stored == u"denied")
        return GameEndpointConsent::denied;
    return GameEndpointConsent::undecided;
}

QCoro::Task<void> FileGameEndpointConsentStore::write(GameEndpointConsent consent)
{
    if (!_cached)
        _cached = _load();
    const QString path = _path();
    if (_keepAsideBeforeWrite) {
        keepAside(path, _clock);
        _keepAsideBeforeWrite = false;
    }
    writeFileAtomically(path, json::dump(consentFileJson(gameEndpointConsentName(consent), _clock.now())));
    _cached = consent;
    co_return;
}

} // namespace lagwarden
