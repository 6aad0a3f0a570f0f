#include "services/consent_file.h"

namespace lagwarden {

std::optional<QString> readConsentFile(const QString &path)
{
    return consentNameOf(readJsonFile(path));
}

std::optional<QString> consentNameOf(const JsonFileRead &file)
{
    if (file.status != FileReadStatus::ok)
        return std::nullopt;
    return json::readString(file.value, "consent");
}

Json consentFileJson(const QString &consent, Instant decidedAt)
{
    return Json { { "consent", json::string(consent) }, { "decidedAt", json::string(formatIsoUtc(decidedAt)) } };
}

} // namespace lagwarden
