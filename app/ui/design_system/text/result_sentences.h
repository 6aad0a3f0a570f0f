#pragma once

#include <optional>

#include <QString>

namespace lagwarden {

class AppLocalizations;
struct ConnectionTestResult;

// The sentence under the gaming-readiness score that names what holds it down, from the score's three
// drawn part scores and its packet-loss part (whole numbers 0 to 100, higher is better): bufferbloat alone
// (with what the score would read without it), the weakest part, several parts, packet loss when the drawn
// parts are all sound but the loss part is not, or none. Without a bufferbloat part (no measured grade) it
// speaks of the two others alone.
QString readinessFooter(
    const AppLocalizations &strings, int latency, int jitter, std::optional<int> bufferbloat, int loss);

// The speed-test hero's sentence on bufferbloat, by the loaded phase where latency was worst and the
// verdict's slow flag. `loadedText` and `idleText` come formatted with their unit.
QString bloatSentence(const AppLocalizations &strings, const ConnectionTestResult &result, const QString &idleText,
    const QString &loadedText, bool slow);

} // namespace lagwarden
