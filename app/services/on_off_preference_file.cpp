#include "services/on_off_preference_file.h"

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
    return json::readBool(file.value, "enabled").value_or(false);
}

Json onOffPreferenceJson(bool enabled, Instant updatedAt)
{
    return Json { { "enabled", enabled }, { "updatedAt", formatIsoUtc(updatedAt).toStdString() } };
}

} // namespace lagwarden
