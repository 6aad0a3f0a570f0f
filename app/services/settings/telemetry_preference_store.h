#pragma once

#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "services/app_data/json_file_store.h"
#include "services/settings/on_off_preference_file.h"

namespace lagwarden {

class Clock;

// An on/off switch that a feature keeps across runs.
class TelemetryPreferenceStore {
public:
    virtual ~TelemetryPreferenceStore() = default;
    virtual QCoro::Task<bool> isEnabled() = 0;
    virtual QCoro::Task<void> setEnabled(bool enabled) = 0;
};

// One on/off file in the application-support folder ("telemetry-preference.json" default on,
// "game-port-sharing.json" default on, "performance-sharing.json" default off). The value is read from
// disk at most once per run and cached from the first read or write on, so a write that fails still holds
// for the rest of the run. Writes are atomic; the file is read before the first write, and one that
// could not be read, or is no JSON object, is kept aside before it is replaced.
class FileTelemetryPreferenceStore final : public TelemetryPreferenceStore {
public:
    FileTelemetryPreferenceStore(AppDirectories directories, QString fileName, bool defaultValue, const Clock &clock);

    // The cached value, else the file's (a missing file gives the default, a broken one false).
    QCoro::Task<bool> isEnabled() override;
    // Caches the value at once, then replaces the file with it; failures are ignored.
    QCoro::Task<void> setEnabled(bool enabled) override;

private:
    bool _load();

    AppDirectories _directories;
    JsonFileStore<OnOffPreferenceCodec> _file;
    bool _defaultValue;
    const Clock &_clock;
    std::optional<bool> _cached;
};

} // namespace lagwarden
