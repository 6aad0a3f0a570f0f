#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "core/enum_names.h"
#include "core/instant.h"
#include "core/json.h"

namespace lagwarden {

// How a run of the system's network-quality tool ended.
enum class NetworkQualityFailure {
    none, // a result was read
    failed, // the tool ran but gave no usable result
    unsupported, // the tool cannot be started (every machine but a Mac)
    timedOut, // the tool took longer than its limit
};
// "none", "failed", ...
constexpr auto enumNames(NetworkQualityFailure)
{
    return std::to_array<EnumName<NetworkQualityFailure>>({
        { NetworkQualityFailure::none, "none" },
        { NetworkQualityFailure::failed, "failed" },
        { NetworkQualityFailure::unsupported, "unsupported" },
        { NetworkQualityFailure::timedOut, "timedOut" },
    });
}
// "NetworkQualityFailure.none", ...
QString networkQualityFailureText(NetworkQualityFailure failure);

// One run of the network-quality tool: a second opinion beside our own connection test. A result that
// failed carries only `at` and `failure`.
struct NetworkQualityResult {
    Instant at; // when the run ended; written as local time
    NetworkQualityFailure failure = NetworkQualityFailure::failed;
    std::optional<double> responsivenessRpm; // round trips per minute under load
    std::optional<double> baseRttMs; // idle round trip
    std::optional<double> downloadMbps;
    std::optional<double> uploadMbps;
    std::optional<QString> interfaceType; // the one the tool counted most often
    std::optional<QString> l4s;
    std::optional<QString> ecn;
    std::optional<QString> osVersion; // at most 80 characters

    static NetworkQualityResult failedWith(Instant at, NetworkQualityFailure failure);

    // {"at", "failure", then each measured field only when present}
    Json toJson() const;

    friend bool operator==(const NetworkQualityResult &, const NetworkQualityResult &) = default;
};

// Reads what the tool prints with "-c" (one JSON object). Never fails: output that is no object, carries
// "error_code" or holds no responsiveness and no throughput gives a `failed` result at `at`.
NetworkQualityResult parseNetworkQuality(const QString &output, Instant at);

// The assistant's English evidence line for a result read without failure; empty otherwise. At most 360
// characters.
QStringList networkQualityAiEvidenceLines(const std::optional<NetworkQualityResult> &result);

} // namespace lagwarden
