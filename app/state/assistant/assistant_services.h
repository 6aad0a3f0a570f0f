#pragma once

#include "services/support/telemetry_redactor.h"

namespace lagwarden {

class AppTelemetryService;
class DiagnosticChatService;

// The assistant's slice of the composed services.
struct AssistantServices {
    // The assistant's client: its analyses, chat turns and incident explanations; none: every request fails
    // as an unreachable service does.
    DiagnosticChatService *diagnosticChat = nullptr;
    // Set by the composer after the services; none: nothing is reported.
    AppTelemetryService *telemetry = nullptr;
    // Takes this machine's names, addresses and secrets out of the incident descriptions it sends.
    TelemetryRedactor evidenceRedactor;
};

} // namespace lagwarden
