#include "services/investigate/wifi_context.h"

#include <QRegularExpression>
#include <QStringList>

#include "core/json.h"

namespace lagwarden {

namespace {

bool isChannelOf24Ghz(int channel)
{
    return channel >= 1 && channel <= 14;
}

// The 5 GHz channel plan: 32 to 144 in steps of 4, then 149 to 177 in steps of 4.
bool isChannelOf5Ghz(int channel)
{
    return (channel >= 32 && channel <= 144 && channel % 4 == 0)
        || (channel >= 149 && channel <= 177 && channel % 4 == 1);
}

// The 6 GHz channel plan: 1 to 233 in steps of 4, and channel 2.
bool isChannelOf6Ghz(int channel)
{
    return channel == 2 || (channel >= 1 && channel <= 233 && channel % 4 == 1);
}

const QString band24 = QStringLiteral("2.4 GHz");
const QString band5 = QStringLiteral("5 GHz");
const QString band6 = QStringLiteral("6 GHz");

// A JSON value as text: strings as they are, numbers in their JSON form, a missing value as empty text.
QString textOf(const Json *value)
{
    if (!value || value->is_null())
        return {};
    if (value->is_string())
        return json::toQString(value->get<std::string>());
    return QString::fromUtf8(json::dump(*value));
}

// The first map on a depth-first walk that holds the current network's information.
const Json *findCurrentNetwork(const Json &value)
{
    static const std::string key = "spairport_current_network_information";
    if (value.is_object()) {
        if (const auto it = value.find(key); it != value.end()) {
            if (it->is_object())
                return &*it;
            if (it->is_array() && !it->empty() && it->front().is_object())
                return &it->front();
        }
        for (const Json &child : value)
            if (const Json *found = findCurrentNetwork(child))
                return found;
    } else if (value.is_array()) {
        for (const Json &child : value)
            if (const Json *found = findCurrentNetwork(child))
                return found;
    }
    return nullptr;
}

const Json *field(const Json &map, const char *key)
{
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

// A name the profiler prints for "none": empty, "N/A" or "disconnected".
std::optional<QString> nameOrNone(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("N/A") || trimmed == QLatin1String("disconnected"))
        return std::nullopt;
    return trimmed;
}

} // namespace

bool isWifiPhyMode(const QString &text)
{
    static const QStringList modes { QStringLiteral("802.11a"), QStringLiteral("802.11b"), QStringLiteral("802.11g"),
        QStringLiteral("802.11n"), QStringLiteral("802.11ac"), QStringLiteral("802.11ax"), QStringLiteral("802.11be") };
    return modes.contains(text);
}

std::optional<QString> wifiBandOfChannel(std::optional<int> channel, const std::optional<QString> &phyMode)
{
    if (!channel || *channel < 1)
        return std::nullopt;
    const int number = *channel;
    // 6 GHz needs 802.11ax or later; a known older mode rules it out.
    const bool could6Ghz = !phyMode || *phyMode == QLatin1String("802.11ax") || *phyMode == QLatin1String("802.11be");
    QStringList bands;
    if (isChannelOf24Ghz(number))
        bands.append(band24);
    if (isChannelOf5Ghz(number))
        bands.append(band5);
    if (could6Ghz && isChannelOf6Ghz(number))
        bands.append(band6);
    if (bands.size() == 1)
        return bands.front();
    if (!bands.isEmpty())
        return std::nullopt; // a number of several bands: not told
    if (number <= 14)
        return band24;
    if (number <= 165)
        return band5;
    return band6;
}

WifiObservation WifiContext::parseMacos(const QString &text)
{
    const std::optional<Json> decoded = json::parse(text.toUtf8());
    if (!decoded)
        return {};
    const Json *network = findCurrentNetwork(*decoded);
    if (!network)
        return {};

    WifiObservation observation;
    const QString channelText = textOf(field(*network, "spairport_network_channel"));
    static const QRegularExpression leadingNumber(QStringLiteral(R"(^\s*(\d+))"));
    if (const QRegularExpressionMatch match = leadingNumber.match(channelText); match.hasMatch()) {
        bool ok = false;
        const int channel = match.captured(1).toInt(&ok);
        if (ok && channel >= 1)
            observation.channel = channel;
    }
    if (channelText.contains(QLatin1String("6GHz")))
        observation.band = band6;
    else if (channelText.contains(QLatin1String("5GHz")))
        observation.band = band5;
    else if (channelText.contains(QLatin1String("2GHz")) || channelText.contains(QLatin1String("2.4GHz")))
        observation.band = band24;
    else
        observation.band = wifiBandOfChannel(observation.channel);

    observation.ssid = nameOrNone(textOf(field(*network, "_name")));
    observation.bssid = nameOrNone(textOf(field(*network, "spairport_network_bssid")));

    // "-58 dBm / -92 dBm": the signal comes first; the noise part is not read.
    static const QRegularExpression signalPattern(QStringLiteral(R"((-?\d+)\s*dBm)"));
    const QString signalNoise = textOf(field(*network, "spairport_signal_noise"));
    if (const QRegularExpressionMatch match = signalPattern.match(signalNoise); match.hasMatch()) {
        bool ok = false;
        const int rssi = match.captured(1).toInt(&ok);
        if (ok && rssi >= -120 && rssi <= -1)
            observation.rssiDbm = rssi;
    }

    const QString rateText = textOf(field(*network, "spairport_network_rate"));
    bool ok = false;
    const int rate = rateText.section(QLatin1Char('.'), 0, 0).toInt(&ok);
    if (ok)
        observation.txRateMbps = rate;
    return observation;
}

} // namespace lagwarden
