#include "services/telemetry_preference_store.h"

#include "core/atomic_file.h"
#include "core/clock.h"
#include "services/on_off_preference_file.h"

namespace lagwarden {

FileTelemetryPreferenceStore::FileTelemetryPreferenceStore(
    AppDirectories directories, QString fileName, bool defaultValue, const Clock &clock)
    : _directories(directories)
    , _file(std::move(directories), std::move(fileName), clock)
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
    const JsonFileRead read = _file.readFile();
    if (read.status == FileReadStatus::ok && !read.value.is_object())
        _file.keepAsideBeforeWrite(); // not this store's file: the next write must not destroy it
    return onOffPreferenceOf(read).value_or(_defaultValue);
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
    co_await _file.write(onOffPreferenceJson(enabled, _clock.now()));
}

} // namespace lagwarden
