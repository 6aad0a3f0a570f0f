#include "services/settings/on_off_preference_file.h"

namespace lagwarden {

std::optional<bool> readOnOffPreferenceFile(const QString &path)
{
    return onOffPreferenceOf(readJsonFile(path));
}

std::optional<bool> onOffPreferenceOf(const JsonFileRead &file)
{
    if (file.status == FileReadStatus::missing)
        return std::nullopt;
    if (file.status != FileReadStatus::ok)
        return false;
    bool whole = true;
    return OnOffPreferenceCodec::decode(file.value, whole)->enabled;
}

Json OnOffPreferenceCodec::encode(const OnOffPreference &preference)
{
    return onOffPreferenceJson(preference.enabled, preference.updatedAt);
}

std::optional<OnOffPreference> OnOffPreferenceCodec::decode(const Json &content, bool &whole)
{
    whole = content.is_object();
    return OnOffPreference { json::readBool(content, "enabled").value_or(false), Instant() };
}

Json onOffPreferenceJson(bool enabled, Instant updatedAt)
{
    return Json { { "enabled", enabled }, { "updatedAt", formatIsoUtc(updatedAt).toStdString() } };
}

} // namespace lagwarden
