#pragma once

#include <memory>
#include <utility>

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "models/app/persisted_app_state.h"
#include "services/app_data/app_state_service.h"

namespace lagwarden {

class AppTelemetryService;

// The one owner of "app-state.json": its values in this run, their change and their save. Made once by
// composeAppServices and handed to each controller whose records live there (the optimizer's timeline and
// pending review, the preferences, ...), so that a controller changes its own fields and saves them without
// asking the application controller. A save writes every field as the value holds it at that moment, through
// the file's chain of atomic writes; the file's rules (never replaced unread, kept aside when unusable) are
// AppStateService's. Shared by the controllers that hold it: a save in flight keeps it alive.
class AppStateFile : public std::enable_shared_from_this<AppStateFile> {
public:
    explicit AppStateFile(std::unique_ptr<AppStateService> file);

    // The values as loaded and changed in this run; the defaults before the load and without a file.
    const PersistedAppState &value() const { return _value; }
    // Applies `change(PersistedAppState &)` to the values; neither saves nor tells anyone.
    template <typename Change> void update(Change &&change) { std::forward<Change>(change)(_value); }

    // Reads the file: false when there is none (the values keep their defaults). Throws AppStateError
    // when it is there and cannot be used; the values are then left as they were.
    QCoro::Task<bool> load();
    // Writes the values of this moment; throws StoreError (see AppStateService::save).
    QCoro::Task<void> saveOrThrow();
    // The same; a failure is reported to telemetry as the operation "save_state". Never throws.
    QCoro::Task<void> save();

    // Where a failed save is reported; none: nowhere. Set by whoever holds the telemetry before the first save.
    // A save outlives the controllers that asked for it: a failure that ends after the telemetry went is
    // reported nowhere.
    void reportTo(AppTelemetryService *telemetry);
    QString path() const { return _file->stateFilePath(); }

private:
    static QCoro::Task<void> _saveOf(std::shared_ptr<AppStateFile> self);

    std::unique_ptr<AppStateService> _file;
    PersistedAppState _value;
    QPointer<AppTelemetryService> _telemetry;
};

} // namespace lagwarden
