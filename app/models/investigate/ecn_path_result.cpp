#include "models/investigate/ecn_path_result.h"

#include <algorithm>
#include <array>

#include "core/ipv4_address_class.h"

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

namespace {

template <typename T> Json orNull(const std::optional<T> &value)
{
    return value ? Json(*value) : Json();
}

Json textOrNull(const std::optional<QString> &text)
{
    return text ? json::string(*text) : Json();
}

bool placesTheMark(EcnPathVerdict verdict)
{
    return verdict == EcnPathVerdict::preserved || verdict == EcnPathVerdict::cleared
        || verdict == EcnPathVerdict::rewritten;
}

// One walk for the evidence line; empty for a walk that placed nothing.
QString evidenceDescription(const std::optional<EcnPathResult> &result)
{
    if (!result || !placesTheMark(result->verdict))
        return {};
    const QString mark = result->sent == EcnCodepoint::ect1 ? QStringLiteral("ECT(1), the L4S mark,")
                                                            : QStringLiteral("ECT(0), the classic ECN mark,");
    const auto where = [&](std::optional<int> ttl) {
        QString text = QStringLiteral("hop ") + (ttl ? QString::number(*ttl) : QString());
        const auto hop = result->hopAt(ttl);
        if (hop && hop->address)
            text += QStringLiteral(" (") + Ipv4AddressClass::placeOf(hop->address) + QLatin1Char(')');
        return text;
    };
    if (result->verdict == EcnPathVerdict::preserved)
        return mark + QStringLiteral(" arrived as sent at every router that answered, through ")
            + where(result->lastIntactTtl);
    const auto changed = result->hopAt(result->firstChangedTtl);
    const auto codepoint = changed ? changed->ecn() : std::nullopt;
    const QString became = codepoint ? label(*codepoint) : QStringLiteral("changed");
    if (!result->lastIntactTtl)
        return mark + QStringLiteral(" already arrived as ") + became + QStringLiteral(" at ")
            + where(result->firstChangedTtl)
            + QStringLiteral(", the first router that answered, so this device or something before that router "
                             "removes it");
    return mark + QStringLiteral(" arrived as sent through ") + where(result->lastIntactTtl)
        + QStringLiteral(" and as ") + became + QStringLiteral(" at ") + where(result->firstChangedTtl)
        + QStringLiteral(" and after, so it is removed between those two");
}

} // namespace

std::optional<int> EcnHopObservation::dscp() const
{
    if (tosValues.isEmpty())
        return std::nullopt;
    return tosValues.first() >> 2;
}

Json EcnHopObservation::toJson() const
{
    const auto codepoint = ecn();
    return Json { { "ttl", ttl }, { "address", textOrNull(address) },
        { "ecn", codepoint ? json::string(label(*codepoint)) : Json() }, { "dscp", orNull(dscp()) },
        { "answers", tosValues.size() } };
}

std::optional<int> EcnPathResult::observedThroughTtl() const
{
    for (auto it = hops.crbegin(); it != hops.crend(); ++it) {
        if (it->observed())
            return it->ttl;
    }
    return std::nullopt;
}

Json EcnPathResult::toJson() const
{
    Json hopsJson = Json::array();
    for (const EcnHopObservation &hop : hops)
        hopsJson.push_back(hop.toJson());
    return Json { { "verdict", json::string(nameOf(verdict)) }, { "sent", json::string(label(sent)) },
        { "target", textOrNull(target) }, { "backend", textOrNull(backend) },
        { "lastIntactTtl", orNull(lastIntactTtl) }, { "firstChangedTtl", orNull(firstChangedTtl) },
        { "congestionMarkedTtl", orNull(congestionMarkedTtl) }, { "observedThroughTtl", orNull(observedThroughTtl()) },
        { "reachedTarget", reachedTarget }, { "error", textOrNull(error) }, { "hops", hopsJson } };
}

EcnPathResult analyzeEcnPath(const QList<EcnHopObservation> &observations, std::optional<Instant> at,
    bool reachedTarget, EcnCodepoint sent, std::optional<QString> target, std::optional<QString> backend)
{
    EcnPathResult result;
    result.sent = sent;
    result.target = std::move(target);
    result.backend = std::move(backend);
    result.hops = observations;
    std::stable_sort(result.hops.begin(), result.hops.end(),
        [](const EcnHopObservation &a, const EcnHopObservation &b) { return a.ttl < b.ttl; });
    result.reachedTarget = reachedTarget;
    result.at = at;
    QList<EcnHopObservation> observed;
    for (const EcnHopObservation &hop : result.hops) {
        if (hop.observed())
            observed.append(hop);
    }
    if (observed.isEmpty()) {
        result.verdict = EcnPathVerdict::inconclusive;
        return result;
    }
    for (const EcnHopObservation &hop : observed) {
        const EcnCodepoint codepoint = *hop.ecn();
        if (codepoint == sent || codepoint == EcnCodepoint::ce)
            result.lastIntactTtl = hop.ttl;
        if (codepoint == EcnCodepoint::ce && !result.congestionMarkedTtl)
            result.congestionMarkedTtl = hop.ttl;
    }
    const auto changed = std::find_if(observed.cbegin(), observed.cend(),
        [&](const EcnHopObservation &hop) { return !result.lastIntactTtl || hop.ttl > *result.lastIntactTtl; });
    if (changed == observed.cend()) {
        // Intact at every router that answered. Without the target's own answer the walk may have ended
        // short of the path's end, and the routers after the last one seen may clear the mark: no verdict.
        if (!reachedTarget) {
            result.verdict = EcnPathVerdict::inconclusive;
            result.lastIntactTtl.reset();
            return result;
        }
        result.verdict = EcnPathVerdict::preserved;
        return result;
    }
    result.verdict = *changed->ecn() == EcnCodepoint::notEct ? EcnPathVerdict::cleared : EcnPathVerdict::rewritten;
    result.firstChangedTtl = changed->ttl;
    return result;
}

Json ecnPathTelemetry(const EcnPathResult &l4s, const std::optional<EcnPathResult> &classic)
{
    const auto observed = std::count_if(
        l4s.hops.cbegin(), l4s.hops.cend(), [](const EcnHopObservation &hop) { return hop.observed(); });
    return Json { { "verdict", json::string(nameOf(l4s.verdict)) }, { "sent", json::string(label(l4s.sent)) },
        { "hops_observed", observed }, { "last_intact_ttl", orNull(l4s.lastIntactTtl) },
        { "first_changed_ttl", orNull(l4s.firstChangedTtl) }, { "backend", textOrNull(l4s.backend) },
        { "classic_verdict", classic ? json::string(nameOf(classic->verdict)) : Json() },
        { "classic_last_intact_ttl", classic ? orNull(classic->lastIntactTtl) : Json() } };
}

QStringList ecnAiEvidenceLines(const std::optional<EcnPathResult> &l4s, const std::optional<EcnPathResult> &classic)
{
    QStringList descriptions;
    for (const auto &result : { l4s, classic }) {
        const QString description = evidenceDescription(result);
        if (!description.isEmpty())
            descriptions << description;
    }
    if (descriptions.isEmpty())
        return {};
    return { QStringLiteral("ECN mark check, hop by hop with ICMP probes (it shows where a mark stops arriving, not "
                            "whether a low-latency queue exists): ")
        + descriptions.join(QStringLiteral("; ")) + QLatin1Char('.') };
}

std::optional<EcnServerResult> EcnServerResult::parse(const Json &answer, Instant at)
{
    const auto negotiated = json::readBool(answer, "negotiated");
    const auto ectSeen = json::readBool(answer, "ectSeen");
    if (!negotiated || !ectSeen)
        return std::nullopt;
    EcnServerResult result;
    result.verdict = !*negotiated ? EcnServerVerdict::notRequested
        : *ectSeen                ? EcnServerVerdict::working
                                  : EcnServerVerdict::stripped;
    const auto ce = json::readReal(answer, "ceDelivered");
    result.ceDelivered = ce && *ce > 0.0;
    const auto family = json::readString(answer, "family");
    if (family == QStringLiteral("ipv4") || family == QStringLiteral("ipv6"))
        result.family = family;
    result.at = at;
    return result;
}

QStringList ecnServerAiEvidenceLines(const std::optional<EcnServerResult> &result)
{
    if (!result)
        return {};
    QString over;
    if (result->family == QStringLiteral("ipv6"))
        over = QStringLiteral(" over ") + QStringLiteral("IPv6");
    else if (result->family == QStringLiteral("ipv4"))
        over = QStringLiteral(" over ") + QStringLiteral("IPv4");
    const QString ce = result->ceDelivered
        ? QStringLiteral(" A queue on the way down marked a packet as congested instead of dropping it.")
        : QString();
    switch (result->verdict) {
    case EcnServerVerdict::working:
        return { QStringLiteral("ECN") + over
            + QStringLiteral(": this device asked for ECN and its packets reached the check server still marked.")
            + ce };
    case EcnServerVerdict::stripped:
        return { QStringLiteral("ECN") + over
            + QStringLiteral(": this device asked for ECN and the server agreed, but its packets arrived with the mark "
                             "removed. Something between the device and the server clears it.")
            + ce };
    case EcnServerVerdict::notRequested:
        return { QStringLiteral("ECN") + over
            + QStringLiteral(": the connection was made without ECN. Usually the operating system does not ask for it; "
                             "the check cannot tell that from a request cleared on the path.") };
    }
    return {};
}

} // namespace lagwarden
