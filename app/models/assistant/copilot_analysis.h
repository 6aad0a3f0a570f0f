#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "core/json.h"
#include "models/assistant/ai_host_fix.h"

namespace lagwarden {

// One message of a conversation with the assistant. The chat screen owns the conversation; the client only
// reads it.
struct AiChatMessage {
    QString role; // "user" or "assistant"
    QString content;
    friend bool operator==(const AiChatMessage &, const AiChatMessage &) = default;
};

// The assistant's structured answer about the measurements. Every text is the service's: untrusted, shown
// as plain text only.
struct CopilotAnalysis {
    QString summary; // "" when the answer had none
    QString confidence = QStringLiteral("low"); // "low", "medium" or "high"
    QStringList likelyCauses;
    QStringList nextActions;
    QList<AiHostFix> hostFixes;

    // Tolerant per key: a summary that is not text is "", a confidence other than exactly "low", "medium"
    // or "high" is "low", a list that is not a list is empty and its non-text or blank entries are dropped.
    static CopilotAnalysis fromJson(const Json &json);
    friend bool operator==(const CopilotAnalysis &, const CopilotAnalysis &) = default;
};

} // namespace lagwarden
