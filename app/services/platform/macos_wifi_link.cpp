#include "services/platform/macos_wifi_link.h"

#include <cmath>

#include <QCborValue>

namespace lagwarden {

namespace {

std::optional<int> integerIn(const QCborValue &value, qint64 lowest, qint64 highest)
{
    if (!value.isInteger())
        return std::nullopt;
    const qint64 number = value.toInteger();
    if (number < lowest || number > highest)
        return std::nullopt;
    return int(number);
}

std::optional<QString> text(const QCborValue &value)
{
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

} // namespace

std::optional<MacosWifiLink> MacosWifiLink::fromMap(const QCborMap &map)
{
    const QCborValue state = map.value(QStringLiteral("state"));
    if (!state.isString())
        return std::nullopt;
    const QString name = state.toString();
    if (name == QLatin1String("noInterface") || name == QLatin1String("off") || name == QLatin1String("notAssociated"))
        return MacosWifiLink {};
    if (name != QLatin1String("associated"))
        return std::nullopt;

    WifiObservation observation;
    observation.channel = integerIn(map.value(QStringLiteral("channel")), 1, std::numeric_limits<int>::max());
    if (const std::optional<QString> phyMode = text(map.value(QStringLiteral("phyMode")));
        phyMode && isWifiPhyMode(*phyMode))
        observation.phyMode = phyMode;
    const std::optional<QString> band = text(map.value(QStringLiteral("band")));
    if (band
        && (*band == QLatin1String("2.4 GHz") || *band == QLatin1String("5 GHz") || *band == QLatin1String("6 GHz")))
        observation.band = band;
    else
        observation.band = wifiBandOfChannel(observation.channel, observation.phyMode);
    const QCborValue rate = map.value(QStringLiteral("txRateMbps"));
    if (rate.isInteger() || rate.isDouble()) {
        const double mbps = rate.toDouble();
        if (mbps > 0 && mbps < 100000)
            observation.txRateMbps = int(std::lround(mbps));
    }
    observation.rssiDbm = integerIn(map.value(QStringLiteral("rssiDbm")), -120, -1);
    observation.noiseDbm = integerIn(map.value(QStringLiteral("noiseDbm")), -120, -1);
    if (const std::optional<int> width = integerIn(map.value(QStringLiteral("channelWidthMhz")), 20, 160);
        width && (*width == 20 || *width == 40 || *width == 80 || *width == 160))
        observation.channelWidthMhz = width;
    return MacosWifiLink { true, observation };
}

MacosWifiLinkChannel::MacosWifiLinkChannel(BinaryMessenger &messenger)
    : _channel(QString::fromLatin1(channelName), messenger)
{
}

QCoro::Task<std::optional<MacosWifiLink>> MacosWifiLinkChannel::read() const
{
    try {
        const QCborValue answer = co_await _channel.invokeMethod(QStringLiteral("read"));
        if (!answer.isMap())
            co_return std::nullopt;
        co_return MacosWifiLink::fromMap(answer.toMap());
    } catch (...) {
        // A channel failure, or an answer the codec cannot carry: no link data.
        co_return std::nullopt;
    }
}

} // namespace lagwarden
