#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/enum_names.h"
#include "core/instant.h"
#include "core/json.h"
#include "models/investigate/target_substitution.h"

namespace lagwarden {

// The two-bit ECN field of an IP header, in the order of its bit values 0 to 3.
enum class EcnCodepoint { notEct, ect1, ect0, ce };

// "Not-ECT", "ECT(1)", "ECT(0)", "CE".
QString label(EcnCodepoint codepoint);
// The codepoint of a type-of-service byte's low two bits.
EcnCodepoint ecnCodepointOfTos(int tos);

enum class EcnPathVerdict { preserved, cleared, rewritten, inconclusive, unsupported };
// "preserved", "cleared", "rewritten", "inconclusive", "unsupported"
constexpr auto enumNames(EcnPathVerdict)
{
    return std::to_array<EnumName<EcnPathVerdict>>({
        { EcnPathVerdict::preserved, "preserved" },
        { EcnPathVerdict::cleared, "cleared" },
        { EcnPathVerdict::rewritten, "rewritten" },
        { EcnPathVerdict::inconclusive, "inconclusive" },
        { EcnPathVerdict::unsupported, "unsupported" },
    });
}

// What the answers at one TTL of an ECN path walk showed.
struct EcnHopObservation {
    int ttl = 0;
    std::optional<QString> address; // the first router that answered at this TTL
    // The quoted type-of-service byte of every router answer that quoted one, in the order the probes went.
    QList<int> tosValues;

    bool observed() const { return !tosValues.isEmpty(); }
    // The codepoint most of the quoted bytes carry; on a tie the one that came first. None without bytes.
    std::optional<EcnCodepoint> ecn() const;
    // The first quoted byte's DSCP; none without bytes.
    std::optional<int> dscp() const;
    Json toJson() const;

    friend bool operator==(const EcnHopObservation &, const EcnHopObservation &) = default;
};

// The outcome of one ECN path walk with one mark: whether the mark arrived intact, was cleared or was
// rewritten, and at which TTL. TTL fields are absent when the verdict does not place them.
struct EcnPathResult {
    EcnPathVerdict verdict = EcnPathVerdict::inconclusive;
    EcnCodepoint sent = EcnCodepoint::ect1;
    std::optional<QString> target;
    // The hop probe backend that walked the path; none when there was no probe.
    std::optional<QString> backend;
    QList<EcnHopObservation> hops; // ascending TTL
    std::optional<int> lastIntactTtl;
    std::optional<int> firstChangedTtl;
    std::optional<int> congestionMarkedTtl;
    bool reachedTarget = false; // an echo reply came back from the target
    std::optional<QString> error;
    std::optional<Instant> at; // when the walk finished; absent when nothing was probed
    // What the user typed, when `target` is another address; not written.
    std::optional<TargetSubstitution> substitution;

    // The first observation at that TTL; none for an absent TTL.
    std::optional<EcnHopObservation> hopAt(std::optional<int> ttl) const;
    // The TTL of the last observation that quoted a header.
    std::optional<int> observedThroughTtl() const;
    // `at` is not written.
    Json toJson() const;

    friend bool operator==(const EcnPathResult &, const EcnPathResult &) = default;
};

// The verdict of a walk's observations: where the sent mark (CE counts as intact) stopped arriving. A mark
// intact at every router that answered is "preserved" only when the target answered too, else
// "inconclusive". Pure.
EcnPathResult analyzeEcnPath(const QList<EcnHopObservation> &observations, std::optional<Instant> at,
    bool reachedTarget, EcnCodepoint sent, std::optional<QString> target, std::optional<QString> backend);

// The properties of the "ecn_path.checked" event (without the server's verdict).
Json ecnPathTelemetry(const EcnPathResult &l4s, const std::optional<EcnPathResult> &classic);
// The English evidence line for the assistant: empty, or one line.
QStringList ecnAiEvidenceLines(const std::optional<EcnPathResult> &l4s, const std::optional<EcnPathResult> &classic);

// What the reflection server saw of a real connection of this device.
enum class EcnServerVerdict { working, stripped, notRequested };
// "working", "stripped", "notRequested"
constexpr auto enumNames(EcnServerVerdict)
{
    return std::to_array<EnumName<EcnServerVerdict>>({
        { EcnServerVerdict::working, "working" },
        { EcnServerVerdict::stripped, "stripped" },
        { EcnServerVerdict::notRequested, "notRequested" },
    });
}

struct EcnServerResult {
    EcnServerVerdict verdict = EcnServerVerdict::notRequested;
    bool ceDelivered = false; // a CE mark arrived on the way down
    std::optional<QString> family; // "ipv4" or "ipv6"
    Instant at;

    // The server's answer; none unless "negotiated" and "ectSeen" are both Booleans.
    static std::optional<EcnServerResult> parse(const Json &answer, Instant at);

    friend bool operator==(const EcnServerResult &, const EcnServerResult &) = default;
};

// The English evidence line of the server check: empty, or one line.
QStringList ecnServerAiEvidenceLines(const std::optional<EcnServerResult> &result);

} // namespace lagwarden
