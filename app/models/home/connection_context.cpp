#include "models/home/connection_context.h"

#include <algorithm>
#include <limits>

#include "models/app/json_read_error.h"
#include "models/home/link_detail.h"

namespace lagwarden {

namespace {

Json optionalText(const std::optional<QString> &value)
{
    return value ? json::string(*value) : Json(nullptr);
}

template <typename Whole> Json optionalWhole(const std::optional<Whole> &value)
{
    return value ? Json(qint64(*value)) : Json(nullptr);
}

std::optional<int> smallWhole(const Json &json, const char *key)
{
    const auto value = field::whole(json, key);
    if (!value)
        return std::nullopt;
    return int(std::clamp<qint64>(*value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

template <typename T> void takePresent(std::optional<T> &target, const std::optional<T> &reading)
{
    if (reading)
        target = reading;
}

} // namespace

Json ConnectionContext::toJson() const
{
    return Json { { "city", optionalText(city) }, { "region", optionalText(region) },
        { "country", optionalText(country) }, { "isp", optionalText(isp) }, { "asn", optionalWhole(asn) },
        { "colo", optionalText(colo) }, { "networkFingerprint", optionalText(networkFingerprint) },
        { "interfaceType", optionalText(interfaceType) }, { "wifiTxRateMbps", optionalWhole(wifiTxRateMbps) },
        { "wifiSignalDbm", optionalWhole(wifiSignalDbm) }, { "wifiBand", optionalText(wifiBand) },
        { "wifiNoiseDbm", optionalWhole(wifiNoiseDbm) }, { "wifiPhyMode", optionalText(wifiPhyMode) },
        { "wifiChannelWidthMhz", optionalWhole(wifiChannelWidthMhz) } };
}

ConnectionContext ConnectionContext::fromJson(const Json &json)
{
    ConnectionContext context;
    context.city = field::text(json, "city");
    context.region = field::text(json, "region");
    context.country = field::text(json, "country");
    context.isp = field::text(json, "isp");
    context.asn = field::whole(json, "asn");
    context.colo = field::text(json, "colo");
    context.networkFingerprint = field::text(json, "networkFingerprint");
    context.interfaceType = field::text(json, "interfaceType");
    context.wifiTxRateMbps = smallWhole(json, "wifiTxRateMbps");
    context.wifiSignalDbm = smallWhole(json, "wifiSignalDbm");
    context.wifiBand = field::text(json, "wifiBand");
    context.wifiNoiseDbm = smallWhole(json, "wifiNoiseDbm");
    context.wifiPhyMode = field::text(json, "wifiPhyMode");
    context.wifiChannelWidthMhz = smallWhole(json, "wifiChannelWidthMhz");
    return context;
}

ConnectionContext ConnectionContext::withLink(const LinkDetail &link) const
{
    ConnectionContext copy = *this;
    takePresent(copy.interfaceType, link.interfaceType);
    takePresent(copy.wifiBand, link.band);
    takePresent(copy.wifiChannelWidthMhz, link.channelWidthMhz);
    takePresent(copy.wifiNoiseDbm, link.noiseDbm);
    takePresent(copy.wifiPhyMode, link.phyMode);
    takePresent(copy.wifiSignalDbm, link.signalDbm);
    takePresent(copy.wifiTxRateMbps, link.txRateMbps);
    return copy;
}

ConnectionContext ConnectionContext::withNetwork(
    std::optional<QString> fingerprint, std::optional<QString> interfaceType) const
{
    ConnectionContext copy = *this;
    copy.networkFingerprint = std::move(fingerprint);
    copy.interfaceType = std::move(interfaceType);
    return copy;
}

} // namespace lagwarden
