#include "services/settings/consent_file.h"

namespace lagwarden {

std::optional<QString> readConsentFile(const QString &path)
{
    return consentNameOf(readJsonFile(path));
}

std::optional<QString> consentNameOf(const JsonFileRead &file)
{
    if (file.status != FileReadStatus::ok)
        return std::nullopt;
    bool whole = true;
    const std::optional<ConsentDecision> decision = ConsentFileCodec::decode(file.value, whole);
    return decision ? decision->consent : std::nullopt;
}

Json ConsentFileCodec::encode(const ConsentDecision &decision)
{
    return consentFileJson(decision.consent.value_or(QString()), decision.decidedAt);
}

std::optional<ConsentDecision> ConsentFileCodec::decode(const Json &content, bool &)
{
    if (!content.is_object())
        return std::nullopt;
    return ConsentDecision { json::readString(content, "consent"), Instant() };
}

Json consentFileJson(const QString &consent, Instant decidedAt)
{
    return Json { { "consent", json::string(consent) }, { "decidedAt", json::string(formatIsoUtc(decidedAt)) } };
}

} // namespace lagwarden
