#include "models/assistant/copilot_analysis.h"

namespace lagwarden {

namespace {

QStringList trimmedTexts(const Json &json, const char *key)
{
    QStringList texts;
    for (const QString &text : json::readStringList(json, key)) {
        const QString trimmed = text.trimmed();
        if (!trimmed.isEmpty())
            texts.append(trimmed);
    }
    return texts;
}

} // namespace

CopilotAnalysis CopilotAnalysis::fromJson(const Json &json)
{
    CopilotAnalysis analysis;
    analysis.summary = json::readString(json, "summary").value_or(QString()).trimmed();
    const QString confidence = json::readString(json, "confidence").value_or(QString());
    if (confidence == QLatin1String("low") || confidence == QLatin1String("medium")
        || confidence == QLatin1String("high"))
        analysis.confidence = confidence;
    analysis.likelyCauses = trimmedTexts(json, "likelyCauses");
    analysis.nextActions = trimmedTexts(json, "nextActions");
    const auto fixes = json.is_object() ? json.find("hostFixes") : json.end();
    if (fixes != json.end())
        analysis.hostFixes = parseHostFixes(*fixes);
    return analysis;
}

} // namespace lagwarden
