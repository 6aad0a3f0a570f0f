#include "services/settings/admin_launch_preference_store.h"

namespace lagwarden {

FileAdminLaunchPreferenceStore::FileAdminLaunchPreferenceStore(AppDirectories directories, const Clock &clock)
    : _file(std::move(directories), QStringLiteral("run-as-admin.json"), false, clock)
{
}

} // namespace lagwarden
