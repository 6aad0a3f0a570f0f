#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "core/enum_names.h"
#include "core/instant.h"
#include "core/json.h"

namespace lagwarden {

enum class DiagnosticConfidenceLevel { high, medium, low };
enum class DiagnosticCheckStatus { completed, unavailable, failed };

// Stored by name ("high", "completed", ...).
constexpr auto enumNames(DiagnosticConfidenceLevel)
{
    return std::to_array<EnumName<DiagnosticConfidenceLevel>>({
        { DiagnosticConfidenceLevel::high, "high" },
        { DiagnosticConfidenceLevel::medium, "medium" },
        { DiagnosticConfidenceLevel::low, "low" },
    });
}
constexpr auto enumNames(DiagnosticCheckStatus)
{
    return std::to_array<EnumName<DiagnosticCheckStatus>>({
        { DiagnosticCheckStatus::completed, "completed" },
        { DiagnosticCheckStatus::unavailable, "unavailable" },
        { DiagnosticCheckStatus::failed, "failed" },
    });
}

// The DNS test through one resolver profile.
struct DnsResolverResult {
    QString resolverName;
    QString resolverAddress; // empty for the system's resolver
    double resolutionMs = 0.0; // the middle sample; 0 when nothing resolved
    bool success = false; // at least one test name resolved

    Json toJson() const;
    friend bool operator==(const DnsResolverResult &, const DnsResolverResult &) = default;
};

// How complete the measurements of a run are: `sampleCount` of the seven possible ones succeeded.
struct DiagnosticConfidence {
    DiagnosticConfidenceLevel level = DiagnosticConfidenceLevel::low;
    int score = 0; // 0..100
    QString reason;
    int sampleCount = 0; // 0..7

    Json toJson() const;
    friend bool operator==(const DiagnosticConfidence &, const DiagnosticConfidence &) = default;
};

// One of the four checks: "dns", "traceroute", "mtu" or "route". Label and message are localized texts,
// stored as they were at the time of the run.
struct DiagnosticCheckResult {
    QString id;
    QString label;
    DiagnosticCheckStatus status = DiagnosticCheckStatus::failed;
    QString message;

    Json toJson() const;
    friend bool operator==(const DiagnosticCheckResult &, const DiagnosticCheckResult &) = default;
};

// One run of the network diagnostics. What could not be measured is absent; the checks say why. Kept
// inside the check-up's scan result.
struct NetworkDiagnostics {
    Instant timestamp; // when all checks had finished; written as local time
    std::optional<double> dnsResolutionMs; // the system resolver's, when it succeeded
    std::optional<int> hopCount;
    std::optional<int> mtuBytes;
    std::optional<QString> defaultGateway;
    std::optional<QString> activeInterface;
    QList<DnsResolverResult> dnsResolverResults; // one per resolver profile, in profile order
    // Always set by a run; absent only when a stored result had none.
    std::optional<DiagnosticConfidence> confidence;
    QList<DiagnosticCheckResult> checks; // dns, traceroute, mtu, route

    Json toJson() const;
    // No value for anything but an object and for an object without a parsable "timestamp" text. Missing
    // keys take their defaults; a key holding a value of the wrong kind (a number where a text belongs, an
    // object where a list belongs, a list entry that is not an object) throws JsonReadError, which makes
    // the enclosing record unreadable.
    static std::optional<NetworkDiagnostics> fromJson(const Json &json);

    friend bool operator==(const NetworkDiagnostics &, const NetworkDiagnostics &) = default;
};

} // namespace lagwarden
