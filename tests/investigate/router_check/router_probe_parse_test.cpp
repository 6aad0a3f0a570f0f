#include <gtest/gtest.h>

#include "services/investigate/router_probe.h"

namespace lagwarden {
namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int value : values)
        out.append(char(value));
    return out;
}

// A binding success response: header, then the attributes as given.
QByteArray stunResponse(const QByteArray &attributes, int type = 0x0101)
{
    QByteArray out = bytes(
        { type >> 8, type & 0xff, int(attributes.size()) >> 8, int(attributes.size()) & 0xff, 0x21, 0x12, 0xA4, 0x42 });
    out.append(12, char(7));
    return out + attributes;
}

TEST(RouterProbeParse, SsdpLocation)
{
    struct Case {
        const char *text;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        { "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nLOCATION: http://192.168.1.1:5000/rootDesc.xml\r\n\r\n",
            QStringLiteral("http://192.168.1.1:5000/rootDesc.xml") },
        { "HTTP/1.1 200 OK\r\nlocation:   http://10.0.0.1/d.xml  \r\n", QStringLiteral("http://10.0.0.1/d.xml") },
        { "HTTP/1.1 200 OK\nLocation: ftp://10.0.0.1/d.xml\nLocation: http://10.0.0.1/second.xml\n",
            QStringLiteral("http://10.0.0.1/second.xml") },
        { "HTTP/1.1 200 OK\r\nX-Location: http://10.0.0.1/\r\n", std::nullopt },
        { "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RouterProbe::parseSsdpResponse(QString::fromUtf8(c.text)), c.expected);
    }
}

TEST(RouterProbeParse, DeviceDescriptionTakesTheFirstWanConnectionService)
{
    const QString description = QStringLiteral(R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
  <device>
    <deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
    <friendlyName> Home &amp; Office </friendlyName>
    <manufacturer>Acme</manufacturer>
    <modelName>R1</modelName>
    <serviceList><service>
      <serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>
      <controlURL>/ctl/L3F</controlURL>
    </service></serviceList>
    <deviceList><device>
      <manufacturer>Other</manufacturer>
      <serviceList>
        <service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
          <controlURL>/ctl/CmnIfCfg</controlURL></service>
        <service>
          <serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
          <controlURL>
            /ctl/IPConn
          </controlURL>
        </service>
        <service><serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1</serviceType>
          <controlURL>/ctl/PPP</controlURL></service>
      </serviceList>
    </device></deviceList>
  </device>
</root>)");
    const DeviceDescription expected { QStringLiteral("/ctl/IPConn"), QStringLiteral("Home & Office"),
        QStringLiteral("Acme"), QStringLiteral("R1"),
        QStringLiteral("urn:schemas-upnp-org:service:WANIPConnection:1") };
    EXPECT_EQ(RouterProbe::parseDeviceDescription(description), expected);
}

TEST(RouterProbeParse, DeviceDescriptionEdges)
{
    struct Case {
        const char *name;
        const char *text;
        DeviceDescription expected;
    };
    const Case cases[] = {
        { "prefixed names and a PPP service",
            "<r:root><r:device><r:modelName>X</r:modelName><r:serviceList><r:service>"
            "<r:controlURL>/ppp</r:controlURL><r:serviceType>urn:x:service:WANPPPConnection:1</r:serviceType>"
            "</r:service></r:serviceList></r:device></r:root>",
            { QStringLiteral("/ppp"), std::nullopt, std::nullopt, QStringLiteral("X"),
                QStringLiteral("urn:x:service:WANPPPConnection:1") } },
        { "no WAN connection service: names only",
            "<root><device><friendlyName>F</friendlyName><manufacturer>M</manufacturer><serviceList><service>"
            "<serviceType>urn:x:service:Layer3Forwarding:1</serviceType><controlURL>/l3f</controlURL>"
            "</service></serviceList></device></root>",
            { std::nullopt, QStringLiteral("F"), QStringLiteral("M"), std::nullopt, std::nullopt } },
        { "a service without a control address is passed over",
            "<root><service><serviceType>urn:x:service:WANIPConnection:1</serviceType></service>"
            "<service><serviceType>urn:x:service:WANIPConnection:2</serviceType><controlURL>/c2</controlURL></"
            "service></root>",
            { QStringLiteral("/c2"), std::nullopt, std::nullopt, std::nullopt,
                QStringLiteral("urn:x:service:WANIPConnection:2") } },
        { "a document that breaks off keeps what came before",
            "<root><device><manufacturer>M</manufacturer><modelName>R<</modelName></device></root>",
            { std::nullopt, std::nullopt, QStringLiteral("M"), std::nullopt, std::nullopt } },
        { "a comment hides nothing and names nothing",
            "<root><!-- <manufacturer>Fake</manufacturer> --><manufacturer>Real</manufacturer></root>",
            { std::nullopt, std::nullopt, QStringLiteral("Real"), std::nullopt, std::nullopt } },
        { "not XML at all", "<html>oops", {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RouterProbe::parseDeviceDescription(QString::fromUtf8(c.text)), c.expected);
    }
}

TEST(RouterProbeParse, NatPmpAddress)
{
    struct Case {
        const char *name;
        std::optional<QByteArray> answer;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        { "public address", bytes({ 0, 128, 0, 0, 0, 0, 1, 2, 198, 51, 100, 1 }), QStringLiteral("198.51.100.1") },
        { "version and epoch are not looked at", bytes({ 9, 128, 0, 0, 255, 255, 255, 255, 10, 0, 0, 2, 99 }),
            QStringLiteral("10.0.0.2") },
        { "non-zero result code", bytes({ 0, 128, 0, 3, 0, 0, 0, 0, 198, 51, 100, 1 }), std::nullopt },
        { "other operation", bytes({ 0, 129, 0, 0, 0, 0, 0, 0, 198, 51, 100, 1 }), std::nullopt },
        { "short answer", bytes({ 0, 128, 0, 0, 0, 0, 0, 0, 198, 51, 100 }), std::nullopt },
        { "nothing came", std::nullopt, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RouterProbe::parseNatPmpAddress(c.answer), c.expected);
    }
}

TEST(RouterProbeParse, StunRequestIsABindingRequestWithAFreshId)
{
    const QByteArray first = RouterProbe::stunRequest();
    const QByteArray second = RouterProbe::stunRequest();
    ASSERT_EQ(first.size(), 20);
    EXPECT_EQ(first.left(8), bytes({ 0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42 }));
    EXPECT_EQ(second.left(8), first.left(8));
    EXPECT_NE(second.mid(8), first.mid(8));
}

TEST(RouterProbeParse, StunAddress)
{
    // 198.51.100.7 port 40000, plain and XOR-ed with the cookie (0x2112 for the port).
    const QByteArray mapped = bytes({ 0, 1, 0, 8, 0, 1, 0x9C, 0x40, 198, 51, 100, 7 });
    const QByteArray xorMapped
        = bytes({ 0, 0x20, 0, 8, 0, 1, 0x9C ^ 0x21, 0x40 ^ 0x12, 198 ^ 0x21, 51 ^ 0x12, 100 ^ 0xA4, 7 ^ 0x42 });
    QByteArray oldXor = xorMapped;
    oldXor[0] = char(0x80);
    oldXor[1] = char(0x20);
    const QByteArray otherXor = bytes({ 0, 0x20, 0, 8, 0, 1, 0, 0, 0, 0, 0, 0 });
    const QByteArray software = bytes({ 0x80, 0x22, 0, 5, 'a', 'b', 'c', 'd', 'e', 0, 0, 0 });
    const QByteArray ipv6 = bytes({ 0, 1, 0, 20, 0, 2, 0, 80 }) + QByteArray(16, char(1));
    const StunAddress expected { QStringLiteral("198.51.100.7"), 40000 };
    struct Case {
        const char *name;
        QByteArray datagram;
        std::optional<StunAddress> expected;
    };
    const Case cases[] = {
        { "mapped address", stunResponse(mapped), expected },
        { "XOR-mapped address", stunResponse(xorMapped), expected },
        { "old XOR-mapped type", stunResponse(oldXor), expected },
        { "after a padded attribute", stunResponse(software + xorMapped), expected },
        { "IPv6 attribute skipped", stunResponse(ipv6 + mapped), expected },
        { "first kind wins: mapped before XOR", stunResponse(mapped + otherXor), expected },
        { "first kind wins: XOR before mapped", stunResponse(otherXor + mapped),
            StunAddress { QStringLiteral("33.18.164.66"), 0x2112 } },
        { "not a success response", stunResponse(mapped, 0x0111), std::nullopt },
        { "value runs past the end", stunResponse(mapped.left(10)), std::nullopt },
        { "no address attribute", stunResponse(software), std::nullopt },
        { "too short", bytes({ 1, 1, 0, 0 }), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RouterProbe::parseStunAddress(c.datagram), c.expected);
    }
}

TEST(RouterProbeParse, DeviceTextIsCleanedForTheScreen)
{
    EXPECT_EQ(RouterProbe::cleanDeviceText(std::nullopt), std::nullopt);
    EXPECT_EQ(RouterProbe::cleanDeviceText(QStringLiteral(" R\x1b[2J1\r\n ")), QStringLiteral("R[2J1"));
    // Bidirectional overrides could make the name read as something else.
    EXPECT_EQ(RouterProbe::cleanDeviceText(QString::fromUtf8("ab\u202Ecd\u2028")), QStringLiteral("abcd"));
    const std::optional<QString> long_ = RouterProbe::cleanDeviceText(QString(500, QLatin1Char('x')));
    ASSERT_TRUE(long_);
    EXPECT_EQ(long_->size(), RouterProbe::maxTextLength);
    // A surrogate pair is never cut in half.
    const QString emoji = QString(RouterProbe::maxTextLength - 1, QLatin1Char('x')) + QString::fromUtf8("\U0001F600");
    const std::optional<QString> cut = RouterProbe::cleanDeviceText(emoji);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), RouterProbe::maxTextLength - 1);
}

} // namespace
} // namespace lagwarden
