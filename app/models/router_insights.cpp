#include "models/router_insights.h"

#include <algorithm>

#include "services/desktop/native/icmp_packet.h"

namespace lagwarden {

namespace {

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
    return int(
        std::count_if(hops.cbegin(), hops.cend(), [](const auto &hop) { return IcmpPacket::isCustomerAddress(hop); }));
}

Json RouterProbeResult::toTelemetry() const
{
    Json insights = Json::array();
    for (const RouterInsightKind kind : routerInsights(*this))
        insights.push_back(json::string(routerInsightName(kind)));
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
        insights.push_back(json::string(routerInsightName(kind)));
    return Json { { "gateway", gatewayJson }, { "natPmpAddress", optionalText(natPmpAddress) }, { "stun", stunJson },
        { "dnsIntercepted", optionalBool(dnsIntercepted) }, { "hops", hopsJson }, { "homeHops", homeHopCount() },
        { "error", optionalText(error) }, { "insights", insights } };
}

QString routerInsightName(RouterInsightKind kind)
{
    switch (kind) {
    case RouterInsightKind::doubleNat:
        return QStringLiteral("doubleNat");
    case RouterInsightKind::passthrough:
        return QStringLiteral("passthrough");
    case RouterInsightKind::carrierNat:
        return QStringLiteral("carrierNat");
    case RouterInsightKind::portMappingOff:
        return QStringLiteral("portMappingOff");
    case RouterInsightKind::strictNat:
        return QStringLiteral("strictNat");
    case RouterInsightKind::shortUdpTimeout:
        return QStringLiteral("shortUdpTimeout");
    case RouterInsightKind::dnsIntercepted:
        return QStringLiteral("dnsIntercepted");
    case RouterInsightKind::healthy:
        return QStringLiteral("healthy");
    }
    return QStringLiteral("healthy");
}

QList<RouterInsightKind> routerInsights(const RouterProbeResult &result)
{
    QList<RouterInsightKind> insights;
    const std::optional<QString> address = routerInternetAddress(result);
    if (address && IcmpPacket::isCustomerAddress(address)) {
        insights.append(RouterInsightKind::doubleNat);
    } else {
        const bool carrierHop = std::any_of(
            result.hops.cbegin(), result.hops.cend(), [](const auto &hop) { return IcmpPacket::isCarrierNat(hop); });
        const bool stunDiffers = address && result.stun && *address != result.stun->publicIp;
        if (IcmpPacket::isCarrierNat(address) || carrierHop || stunDiffers)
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
