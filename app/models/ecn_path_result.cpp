#include "models/ecn_path_result.h"

#include <array>

namespace lagwarden {

QString label(EcnCodepoint codepoint)
{
    switch (codepoint) {
    case EcnCodepoint::notEct:
        return QStringLiteral("Not-ECT");
    case EcnCodepoint::ect1:
        return QStringLiteral("ECT(1)");
    case EcnCodepoint::ect0:
        return QStringLiteral("ECT(0)");
    case EcnCodepoint::ce:
        return QStringLiteral("CE");
    }
    return {};
}

EcnCodepoint ecnCodepointOfTos(int tos)
{
    switch (tos & 0x03) {
    case 1:
        return EcnCodepoint::ect1;
    case 2:
        return EcnCodepoint::ect0;
    case 3:
        return EcnCodepoint::ce;
    default:
        return EcnCodepoint::notEct;
    }
}

std::optional<EcnCodepoint> EcnHopObservation::ecn() const
{
    if (tosValues.isEmpty())
        return std::nullopt;
    std::array<int, 4> counts {};
    for (const int tos : tosValues)
        ++counts[std::size_t(ecnCodepointOfTos(tos))];
    // Walking the values in order and replacing only on a strictly higher count keeps the first on a tie.
    std::optional<EcnCodepoint> best;
    for (const int tos : tosValues) {
        const EcnCodepoint codepoint = ecnCodepointOfTos(tos);
        if (!best || counts[std::size_t(codepoint)] > counts[std::size_t(*best)])
            best = codepoint;
    }
    return best;
}

std::optional<EcnHopObservation> EcnPathResult::hopAt(std::optional<int> ttl) const
{
    if (!ttl)
        return std::nullopt;
    for (const EcnHopObservation &hop : hops) {
        if (hop.ttl == *ttl)
            return hop;
    }
    return std::nullopt;
}

} // namespace lagwarden
