#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "core/instant.h"

namespace lagwarden {

// The two-bit ECN field of an IP header, in the order of its bit values 0 to 3.
enum class EcnCodepoint { notEct, ect1, ect0, ce };

// "Not-ECT", "ECT(1)", "ECT(0)", "CE".
QString label(EcnCodepoint codepoint);
// The codepoint of a type-of-service byte's low two bits.
EcnCodepoint ecnCodepointOfTos(int tos);

enum class EcnPathVerdict { preserved, cleared, rewritten, inconclusive, unsupported };

// What the answers at one TTL of an ECN path walk showed.
struct EcnHopObservation {
    int ttl = 0;
    std::optional<QString> address; // the first router that answered at this TTL
    // The quoted type-of-service byte of every router answer that quoted one, in the order the probes went.
    QList<int> tosValues;

    bool observed() const { return !tosValues.isEmpty(); }
    // The codepoint most of the quoted bytes carry; on a tie the one that came first. None without bytes.
    std::optional<EcnCodepoint> ecn() const;

    friend bool operator==(const EcnHopObservation &, const EcnHopObservation &) = default;
};

// The outcome of one ECN path walk with one mark: whether the mark arrived intact, was cleared or was
// rewritten, and at which TTL. TTL fields are absent when the verdict does not place them.
struct EcnPathResult {
    EcnPathVerdict verdict = EcnPathVerdict::inconclusive;
    EcnCodepoint sent = EcnCodepoint::ect1;
    std::optional<QString> target;
    QList<EcnHopObservation> hops; // ascending TTL
    std::optional<int> lastIntactTtl;
    std::optional<int> firstChangedTtl;
    std::optional<int> congestionMarkedTtl;
    std::optional<Instant> at; // when the walk finished; absent when nothing was probed

    // The first observation at that TTL; none for an absent TTL.
    std::optional<EcnHopObservation> hopAt(std::optional<int> ttl) const;

    friend bool operator==(const EcnPathResult &, const EcnPathResult &) = default;
};

} // namespace lagwarden
