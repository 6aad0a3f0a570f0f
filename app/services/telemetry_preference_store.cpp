#include "services/telemetry_preference_store.h"

#include "core/atomic_file.h"
#include "core/clock.h"
#include "services/on_off_preference_file.h"

namespace lagwarden {

FileTelemetryPreferenceStore::FileTelemetryPreferenceStore(
    AppDirectories directories, QString fileName, bool defaultValue, const Clock &clock)
    : _directories(std::move(directories))
    , _fileName(std::move(fileName))
    , _defaultValue(defaultValue)
    , _clock(clock)
{
}

QCoro::Task<bool> FileTelemetryPreferenceStore::isEnabled()
{
    if (!_cached) {
        bool value = false;
        try {
            ensureFolder(_directories.applicationSupport());
            value = readOnOffPreferenceFile(_directories.supportFile(_fileName)).value_or(_defaultValue);
        } catch (const StoreError &) {
            value = false; // a folder we cannot make: nothing is switched on by a failure
        }
        _cached = value;
    }
    co_return *_cached;
}

QCoro::Task<void> FileTelemetryPreferenceStore::setEnabled(bool enabled)
{
    _cached = enabled;
    writeOnOffPreferenceFile(_directories.supportFile(_fileName), enabled, _clock.now());
    co_return;
}

} // namespace lagwarden
