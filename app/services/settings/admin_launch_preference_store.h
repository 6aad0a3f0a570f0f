#pragma once

#include "services/settings/telemetry_preference_store.h"

namespace lagwarden {

// Whether the application always starts with administrator rights; an on/off switch like telemetry's.
using AdminLaunchPreferenceStore = TelemetryPreferenceStore;

// "run-as-admin.json" in the application-support folder, off unless the file's "enabled" is exactly
// true. Cached from the first read or write on.
class FileAdminLaunchPreferenceStore final : public AdminLaunchPreferenceStore {
public:
    FileAdminLaunchPreferenceStore(AppDirectories directories, const Clock &clock);

    QCoro::Task<bool> isEnabled() override { return _file.isEnabled(); }
    // Caches the value, then replaces the file with it; failures are ignored.
    QCoro::Task<void> setEnabled(bool enabled) override { return _file.setEnabled(enabled); }

private:
    FileTelemetryPreferenceStore _file;
};

} // namespace lagwarden
