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

FileLaunchAtLoginPreferenceStore::FileLaunchAtLoginPreferenceStore(AppDirectories directories, const Clock &clock)
    : _directories(std::move(directories))
    , _clock(clock)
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
    const bool usable
        = file.status == FileReadStatus::missing || (file.status == FileReadStatus::ok && file.value.is_object());
    _knowledge = usable ? FileKnowledge::read : FileKnowledge::unusable;
    if (file.status != FileReadStatus::ok || !file.value.is_object())
        co_return LaunchAtLoginPreference {};
    co_return LaunchAtLoginPreference::fromJson(file.value);
}

QCoro::Task<void> FileLaunchAtLoginPreferenceStore::save(LaunchAtLoginPreference preference)
{
    const QString path = _directories.supportFile(kFileName);
    // The preference would lose the stored `defaultedAt` it was meant to carry over.
    if (_knowledge == FileKnowledge::unread && fileExists(path))
        co_return;
    try {
        if (_knowledge == FileKnowledge::unusable)
            keepAside(path, _clock);
        _knowledge = FileKnowledge::read;
        writeFileAtomically(path, json::dump(preference.toJson()));
    } catch (const StoreError &) {
        // The choice still holds for this run; the next save tries again.
    }
    co_return;
}

} // namespace lagwarden
