#include "services/gaming/game_endpoint_consent_store.h"

#include "core/clock.h"
#include "core/json.h"

namespace lagwarden {

QCoro::Task<bool> GameEndpointConsentStore::isGranted()
{
    co_return co_await read() == GameEndpointConsent::granted;
}

FileGameEndpointConsentStore::FileGameEndpointConsentStore(AppDirectories directories, const Clock &clock)
    : _directories(std::move(directories))
    , _clock(clock)
    , _file(_directories.supportFile(QString::fromLatin1(fileName)), clock)
{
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
    // An object is this store's file, whatever its value: one that names no decision we know is undecided,
    // and a new decision may replace it. Anything else is kept aside before it is replaced.
    const auto loaded = _file.load();
    const std::optional<QString> stored = loaded.value ? loaded.value->consent : std::nullopt;
    return parse<GameEndpointConsent>(stored).value_or(GameEndpointConsent::undecided);
}

QCoro::Task<void> FileGameEndpointConsentStore::write(GameEndpointConsent consent)
{
    if (!_cached)
        _cached = _load();
    _file.saveNow({ nameOf(consent), _clock.now() });
    _cached = consent;
    co_return;
}

} // namespace lagwarden
