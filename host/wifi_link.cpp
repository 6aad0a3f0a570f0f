#include "host/wifi_link.h"

namespace lagwarden {

namespace {

// The channel number of a centre frequency in the 2.4, 5 and 6 GHz bands; 0 outside them.
int channelOfFrequency(int mhz)
{
    if (mhz < 2400 || mhz > 7125)
        return 0;
    if (mhz == 2484)
        return 14;
    if (mhz < 2484)
        return (mhz - 2407) / 5;
    if (mhz >= 4910 && mhz <= 4980)
        return (mhz - 4000) / 5;
    if (mhz < 5925)
        return (mhz - 5000) / 5;
    if (mhz == 5935)
        return 2;
    return (mhz - 5950) / 5; // 6 GHz
}

QString bandOfFrequency(int mhz)
{
    if (mhz >= 2400 && mhz < 2500)
        return QStringLiteral("2.4 GHz");
    if (mhz >= 4900 && mhz < 5925)
        return QStringLiteral("5 GHz");
    if (mhz >= 5925 && mhz <= 7125)
        return QStringLiteral("6 GHz");
    return QStringLiteral("unknown");
}

int widthMhz(std::optional<int> channelWidth)
{
    switch (channelWidth.value_or(-1)) {
    case 0: // 20 MHz without HT
    case 1:
        return 20;
    case 2:
        return 40;
    case 3:
        return 80;
    case 4: // 80+80: two 80 MHz segments, 160 MHz in all
    case 5:
        return 160;
    default:
        return 0;
    }
}

QString phyMode(const WifiLinkReading &reading, int mhz)
{
    switch (reading.rateKind) {
    case WifiLinkReading::RateKind::eht:
        return QStringLiteral("802.11be");
    case WifiLinkReading::RateKind::he:
        return QStringLiteral("802.11ax");
    case WifiLinkReading::RateKind::vht:
        return QStringLiteral("802.11ac");
    case WifiLinkReading::RateKind::ht:
        return QStringLiteral("802.11n");
    case WifiLinkReading::RateKind::legacy:
        break;
    }
    const QString band = bandOfFrequency(mhz);
    if (band == QLatin1String("2.4 GHz")) {
        // Only 802.11b sends at 1, 2, 5.5 and 11 Mbit/s; 802.11g starts at 6.
        const double rate = reading.txRateMbps.value_or(0.0);
        const bool bRate = rate == 1.0 || rate == 2.0 || rate == 5.5 || rate == 11.0;
        return bRate ? QStringLiteral("802.11b") : QStringLiteral("802.11g");
    }
    if (band == QLatin1String("unknown"))
        return QStringLiteral("unknown");
    return QStringLiteral("802.11a");
}

} // namespace

QCborMap wifiLinkReply(const WifiLinkReading &reading)
{
    QCborMap reply;
    reply.insert(QStringLiteral("locationServicesEnabled"), true);
    reply.insert(QStringLiteral("locationAuthorization"), QStringLiteral("authorized"));
    if (!reading.hasInterface) {
        reply.insert(QStringLiteral("state"), QStringLiteral("noInterface"));
        return reply;
    }
    if (!reading.poweredOn) {
        reply.insert(QStringLiteral("state"), QStringLiteral("off"));
        return reply;
    }
    if (!reading.frequencyMhz || !(reading.txRateMbps.value_or(0.0) > 0)) {
        reply.insert(QStringLiteral("state"), QStringLiteral("notAssociated"));
        return reply;
    }
    const int mhz = *reading.frequencyMhz;
    reply.insert(QStringLiteral("state"), QStringLiteral("associated"));
    if (reading.signalDbm)
        reply.insert(QStringLiteral("rssiDbm"), *reading.signalDbm);
    if (reading.noiseDbm)
        reply.insert(QStringLiteral("noiseDbm"), *reading.noiseDbm);
    reply.insert(QStringLiteral("txRateMbps"), *reading.txRateMbps);
    reply.insert(QStringLiteral("phyMode"), phyMode(reading, mhz));
    reply.insert(QStringLiteral("channel"), channelOfFrequency(mhz));
    reply.insert(QStringLiteral("band"), bandOfFrequency(mhz));
    reply.insert(QStringLiteral("channelWidthMhz"), widthMhz(reading.channelWidth));
    reply.insert(QStringLiteral("nameDisclosed"), reading.nameDisclosed);
    reply.insert(QStringLiteral("accessPointDisclosed"), reading.accessPointDisclosed);
    return reply;
}

QCborMap readWifiLink()
{
    return wifiLinkReply(readWifiLinkReading());
}

} // namespace lagwarden
