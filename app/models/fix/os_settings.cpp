#include "models/fix/os_settings.h"

namespace lagwarden {

namespace {

const Json *present(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString requiredText(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value || !value->is_string())
        throw OsSettingsFormatError(std::string("\"") + key + "\" is missing or not a text");
    return json::toQString(value->get<std::string>());
}

// A key that may be absent but, when present, must be a text; `nullable` also lets null stand for absent.
std::optional<QString> optionalText(const Json &object, const char *key, bool nullable = false)
{
    const Json *value = present(object, key);
    if (!value || (nullable && value->is_null()))
        return std::nullopt;
    if (!value->is_string())
        throw OsSettingsFormatError(std::string("\"") + key + "\" is not a text");
    return json::toQString(value->get<std::string>());
}

// The elements of a list under key that must all be of the element shape `read` checks; absent is empty.
template <typename Read> auto listOf(const Json &object, const char *key, Read read)
{
    QList<std::invoke_result_t<Read, const Json &>> items;
    const Json *value = present(object, key);
    if (!value)
        return items;
    if (!value->is_array())
        throw OsSettingsFormatError(std::string("\"") + key + "\" is not a list");
    for (const Json &entry : *value)
        items.append(read(entry));
    return items;
}

void requireObject(const Json &json, const char *what)
{
    if (!json.is_object())
        throw OsSettingsFormatError(std::string(what) + " is not an object");
}

} // namespace

SettingState parseSettingState(const QString &text)
{
    return parse<SettingState>(text.toLower()).value_or(SettingState::unknown);
}

SettingRecommendation SettingRecommendation::fromJson(const Json &json)
{
    requireObject(json, "a recommendation");
    SettingRecommendation row;
    row.id = requiredText(json, "id");
    row.setting = requiredText(json, "setting");
    requiredText(json, "path");
    row.recommendedState
        = parseSettingState(optionalText(json, "recommendedState").value_or(QStringLiteral("depends")));
    optionalText(json, "currentState");
    optionalText(json, "why");
    optionalText(json, "guideHref", true);
    return row;
}

SettingsProfile SettingsProfile::fromJson(const Json &json)
{
    requireObject(json, "a profile");
    SettingsProfile profile;
    const QString id = optionalText(json, "id").value_or(QStringLiteral("custom")).toLower();
    if (id == QLatin1String("gaming"))
        profile.type = ProfileType::gaming;
    else if (id == QLatin1String("streaming"))
        profile.type = ProfileType::streaming;
    else if (id == QLatin1String("default"))
        profile.type = ProfileType::defaults;
    optionalText(json, "label");
    optionalText(json, "description");
    const QList<QString> ids = listOf(json, "settingIds", [](const Json &entry) {
        if (!entry.is_string())
            throw OsSettingsFormatError("an entry of \"settingIds\" is not a text");
        return json::toQString(entry.get<std::string>());
    });
    profile.settingIds = QStringList(ids.cbegin(), ids.cend());
    return profile;
}

OsSettingsResponse OsSettingsResponse::fromJson(const Json &json)
{
    requireObject(json, "the answer");
    OsSettingsResponse response;
    response.profiles = listOf(json, "profiles", &SettingsProfile::fromJson);
    response.recommendations = listOf(json, "recommendations", &SettingRecommendation::fromJson);
    return response;
}

} // namespace lagwarden
