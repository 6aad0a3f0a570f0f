#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "core/enum_names.h"
#include "core/instant.h"
#include "core/json.h"

namespace lagwarden {

// Where latency under load rose: at the home gateway already, or only beyond it.
enum class LocalizationVerdict { localNetwork, upstream, indeterminate };
enum class LocalizationConfidence { high, medium, low };

// Stored by name ("localNetwork", "high", ...).
constexpr auto enumNames(LocalizationVerdict)
{
    return std::to_array<EnumName<LocalizationVerdict>>({
        { LocalizationVerdict::localNetwork, "localNetwork" },
        { LocalizationVerdict::upstream, "upstream" },
        { LocalizationVerdict::indeterminate, "indeterminate" },
    });
}
constexpr auto enumNames(LocalizationConfidence)
{
    return std::to_array<EnumName<LocalizationConfidence>>({
        { LocalizationConfidence::high, "high" },
        { LocalizationConfidence::medium, "medium" },
        { LocalizationConfidence::low, "low" },
    });
}

// The outcome of one latency localization, attached to the connection test result it followed and stored
// inside it. Medians are round trips in milliseconds; absent when the target did not answer.
struct LatencyLocalizationResult {
    Instant timestamp; // when the localization began; written as local time
    LocalizationVerdict verdict = LocalizationVerdict::indeterminate;
    LocalizationConfidence confidence = LocalizationConfidence::low;
    std::optional<QString> gatewayAddress;
    std::optional<double> gatewayIdleMs;
    std::optional<double> gatewayLoadedMs;
    std::optional<double> internetIdleMs;
    std::optional<double> internetLoadedMs;
    QStringList evidence; // English sentences, in the order they were found

    Json toJson() const;
    // No value for anything but an object and for an object without a parsable "timestamp" text; an
    // unknown verdict reads as indeterminate, an unknown confidence as low. Throws JsonReadError when a
    // key holds a value of the wrong kind, which makes the enclosing record unreadable.
    static std::optional<LatencyLocalizationResult> fromJson(const Json &json);

    friend bool operator==(const LatencyLocalizationResult &, const LatencyLocalizationResult &) = default;
};

} // namespace lagwarden
