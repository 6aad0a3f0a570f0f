#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/enum_names.h"
#include "models/watch/incident.h"

namespace lagwarden {

enum class RootCause { isp, wifi, dns, routerGateway, localCongestion, localDevice };
// The stored names ("routerGateway").
constexpr auto enumNames(RootCause)
{
    return std::to_array<EnumName<RootCause>>({
        { RootCause::isp, "isp" },
        { RootCause::wifi, "wifi" },
        { RootCause::dns, "dns" },
        { RootCause::routerGateway, "routerGateway" },
        { RootCause::localCongestion, "localCongestion" },
        { RootCause::localDevice, "localDevice" },
    });
}

// "Internet provider", "Wi-Fi", "DNS", "Router", "Something using your connection", "This computer".
QString label(RootCause cause);

enum class CauseConfidence { low, medium, high };
constexpr auto enumNames(CauseConfidence)
{
    return std::to_array<EnumName<CauseConfidence>>({
        { CauseConfidence::low, "low" },
        { CauseConfidence::medium, "medium" },
        { CauseConfidence::high, "high" },
    });
}

// How a summary words the confidence: "weakly suggests", "suggests", "points to".
QString verb(CauseConfidence confidence);

struct CauseHypothesis {
    RootCause cause = RootCause::isp;
    CauseConfidence confidence = CauseConfidence::low;
    QStringList evidenceFor; // English sentences
    QStringList evidenceAgainst; // the caveats

    friend bool operator==(const CauseHypothesis &, const CauseHypothesis &) = default;
};

struct RootCauseAnalysis {
    QList<CauseHypothesis> hypotheses; // best first; none means inconclusive
    QStringList limitations; // what the evidence cannot show

    // The best hypothesis, or none.
    std::optional<CauseHypothesis> primary() const;
    // One English sentence naming the primary cause and how strongly the evidence points to it.
    QString summary() const;

    friend bool operator==(const RootCauseAnalysis &, const RootCauseAnalysis &) = default;
};

// Explains one recorded incident from the system events near its start and the shape of the measurements
// taken during it against the network's baseline. Pure and stateless; the controller runs it when an
// incident closes and when it describes one.
class RootCauseAnalyzer {
public:
    // Never fails: missing evidence shows as limitations and caveats.
    RootCauseAnalysis analyze(const Incident &incident) const;
};

} // namespace lagwarden
