#include "services/settings/launch_at_login_preference_store.h"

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

std::optional<LaunchAtLoginPreference> FileLaunchAtLoginPreferenceStore::Codec::decode(const Json &content, bool &)
{
    if (!content.is_object())
        return std::nullopt;
    return LaunchAtLoginPreference::fromJson(content);
}

FileLaunchAtLoginPreferenceStore::FileLaunchAtLoginPreferenceStore(AppDirectories directories, const Clock &clock)
    : _directories(std::move(directories))
    // A save carries over `defaultedAt`: one over a file this run has not read would lose it.
    , _file(_directories.supportFile(kFileName), clock, { std::nullopt, UnreadFile::refuseWrite })
{
}

QCoro::Task<LaunchAtLoginPreference> FileLaunchAtLoginPreferenceStore::load()
{
    try {
        ensureFolder(_directories.applicationSupport());
    } catch (const StoreError &) {
        co_return LaunchAtLoginPreference {};
    }
    co_return _file.load().value.value_or(LaunchAtLoginPreference {});
}

QCoro::Task<void> FileLaunchAtLoginPreferenceStore::save(LaunchAtLoginPreference preference)
{
    try {
        _file.saveNow(preference);
    } catch (const StoreError &) {
        // The choice still holds for this run; the next save tries again.
    }
    co_return;
}

} // namespace lagwarden
