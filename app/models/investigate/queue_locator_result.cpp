#include "models/investigate/queue_locator_result.h"

#include <algorithm>

#include "core/ipv4_address_class.h"
#include "core/number_format.h"
#include "models/investigate/upload_lag_reading.h"

namespace lagwarden {

namespace {

std::optional<double> median(const QList<double> &values)
{
    if (values.isEmpty())
        return std::nullopt;
    return medianOf(std::vector<double>(values.cbegin(), values.cend()));
}

template <typename T> Json orNull(const std::optional<T> &value)
{
    return value ? Json(*value) : Json();
}

Json roundedOrNull(const std::optional<double> &ms)
{
    return ms ? Json(roundHalfAwayFromZero(*ms)) : Json();
}

bool placed(QueueLocus locus)
{
    return locus != QueueLocus::none && locus != QueueLocus::unknown;
}

// Replies that travelled as ordinary traffic: no byte, class selector 0 or the low-priority class.
bool cleanDscp(const std::optional<int> &dscp)
{
    return !dscp || (*dscp >= 0 && *dscp <= 7) || (*dscp >= 24 && *dscp <= 31);
}

} // namespace

std::optional<double> QueueHop::idleMs() const
{
    return median(idleRttsMs);
}

std::optional<double> QueueHop::loadedMs(QueueLoadDirection direction) const
{
    return median(direction == QueueLoadDirection::download ? downloadRttsMs : uploadRttsMs);
}

std::optional<double> QueueHop::riseMs(QueueLoadDirection direction) const
{
    const QList<double> &loaded = direction == QueueLoadDirection::download ? downloadRttsMs : uploadRttsMs;
    if (idleRttsMs.size() < 3 || loaded.size() < 3)
        return std::nullopt;
    return *loadedMs(direction) - *idleMs();
}

Json QueueHop::toJson() const
{
    return Json { { "ttl", ttl }, { "address", json::string(address) }, { "isTarget", isTarget },
        { "viaEcho", viaEcho }, { "replyDscp", orNull(replyDscp) }, { "idleMs", orNull(idleMs()) },
        { "downloadMs", orNull(loadedMs(QueueLoadDirection::download)) },
        { "uploadMs", orNull(loadedMs(QueueLoadDirection::upload)) },
        { "answers", Json::array({ idleRttsMs.size(), downloadRttsMs.size(), uploadRttsMs.size() }) } };
}

Json QueueFinding::toJson() const
{
    return Json { { "direction", json::string(nameOf(direction)) }, { "locus", json::string(nameOf(locus)) },
        { "endRiseMs", orNull(endRiseMs) }, { "lastFlatTtl", orNull(lastFlatTtl) },
        { "firstRiseTtl", orNull(firstRiseTtl) } };
}

std::optional<QueueHop> QueueLocatorResult::hopAt(std::optional<int> ttl) const
{
    if (!ttl)
        return std::nullopt;
    for (const QueueHop &hop : hops) {
        if (hop.ttl == *ttl)
            return hop;
    }
    return std::nullopt;
}

std::optional<QueueFinding> QueueLocatorResult::finding(QueueLoadDirection direction) const
{
    for (const QueueFinding &candidate : findings) {
        if (candidate.direction == direction)
            return candidate;
    }
    return std::nullopt;
}

std::optional<QueueFinding> QueueLocatorResult::worst() const
{
    std::optional<QueueFinding> pick;
    for (const QueueFinding &candidate : findings) {
        if (!pick) {
            pick = candidate;
            continue;
        }
        const bool candidatePlaced = placed(candidate.locus);
        const bool pickPlaced = placed(pick->locus);
        if (candidatePlaced != pickPlaced) {
            if (candidatePlaced)
                pick = candidate;
            continue;
        }
        if (candidate.endRiseMs.value_or(0.0) > pick->endRiseMs.value_or(0.0))
            pick = candidate;
    }
    return pick;
}

Json QueueLocatorResult::toJson() const
{
    Json findingsJson = Json::array();
    for (const QueueFinding &entry : findings)
        findingsJson.push_back(entry.toJson());
    Json hopsJson = Json::array();
    for (const QueueHop &hop : hops)
        hopsJson.push_back(hop.toJson());
    return Json { { "target", json::string(target) }, { "supported", supported },
        { "error", error ? json::string(*error) : Json() }, { "findings", findingsJson }, { "hops", hopsJson } };
}

QueueFinding analyzeQueue(const QList<QueueHop> &hops, QueueLoadDirection direction)
{
    QList<QueueHop> sorted = hops;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QueueHop &a, const QueueHop &b) { return a.ttl < b.ttl; });
    QList<QueueHop> measured;
    QList<QueueHop> clean;
    for (const QueueHop &hop : sorted) {
        if (!hop.riseMs(direction))
            continue;
        measured.append(hop);
        if (cleanDscp(hop.replyDscp))
            clean.append(hop);
    }
    if (measured.isEmpty())
        return QueueFinding { direction, QueueLocus::unknown, std::nullopt, std::nullopt, std::nullopt };
    // A reply that travelled in another class than ordinary traffic may have passed the queue by, so
    // such a hop never counts as flat; its rise, when it rose, is a rise all the same. Linux routers
    // answer with type-of-service 0xc0 (DSCP 48): on such a path too few replies are clean, and every
    // measured hop may count as flat.
    const QList<QueueHop> &flatCandidates = clean.size() >= 2 ? clean : measured;

    // The end of the path is the target; without its answers, the last hop measured.
    const auto endIt
        = std::find_if(measured.cbegin(), measured.cend(), [](const QueueHop &hop) { return hop.isTarget; });
    const bool endAnswered = endIt != measured.cend();
    const QueueHop &end = endAnswered ? *endIt : measured.back();
    const double endRise = *end.riseMs(direction);
    if (endRise < queueEndRiseFloorMs) {
        // Only the end's own times can show that no queue builds: behind a hop that stayed flat the path
        // may still rise where nothing answered.
        return QueueFinding { direction, endAnswered ? QueueLocus::none : QueueLocus::unknown, endRise, std::nullopt,
            std::nullopt };
    }

    const QueueHop *flat = nullptr;
    for (const QueueHop &hop : flatCandidates) {
        if (hop.ttl < end.ttl && !hopRisesWithQueue(hop.riseMs(direction), endRise) && (!flat || hop.ttl > flat->ttl))
            flat = &hop;
    }
    const int above = flat ? flat->ttl : 0;
    const QueueHop *rising = &end;
    for (const QueueHop &hop : measured) {
        if (hop.ttl > above && hop.ttl <= end.ttl && hopRisesWithQueue(hop.riseMs(direction), endRise)) {
            rising = &hop;
            break;
        }
    }
    if (!flat) {
        if (rising->ttl == 1 && (!rising->isTarget || Ipv4AddressClass::isCustomerAddress(rising->address)))
            return QueueFinding { direction, QueueLocus::local, endRise, std::nullopt, 1 };
        return QueueFinding { direction, QueueLocus::unknown, endRise, std::nullopt, rising->ttl };
    }
    const bool flatInside = Ipv4AddressClass::isCustomerAddress(flat->address);
    const bool riseInside = !rising->isTarget && Ipv4AddressClass::isCustomerAddress(rising->address);
    QueueLocus locus = QueueLocus::provider;
    if (flatInside)
        locus = riseInside ? QueueLocus::homeNetwork : QueueLocus::accessLink;
    return QueueFinding { direction, locus, endRise, flat->ttl, rising->ttl };
}

QStringList queueAiEvidenceLines(const std::optional<QueueLocatorResult> &result)
{
    if (!result || !result->supported || result->findings.isEmpty())
        return {};
    const auto hopPhrase = [&](std::optional<int> ttl) {
        const QString hop = QStringLiteral("hop ") + (ttl ? QString::number(*ttl) : QString());
        const std::optional<QueueHop> found = result->hopAt(ttl);
        if (!found)
            return hop;
        if (found->isTarget)
            return hop + QStringLiteral(" (the target)");
        return hop + QStringLiteral(" (") + Ipv4AddressClass::placeOf(found->address) + QStringLiteral(")");
    };
    QStringList sentences;
    for (const QueueFinding &entry : result->findings) {
        const QString w = entry.direction == QueueLoadDirection::download ? QStringLiteral("downloading")
                                                                          : QStringLiteral("uploading");
        const QString r = entry.endRiseMs
            ? QString::number(roundHalfAwayFromZero(*entry.endRiseMs)) + QStringLiteral(" ms")
            : QString();
        const QString flatAndRise = QStringLiteral("; ") + hopPhrase(entry.lastFlatTtl)
            + QStringLiteral(" stayed flat and ") + hopPhrase(entry.firstRiseTtl)
            + QStringLiteral(" rose, so the queue is ");
        const QString opening = QStringLiteral("while ") + w + QStringLiteral(", latency rose ") + r;
        switch (entry.locus) {
        case QueueLocus::none:
            sentences << QStringLiteral("while ") + w + QStringLiteral(", latency to the end of the path rose only ")
                    + r + QStringLiteral(", so no queue was found");
            break;
        case QueueLocus::local:
            sentences << opening
                    + QStringLiteral(
                        " and the rise is already there at hop 1, the home router, so the queue is between "
                        "this device and the router (Wi-Fi or the local network), not the internet link");
            break;
        case QueueLocus::homeNetwork:
            sentences << opening + flatAndRise
                    + QStringLiteral("inside the home network between the user's own devices");
            break;
        case QueueLocus::accessLink:
            sentences << opening + flatAndRise
                    + QStringLiteral("on the access link between the home router and the provider, the one router "
                                     "queue management (SQM) controls");
            break;
        case QueueLocus::provider:
            sentences << opening + flatAndRise
                    + QStringLiteral(
                        "inside the provider's network or beyond, past anything a home router setting reaches");
            break;
        case QueueLocus::unknown:
            sentences << opening + QStringLiteral(" but too few routers answered to place the queue");
            break;
        }
    }
    return { QStringLiteral("Queue locator (each router on the path timed idle, then under a download and under an "
                            "upload; only replies that travelled as ordinary traffic count as a hop staying flat): ")
        + sentences.join(QStringLiteral("; ")) + QStringLiteral(".") };
}

Json queueLocatorTelemetry(const QueueLocatorResult &result)
{
    const auto viaEcho
        = std::count_if(result.hops.cbegin(), result.hops.cend(), [](const QueueHop &hop) { return hop.viaEcho; });
    Json properties { { "supported", result.supported }, { "hops", result.hops.size() }, { "hops_via_echo", viaEcho } };
    for (const QueueFinding &entry : result.findings) {
        const std::string name = std::string(asciiNameOf(entry.direction));
        properties[name + "_locus"] = json::string(nameOf(entry.locus));
        properties[name + "_rise_ms"] = roundedOrNull(entry.endRiseMs);
        properties[name + "_first_rise_ttl"] = orNull(entry.firstRiseTtl);
    }
    return properties;
}

} // namespace lagwarden
