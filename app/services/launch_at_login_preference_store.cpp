#include "services/launch_at_login_preference_store.h"

#include "core/atomic_file.h"

namespace lagwarden {

namespace {

const QString kFileName = QStringLiteral("launch-at-login.json");

} // namespace

Json LaunchAtLoginPreference::toJson() const
{
    Json json = Json::object();
    json["enabled"] = enabled ? Json(*enabled) : Json(nullptr);
    json["defaultedAt"] = defaultedAt ? json::string(formatIsoUtc(*defaultedAt)) : Json(nullptr);
    return json;
}

LaunchAtLoginPreference LaunchAtLoginPreference::fromJson(const Json &json)
{
    LaunchAtLoginPreference preference;
    preference.enabled = json::readBool(json, "enabled");
    if (const auto defaultedAt = json::readString(json, "defaultedAt"))
        preference.defaultedAt = parseIsoInstant(*defaultedAt);
    return preference;
}

FileLaunchAtLoginPreferenceStore::FileLaunchAtLoginPreferenceStore(AppDirectories directories)
    : _directories(std::move(directories))
{
}

QCoro::Task<LaunchAtLoginPreference> FileLaunchAtLoginPreferenceStore::load()
{
    try {
        ensureFolder(_directories.applicationSupport());
    } catch (const StoreError &) {
        co_return LaunchAtLoginPreference {};
    }
    const JsonFileRead file = readJsonFile(_directories.supportFile(kFileName));
    if (file.status != FileReadStatus::ok || !file.value.is_object())
        co_return LaunchAtLoginPreference {};
    co_return LaunchAtLoginPreference::fromJson(file.value);
}

QCoro::Task<void> FileLaunchAtLoginPreferenceStore::save(LaunchAtLoginPreference preference)
{
    try {
        writeFileAtomically(_directories.supportFile(kFileName), json::dump(preference.toJson()));
    } catch (const StoreError &) {
        // The choice still holds for this run; the next save tries again.
    }
    co_return;
}

} // namespace lagwarden
