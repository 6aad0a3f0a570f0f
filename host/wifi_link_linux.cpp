#include "host/wifi_link.h"

#include <functional>
#include <memory>

#include <linux/nl80211.h>
#include <net/if.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <sys/socket.h>

#include <QDir>
#include <QFile>

namespace lagwarden {

namespace {

QByteArray readSysFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// The first network interface (by name) with a Wi-Fi radio behind it.
QString firstWifiInterface()
{
    const QDir net(QStringLiteral("/sys/class/net"));
    for (const QString &name : net.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (QFileInfo::exists(net.filePath(name + QStringLiteral("/phy80211"))))
            return name;
    return {};
}

// Up, and its radio switched on both in software and by the hardware switch.
bool isPoweredOn(const QString &interface)
{
    const QString base = QStringLiteral("/sys/class/net/") + interface;
    bool ok = false;
    const uint flags = readSysFile(base + QStringLiteral("/flags")).toUInt(&ok, 16);
    if (!ok || !(flags & IFF_UP))
        return false;
    const QDir phy(base + QStringLiteral("/phy80211"));
    for (const QString &rfkill : phy.entryList({ QStringLiteral("rfkill*") }, QDir::Dirs))
        if (readSysFile(phy.filePath(rfkill + QStringLiteral("/soft"))) == "1"
            || readSysFile(phy.filePath(rfkill + QStringLiteral("/hard"))) == "1")
            return false;
    return true;
}

using Attributes = nlattr * [NL80211_ATTR_MAX + 1];
using AttributeVisitor = std::function<void(nlattr **attributes)>;

struct SocketDeleter {
    void operator()(nl_sock *socket) const { nl_socket_free(socket); }
};
struct MessageDeleter {
    void operator()(nl_msg *message) const { nlmsg_free(message); }
};
struct CallbackDeleter {
    void operator()(nl_cb *callback) const { nl_cb_put(callback); }
};

// One request and its answers.
struct Exchange {
    AttributeVisitor visit;
    int status = 1; // 1 waiting, 0 done, below 0 the kernel's error

    static int valid(nl_msg *message, void *argument)
    {
        auto *exchange = static_cast<Exchange *>(argument);
        auto *header = static_cast<genlmsghdr *>(nlmsg_data(nlmsg_hdr(message)));
        Attributes attributes {};
        if (nla_parse(attributes, NL80211_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0), nullptr)
            == 0)
            exchange->visit(attributes);
        return NL_SKIP;
    }
    static int finish(nl_msg *, void *argument)
    {
        static_cast<Exchange *>(argument)->status = 0;
        return NL_SKIP;
    }
    static int error(sockaddr_nl *, nlmsgerr *error, void *argument)
    {
        static_cast<Exchange *>(argument)->status = error->error < 0 ? error->error : -1;
        return NL_STOP;
    }
};

// A generic-netlink conversation with the kernel's nl80211 family. Every request is answered at once.
class Nl80211 {
public:
    bool open()
    {
        _socket.reset(nl_socket_alloc());
        if (!_socket || genl_connect(_socket.get()) != 0)
            return false;
        // Only so that a wedged driver cannot hold the main thread for long.
        const timeval limit { 1, 0 };
        setsockopt(nl_socket_get_fd(_socket.get()), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        _family = genl_ctrl_resolve(_socket.get(), "nl80211");
        return _family >= 0;
    }

    // Sends `command` about the interface and hands the attributes of every answer to `visit`.
    bool request(uint8_t command, unsigned ifindex, bool dump, AttributeVisitor visit)
    {
        std::unique_ptr<nl_msg, MessageDeleter> message(nlmsg_alloc());
        std::unique_ptr<nl_cb, CallbackDeleter> callback(nl_cb_alloc(NL_CB_DEFAULT));
        if (!message || !callback
            || !genlmsg_put(message.get(), NL_AUTO_PORT, NL_AUTO_SEQ, _family, 0, dump ? NLM_F_DUMP : 0, command, 0)
            || nla_put_u32(message.get(), NL80211_ATTR_IFINDEX, ifindex) != 0)
            return false;
        Exchange exchange { std::move(visit) };
        nl_cb_set(callback.get(), NL_CB_VALID, NL_CB_CUSTOM, &Exchange::valid, &exchange);
        nl_cb_set(callback.get(), NL_CB_FINISH, NL_CB_CUSTOM, &Exchange::finish, &exchange);
        nl_cb_set(callback.get(), NL_CB_ACK, NL_CB_CUSTOM, &Exchange::finish, &exchange);
        nl_cb_err(callback.get(), NL_CB_CUSTOM, &Exchange::error, &exchange);
        if (nl_send_auto(_socket.get(), message.get()) < 0)
            return false;
        while (exchange.status > 0)
            if (nl_recvmsgs(_socket.get(), callback.get()) < 0)
                return false;
        return exchange.status == 0;
    }

private:
    std::unique_ptr<nl_sock, SocketDeleter> _socket;
    int _family = -1;
};

// Rate, and the generation its modulation belongs to, from a nested rate-information attribute.
void readRate(nlattr *rate, WifiLinkReading &reading)
{
    nlattr *info[NL80211_RATE_INFO_MAX + 1] = {};
    if (nla_parse_nested(info, NL80211_RATE_INFO_MAX, rate, nullptr) != 0)
        return;
    // In units of 100 kbit/s; the 32-bit form is there whenever the rate does not fit 16 bits.
    if (info[NL80211_RATE_INFO_BITRATE32])
        reading.txRateMbps = nla_get_u32(info[NL80211_RATE_INFO_BITRATE32]) / 10.0;
    else if (info[NL80211_RATE_INFO_BITRATE])
        reading.txRateMbps = nla_get_u16(info[NL80211_RATE_INFO_BITRATE]) / 10.0;
    if (info[NL80211_RATE_INFO_EHT_MCS])
        reading.rateKind = WifiLinkReading::RateKind::eht;
    else if (info[NL80211_RATE_INFO_HE_MCS])
        reading.rateKind = WifiLinkReading::RateKind::he;
    else if (info[NL80211_RATE_INFO_VHT_MCS])
        reading.rateKind = WifiLinkReading::RateKind::vht;
    else if (info[NL80211_RATE_INFO_MCS])
        reading.rateKind = WifiLinkReading::RateKind::ht;
}

} // namespace

WifiLinkReading readWifiLinkReading()
{
    WifiLinkReading reading;
    const QString interface = firstWifiInterface();
    if (interface.isEmpty())
        return reading;
    reading.hasInterface = true;
    reading.poweredOn = isPoweredOn(interface);
    const unsigned ifindex = if_nametoindex(interface.toLocal8Bit().constData());
    Nl80211 kernel;
    if (!reading.poweredOn || ifindex == 0 || !kernel.open())
        return reading;

    // The channel it is joined on, and whether the network's name is given out.
    kernel.request(NL80211_CMD_GET_INTERFACE, ifindex, false, [&](nlattr **attributes) {
        if (attributes[NL80211_ATTR_WIPHY_FREQ])
            reading.frequencyMhz = int(nla_get_u32(attributes[NL80211_ATTR_WIPHY_FREQ]));
        if (attributes[NL80211_ATTR_CHANNEL_WIDTH])
            reading.channelWidth = int(nla_get_u32(attributes[NL80211_ATTR_CHANNEL_WIDTH]));
        if (attributes[NL80211_ATTR_SSID] && nla_len(attributes[NL80211_ATTR_SSID]) > 0)
            reading.nameDisclosed = true;
    });
    // A joined interface has one station: the access point, under its hardware address.
    bool seenStation = false;
    kernel.request(NL80211_CMD_GET_STATION, ifindex, true, [&](nlattr **attributes) {
        nlattr *station[NL80211_STA_INFO_MAX + 1] = {};
        if (seenStation || !attributes[NL80211_ATTR_STA_INFO]
            || nla_parse_nested(station, NL80211_STA_INFO_MAX, attributes[NL80211_ATTR_STA_INFO], nullptr) != 0)
            return;
        seenStation = true;
        reading.accessPointDisclosed = attributes[NL80211_ATTR_MAC] != nullptr;
        if (station[NL80211_STA_INFO_SIGNAL])
            reading.signalDbm = int(int8_t(nla_get_u8(station[NL80211_STA_INFO_SIGNAL])));
        if (station[NL80211_STA_INFO_TX_BITRATE])
            readRate(station[NL80211_STA_INFO_TX_BITRATE], reading);
    });
    // The noise floor of the channel in use, where the driver measures it.
    kernel.request(NL80211_CMD_GET_SURVEY, ifindex, true, [&](nlattr **attributes) {
        nlattr *survey[NL80211_SURVEY_INFO_MAX + 1] = {};
        if (!attributes[NL80211_ATTR_SURVEY_INFO]
            || nla_parse_nested(survey, NL80211_SURVEY_INFO_MAX, attributes[NL80211_ATTR_SURVEY_INFO], nullptr) != 0)
            return;
        if (survey[NL80211_SURVEY_INFO_IN_USE] && survey[NL80211_SURVEY_INFO_NOISE])
            reading.noiseDbm = int(int8_t(nla_get_u8(survey[NL80211_SURVEY_INFO_NOISE])));
    });
    return reading;
}

} // namespace lagwarden
