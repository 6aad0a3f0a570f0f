#pragma once

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/clock.h"
#include "models/app/persisted_app_state.h"
#include "services/app_data/json_file_store.h"

namespace lagwarden {

// The state file could not be used: unreadable, not JSON, not an object, or a value of the wrong type.
class AppStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads and writes "app-state.json" in the "lagwarden" folder of application support. Owned by the
// controller, which loads it once at start and saves after every change of a persisted value.
//
// Saves go through a chain of atomic writes, so two saves never interleave and the file ends up with the
// values of the last one asked for. A save never replaces state the service has not loaded: it refuses
// while an existing file has not been loaded in this run, and a file that existed but could not be used is
// moved aside (see keepAside) before the first save would replace it, so the user's state is never
// silently lost.
class AppStateService {
public:
    AppStateService(AppDirectories directories, const Clock &clock);

    // No value when the file does not exist. Throws AppStateError when it exists and cannot be used.
    QCoro::Task<std::optional<PersistedAppState>> load();
    // Throws StoreError when the folder cannot be made or the file cannot be written, and when a file is
    // there that load has not been asked to read in this run (its values would be lost unseen).
    QCoro::Task<void> save(PersistedAppState state);

    // Times that are missing in a record take `readAt`. Throws AppStateError.
    static PersistedAppState decode(const Json &object, Instant readAt);
    static Json encode(const PersistedAppState &state);

    QString stateFilePath() const;

private:
    AppDirectories _directories;
    const Clock &_clock;
    // Values gathered before the file was read would put defaults in place of the user's own: a save
    // before the load is refused.
    JsonFile _file;
};

} // namespace lagwarden
