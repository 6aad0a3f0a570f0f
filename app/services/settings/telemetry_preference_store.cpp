#include "services/settings/telemetry_preference_store.h"

#include "core/atomic_file.h"
#include "core/clock.h"

namespace lagwarden {

FileTelemetryPreferenceStore::FileTelemetryPreferenceStore(
    AppDirectories directories, QString fileName, bool defaultValue, const Clock &clock)
    : _directories(directories)
    , _file(directories.supportFile(fileName), clock)
    , _defaultValue(defaultValue)
    , _clock(clock)
{
}

bool FileTelemetryPreferenceStore::_load()
{
    try {
        ensureFolder(_directories.applicationSupport());
    } catch (const StoreError &) {
        return false; // a folder we cannot make: nothing is switched on by a failure
    }
    // A file that is no object is not this store's: it is kept aside before the next write.
    const auto loaded = _file.load();
    if (loaded.status == FileReadStatus::missing)
        return _defaultValue;
    // A broken file never switches anything on.
    return loaded.value && loaded.value->enabled;
}

QCoro::Task<bool> FileTelemetryPreferenceStore::isEnabled()
{
    if (!_cached)
        _cached = _load();
    co_return *_cached;
}

QCoro::Task<void> FileTelemetryPreferenceStore::setEnabled(bool enabled)
{
    // Read first, so that what the file holds is known before it is replaced.
    if (!_cached)
        _load();
    _cached = enabled;
    const OnOffPreferenceCodec::Value preference { enabled, _clock.now() };
    co_await _file.save(preference);
}

} // namespace lagwarden
