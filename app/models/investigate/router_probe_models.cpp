#include "models/investigate/router_probe_models.h"

#include <algorithm>

#include "core/ipv4_address_class.h"
#include "core/number_format.h"
#include "models/investigate/upload_lag_reading.h"

namespace lagwarden {

namespace {

// A round is stalled this far above the point's own median.
constexpr double stallMarginMs = 80.0;
// The target must stall in this many rounds, and in this share of them.
constexpr int minimumStalls = 3;
constexpr double minimumStallShare = 0.03;
// A router must share this many of the target's stalled rounds, and this share of them.
constexpr int minimumShared = 3;
constexpr double minimumSharedShare = 0.5;

Json optionalText(const std::optional<QString> &text)
{
    return text ? json::string(*text) : Json();
}

Json optionalInt(const std::optional<int> &value)
{
    return value ? Json(*value) : Json();
}

Json optionalBool(const std::optional<bool> &value)
{
    return value ? Json(*value) : Json();
}

// The router's own internet address: what UPnP reported, else what NAT-PMP did.
std::optional<QString> routerInternetAddress(const RouterProbeResult &result)
{
    if (result.gateway && result.gateway->externalAddress)
        return result.gateway->externalAddress;
    return result.natPmpAddress;
}

} // namespace

Json SessionStallSummary::toJson() const
{
    Json json { { "locus", json::string(nameOf(locus)) }, { "rounds", rounds }, { "stalledRounds", stalledRounds } };
    if (worstMs)
        json["worstMs"] = *worstMs;
    return json;
}

std::optional<SessionStallSummary> SessionStallSummary::fromJson(const Json &json)
{
    if (!json.is_object())
        return std::nullopt;
    const auto name = json::readString(json, "locus");
    const auto locus = name ? parse<StallLocus>(*name) : std::nullopt;
    // Counts are whole numbers on disk: 30.0 is no count of rounds.
    const auto rounds = json::readInt(json, "rounds");
    const auto stalled = json::readInt(json, "stalledRounds");
    if (!locus || !rounds || !stalled)
        return std::nullopt;
    return SessionStallSummary { *locus, int(*rounds), int(*stalled), json::readInt(json, "worstMs") };
}

std::optional<double> StallPoint::medianMs() const
{
    std::vector<double> present;
    for (const auto &rtt : rttsMs) {
        if (rtt)
            present.push_back(*rtt);
    }
    if (present.empty())
        return std::nullopt;
    return medianOf(std::move(present));
}

std::set<int> StallPoint::stalledRounds() const
{
    std::set<int> stalled;
    const std::optional<double> median = medianMs();
    if (!median)
        return stalled;
    for (int round = 0; round < rttsMs.size(); ++round) {
        if (rttsMs[round] && *rttsMs[round] >= *median + stallMarginMs)
            stalled.insert(round);
    }
    return stalled;
}

std::optional<double> StallPoint::worstMs() const
{
    std::optional<double> worst;
    for (const auto &rtt : rttsMs) {
        if (rtt && (!worst || *rtt > *worst))
            worst = rtt;
    }
    return worst;
}

SessionStallSummary GatewayStallResult::summary() const
{
    std::optional<qint64> worst;
    if (blamedPoint) {
        if (const auto ms = blamedPoint->worstMs())
            worst = roundHalfAwayFromZero(*ms);
    }
    return SessionStallSummary { locus, rounds, stalledRounds, worst };
}

Json GatewayStallResult::toTelemetry() const
{
    const std::optional<qint64> worst = summary().worstMs;
    return Json { { "locus", json::string(nameOf(locus)) }, { "rounds", rounds }, { "stalledRounds", stalledRounds },
        { "points", points.size() }, { "worstMs", worst ? Json(*worst) : Json() } };
}

GatewayStallResult GatewayStallResult::unsupported()
{
    return GatewayStallResult { StallLocus::none, {}, 0, 0, std::nullopt, false };
}

GatewayStallResult classifyStall(const QList<StallPoint> &points)
{
    const auto targetIt
        = std::find_if(points.cbegin(), points.cend(), [](const StallPoint &point) { return point.isTarget; });
    const int rounds = targetIt == points.cend() ? 0 : int(targetIt->rttsMs.size());
    if (rounds == 0)
        return GatewayStallResult { StallLocus::none, points, rounds, 0, std::nullopt, true };
    const std::set<int> targetStalls = targetIt->stalledRounds();
    const int stalls = int(targetStalls.size());
    if (stalls < minimumStalls || double(stalls) / double(rounds) < minimumStallShare)
        return GatewayStallResult { StallLocus::none, points, rounds, stalls, std::nullopt, true };
    for (auto it = points.cbegin(); it != targetIt; ++it) {
        if (it->isTarget)
            continue;
        const std::set<int> own = it->stalledRounds();
        const auto shared = std::count_if(
            targetStalls.cbegin(), targetStalls.cend(), [&](int round) { return own.count(round) > 0; });
        if (shared < minimumShared || double(shared) / double(stalls) < minimumSharedShare)
            continue;
        StallLocus locus = StallLocus::provider;
        if (it->ttl == 1)
            locus = StallLocus::ownRouter;
        else if (Ipv4AddressClass::isCustomerAddress(it->address))
            locus = StallLocus::ispGateway;
        return GatewayStallResult { locus, points, rounds, stalls, *it, true };
    }
    return GatewayStallResult { StallLocus::beyond, points, rounds, stalls, *targetIt, true };
}

Json UpnpPortMapping::toJson() const
{
    return Json { { "protocol", json::string(protocol) }, { "externalPort", externalPort },
        { "internalPort", optionalInt(internalPort) }, { "description", optionalText(description) } };
}

std::optional<QString> UpnpGateway::displayName() const
{
    const std::optional<QString> name = model ? model : friendlyName;
    if (!name || name->isEmpty())
        return manufacturer;
    if (manufacturer && !manufacturer->isEmpty() && !name->toLower().contains(manufacturer->toLower()))
        return *manufacturer + QLatin1Char(' ') + *name;
    return name;
}

bool StunFinding::portPreserved() const
{
    if (mappedPorts.isEmpty())
        return false;
    return std::all_of(mappedPorts.cbegin(), mappedPorts.cend(), [this](int port) { return port == localPort; });
}

std::optional<bool> StunFinding::endpointIndependent() const
{
    if (mappedPorts.size() < 2)
        return std::nullopt;
    const int first = mappedPorts.first();
    return std::all_of(mappedPorts.cbegin(), mappedPorts.cend(), [first](int port) { return port == first; });
}

int RouterProbeResult::homeHopCount() const
{
    return int(std::count_if(
        hops.cbegin(), hops.cend(), [](const auto &hop) { return Ipv4AddressClass::isCustomerAddress(hop); }));
}

Json RouterProbeResult::toTelemetry() const
{
    Json insights = Json::array();
    for (const RouterInsightKind kind : routerInsights(*this))
        insights.push_back(json::string(nameOf(kind)));
    return Json { { "upnp", gateway.has_value() }, { "natPmp", natPmpAddress.has_value() },
        { "manufacturer", gateway ? optionalText(gateway->manufacturer) : Json() },
        { "model", gateway ? optionalText(gateway->model) : Json() },
        { "mappings", gateway ? Json(gateway->mappings.size()) : Json() }, { "homeHops", homeHopCount() },
        { "endpointIndependent", stun ? optionalBool(stun->endpointIndependent()) : Json() },
        { "portPreserved", stun ? Json(stun->portPreserved()) : Json() },
        { "idleMappingKept", stun ? optionalBool(stun->idleMappingKept) : Json() },
        { "dnsIntercepted", optionalBool(dnsIntercepted) }, { "insights", insights } };
}

Json RouterProbeResult::toJson() const
{
    Json gatewayJson;
    if (gateway) {
        Json mappings = Json::array();
        for (const UpnpPortMapping &mapping : gateway->mappings)
            mappings.push_back(mapping.toJson());
        gatewayJson = Json { { "displayName", optionalText(gateway->displayName()) },
            { "manufacturer", optionalText(gateway->manufacturer) }, { "model", optionalText(gateway->model) },
            { "friendlyName", optionalText(gateway->friendlyName) },
            { "externalAddress", optionalText(gateway->externalAddress) }, { "mappings", mappings } };
    }
    Json stunJson;
    if (stun) {
        Json ports = Json::array();
        for (const int port : stun->mappedPorts)
            ports.push_back(port);
        stunJson = Json { { "publicIp", json::string(stun->publicIp) }, { "localPort", stun->localPort },
            { "mappedPorts", ports }, { "idleSeconds", optionalInt(stun->idleSeconds) },
            { "idleMappingKept", optionalBool(stun->idleMappingKept) }, { "portPreserved", stun->portPreserved() },
            { "endpointIndependent", optionalBool(stun->endpointIndependent()) } };
    }
    Json hopsJson = Json::array();
    for (const auto &hop : hops)
        hopsJson.push_back(optionalText(hop));
    Json insights = Json::array();
    for (const RouterInsightKind kind : routerInsights(*this))
        insights.push_back(json::string(nameOf(kind)));
    return Json { { "gateway", gatewayJson }, { "natPmpAddress", optionalText(natPmpAddress) }, { "stun", stunJson },
        { "dnsIntercepted", optionalBool(dnsIntercepted) }, { "hops", hopsJson }, { "homeHops", homeHopCount() },
        { "error", optionalText(error) }, { "insights", insights } };
}

QList<RouterInsightKind> routerInsights(const RouterProbeResult &result)
{
    QList<RouterInsightKind> insights;
    const std::optional<QString> address = routerInternetAddress(result);
    if (address && Ipv4AddressClass::isCustomerAddress(address)) {
        insights.append(RouterInsightKind::doubleNat);
    } else {
        const bool carrierHop = std::any_of(result.hops.cbegin(), result.hops.cend(),
            [](const auto &hop) { return Ipv4AddressClass::isCarrierNat(hop); });
        const bool stunDiffers = address && result.stun && *address != result.stun->publicIp;
        if (Ipv4AddressClass::isCarrierNat(address) || carrierHop || stunDiffers)
            insights.append(RouterInsightKind::carrierNat);
        else if (address && result.homeHopCount() > 1)
            insights.append(RouterInsightKind::passthrough);
    }
    if (!result.gateway && !result.natPmpAddress)
        insights.append(RouterInsightKind::portMappingOff);
    if (result.stun && result.stun->endpointIndependent() == false)
        insights.append(RouterInsightKind::strictNat);
    if (result.stun && result.stun->idleMappingKept == false)
        insights.append(RouterInsightKind::shortUdpTimeout);
    if (result.dnsIntercepted == true)
        insights.append(RouterInsightKind::dnsIntercepted);
    const bool anyProblem = std::any_of(insights.cbegin(), insights.cend(),
        [](RouterInsightKind kind) { return kind != RouterInsightKind::passthrough; });
    if (!anyProblem && result.stun && result.stun->endpointIndependent() == true)
        insights.append(RouterInsightKind::healthy);
    return insights;
}

} // namespace lagwarden
