#include <memory>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "investigate/path_monitor/scripted_hop_probe.h"
#include "router_peers.h"
#include "services/investigate/router_probe.h"
#include "support/http_test_server.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::HttpRequest;
using test::HttpResponse;
using test::UdpPeer;

const QHostAddress loopback(QHostAddress::LocalHost);

QByteArray description(const QString &friendlyName = QStringLiteral("Home router"),
    const QString &controlUrl = QStringLiteral("/ctl/IPConn"))
{
    return QStringLiteral(
        R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device>)"
        R"(<friendlyName>%1</friendlyName><manufacturer>Acme</manufacturer><modelName>R1</modelName>)"
        R"(<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>)"
        R"(<controlURL>%2</controlURL></service></serviceList></device></root>)")
        .arg(friendlyName, controlUrl)
        .toUtf8();
}

QByteArray envelope(const QString &inner)
{
    return (QStringLiteral(
                R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)")
        + inner + QStringLiteral("</s:Body></s:Envelope>"))
        .toUtf8();
}

// A router of our own on loopback: SSDP, the description and control answers, NAT-PMP, two STUN
// servers and a resolver stand-in, each with a default a test may replace.
struct LoopbackRouter {
    std::shared_ptr<test::ScriptedHopProbe> hops = std::make_shared<test::ScriptedHopProbe>();
    test::HttpTestServer http;
    UdpPeer ssdp, natPmp, stunA, stunB, dns;
    int mappings = 2;
    QByteArray descriptionBody = description();

    LoopbackRouter()
    {
        hops->route = { QStringLiteral("127.0.0.1") };
        ssdp.setAnswer([this](const QNetworkDatagram &) {
            return QList<QByteArray> { test::ssdpAnswer(http.url(QStringLiteral("/rootDesc.xml")).toString()) };
        });
        http.route("GET", QStringLiteral("/rootDesc.xml"),
            [this](const HttpRequest &) { return HttpResponse::text(200, descriptionBody, "text/xml"); });
        http.route(
            "POST", QStringLiteral("/ctl/IPConn"), [this](const HttpRequest &request) { return control(request); });
        natPmp.setAnswer([](const QNetworkDatagram &) {
            return QList<QByteArray> { test::natPmpAnswer(QHostAddress(QStringLiteral("198.51.100.1"))) };
        });
        const auto stun = [](const QNetworkDatagram &datagram) {
            return QList<QByteArray> { test::stunSuccess(
                datagram.data(), datagram.senderAddress(), datagram.senderPort()) };
        };
        stunA.setAnswer(stun);
        stunB.setAnswer(stun);
    }

    HttpResponse control(const HttpRequest &request) const
    {
        const QByteArray action = request.header("SOAPAction");
        if (action.endsWith("#GetExternalIPAddress\"")) {
            return HttpResponse::text(200,
                envelope(
                    QStringLiteral("<u:GetExternalIPAddressResponse xmlns:u=\"x\"><NewExternalIPAddress>198.51.100.1"
                                   "</NewExternalIPAddress></u:GetExternalIPAddressResponse>")),
                "text/xml");
        }
        static const QRegularExpression indexPattern(
            QStringLiteral("<NewPortMappingIndex>(\\d+)</NewPortMappingIndex>"));
        const int index = indexPattern.match(QString::fromUtf8(request.body)).captured(1).toInt();
        if (index >= mappings) {
            return HttpResponse::text(500,
                envelope(
                    QStringLiteral("<s:Fault><faultstring>UPnPError</faultstring><detail><errorCode>713</errorCode>"
                                   "</detail></s:Fault>")),
                "text/xml");
        }
        return HttpResponse::text(200,
            envelope(QStringLiteral(
                "<u:GetGenericPortMappingEntryResponse xmlns:u=\"x\"><NewRemoteHost></NewRemoteHost>"
                "<NewExternalPort>%1</NewExternalPort><NewProtocol>UDP</NewProtocol>"
                "<NewInternalPort>%2</NewInternalPort><NewInternalClient>192.168.1.20</NewInternalClient>"
                "<NewEnabled>1</NewEnabled><NewPortMappingDescription>game %3</NewPortMappingDescription>"
                "</u:GetGenericPortMappingEntryResponse>")
                         .arg(3074 + index)
                         .arg(index == 1 ? QStringLiteral("x") : QString::number(3074 + index))
                         .arg(index)),
            "text/xml");
    }

    RouterProbeSettings settings() const
    {
        RouterProbeSettings settings;
        settings.stunServers
            = { { QStringLiteral("127.0.0.1"), stunA.port() }, { QStringLiteral("127.0.0.1"), stunB.port() } };
        settings.hopTarget = QStringLiteral("203.0.113.10");
        settings.ssdpAddress = loopback;
        settings.ssdpPort = ssdp.port();
        settings.natPmpPort = natPmp.port();
        settings.dnsProbeAddress = loopback;
        settings.dnsProbePort = dns.port();
        settings.idleWait = 200ms;
        settings.requestLimit = 1500ms;
        settings.natPmpWait = 400ms;
        settings.dnsWait = 400ms;
        return settings;
    }

    RouterProbeResult run(std::optional<RouterProbeSettings> custom = std::nullopt, bool withHops = true)
    {
        RouterProbe probe(withHops ? hops : nullptr, custom.value_or(settings()));
        RouterProbeResult result = test::waitFor(probe.run());
        test::drainBackgroundWork();
        return result;
    }
};

TEST(RouterProbeRun, LearnsEverythingFromAnAnsweringRouter)
{
    LoopbackRouter router;
    router.dns.setAnswer(
        [](const QNetworkDatagram &) { return QList<QByteArray> { QByteArray("\x12\x34\x81\x83", 4) }; });
    const RouterProbeResult result = router.run();

    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.hops, (QList<std::optional<QString>> { QStringLiteral("127.0.0.1") }));
    ASSERT_TRUE(result.gateway);
    EXPECT_EQ(result.gateway->displayName(), QStringLiteral("Acme R1"));
    EXPECT_EQ(result.gateway->friendlyName, QStringLiteral("Home router"));
    EXPECT_EQ(result.gateway->externalAddress, QStringLiteral("198.51.100.1"));
    // The second entry's internal port is no number; the third request gets a fault and ends the list.
    EXPECT_EQ(result.gateway->mappings,
        (QList<UpnpPortMapping> { { QStringLiteral("UDP"), 3074, 3074, QStringLiteral("game 0") },
            { QStringLiteral("UDP"), 3075, std::nullopt, QStringLiteral("game 1") } }));
    EXPECT_EQ(result.natPmpAddress, QStringLiteral("198.51.100.1"));
    ASSERT_TRUE(result.stun);
    EXPECT_EQ(result.stun->publicIp, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(result.stun->mappedPorts, (QList<int> { result.stun->localPort, result.stun->localPort }));
    EXPECT_TRUE(result.stun->portPreserved());
    EXPECT_EQ(result.stun->endpointIndependent(), true);
    EXPECT_EQ(result.stun->idleMappingKept, true);
    EXPECT_EQ(result.stun->idleSeconds, 0); // 200 ms rounds to 0 s
    // An error answer is an answer: something spoke for an address where no resolver lives.
    EXPECT_EQ(result.dnsIntercepted, true);
    EXPECT_EQ(router.stunA.received().size(), 2); // the first pass and the re-ask after the idle wait
    EXPECT_EQ(router.stunB.received().size(), 1);

    // The control requests as a router expects them.
    const auto &requests = router.http.requests();
    ASSERT_EQ(requests.size(), 5u);
    const HttpRequest &external = requests[1];
    EXPECT_EQ(external.header("SOAPAction"), "\"urn:schemas-upnp-org:service:WANIPConnection:1#GetExternalIPAddress\"");
    EXPECT_EQ(external.header("Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(external.body,
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:GetExternalIPAddress "
        "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\"></u:GetExternalIPAddress></s:Body></s:Envelope>");
    EXPECT_TRUE(requests[4].body.contains("<NewPortMappingIndex>2</NewPortMappingIndex>"));
    EXPECT_EQ(router.dns.received().size(), 1);
    EXPECT_EQ(router.dns.received().first().left(4), QByteArray("\x12\x34\x01\x00", 4));
}

TEST(RouterProbeRun, SilentNetworkGivesAbsentFindings)
{
    LoopbackRouter router;
    for (UdpPeer *peer : { &router.ssdp, &router.natPmp, &router.stunA, &router.stunB })
        peer->setAnswer({});
    const RouterProbeResult result = router.run();
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.gateway, std::nullopt);
    EXPECT_EQ(result.natPmpAddress, std::nullopt);
    EXPECT_EQ(result.stun, std::nullopt);
    EXPECT_EQ(result.dnsIntercepted, false);
    EXPECT_EQ(routerInsights(result), QList<RouterInsightKind> { RouterInsightKind::portMappingOff });
    EXPECT_TRUE(router.http.requests().empty());
}

TEST(RouterProbeRun, WithoutAHopProbeNatPmpIsNotAsked)
{
    LoopbackRouter router;
    const RouterProbeResult result = router.run(std::nullopt, false);
    EXPECT_TRUE(result.hops.isEmpty());
    EXPECT_EQ(result.homeHopCount(), 0);
    EXPECT_EQ(result.natPmpAddress, std::nullopt);
    EXPECT_TRUE(router.natPmp.received().isEmpty());
    // The router's own address on loopback is a home address, so UPnP still goes ahead.
    EXPECT_TRUE(result.gateway);
}

TEST(RouterProbeRun, HopsStopBeforeTheTarget)
{
    LoopbackRouter router;
    router.hops->route
        = { QStringLiteral("127.0.0.1"), std::nullopt, QStringLiteral("100.64.0.1"), QStringLiteral("198.51.100.9") };
    router.hops->targetAnswers = false;
    const RouterProbeResult result = router.run();
    EXPECT_EQ(result.hops,
        (QList<std::optional<QString>> {
            QStringLiteral("127.0.0.1"), std::nullopt, QStringLiteral("100.64.0.1"), QStringLiteral("198.51.100.9") }));
    EXPECT_EQ(router.hops->maxInFlight, 4);

    router.hops->route = {};
    router.hops->targetAnswers = true;
    EXPECT_TRUE(router.run().hops.isEmpty());
}

TEST(RouterProbeRun, HostileDescriptionsAreHandledSafely)
{
    struct Case {
        const char *name;
        std::function<void(LoopbackRouter &)> arrange;
        std::function<void(const LoopbackRouter &, const RouterProbeResult &)> check;
    };
    const Case cases[] = {
        { "a huge body is cut off and gives no gateway",
            [](LoopbackRouter &router) {
                router.http.route("GET", QStringLiteral("/rootDesc.xml"), [](const HttpRequest &) {
                    return HttpResponse::stream(4 << 20, test::fillerBody(4 << 20, 64 << 10));
                });
            },
            [](const LoopbackRouter &router, const RouterProbeResult &result) {
                EXPECT_EQ(result.gateway, std::nullopt);
                EXPECT_EQ(router.http.requests().size(), 1u);
            } },
        { "a description that never comes gives no gateway",
            [](LoopbackRouter &router) {
                router.http.route("GET", QStringLiteral("/rootDesc.xml"),
                    [](const HttpRequest &) { return HttpResponse::neverAnswer(); });
            },
            [](const LoopbackRouter &, const RouterProbeResult &result) { EXPECT_EQ(result.gateway, std::nullopt); } },
        { "a redirect is not followed",
            [](LoopbackRouter &router) {
                router.http.route("GET", QStringLiteral("/rootDesc.xml"), [&router](const HttpRequest &) {
                    HttpResponse response = HttpResponse::text(302, {});
                    response.headers.append(
                        { "Location", router.http.url(QStringLiteral("/elsewhere.xml")).toEncoded() });
                    return response;
                });
                router.http.route("GET", QStringLiteral("/elsewhere.xml"),
                    [](const HttpRequest &) { return HttpResponse::text(200, description(), "text/xml"); });
            },
            [](const LoopbackRouter &router, const RouterProbeResult &result) {
                EXPECT_EQ(result.gateway, std::nullopt);
                EXPECT_EQ(router.http.requests().size(), 1u);
            } },
        { "a location away from its sender is not fetched",
            [](LoopbackRouter &router) {
                router.ssdp.setAnswer([&router](const QNetworkDatagram &) {
                    QUrl elsewhere = router.http.url(QStringLiteral("/rootDesc.xml"));
                    elsewhere.setHost(QStringLiteral("127.0.0.2"));
                    return QList<QByteArray> { test::ssdpAnswer(QStringLiteral("ftp://127.0.0.1/x")),
                        test::ssdpAnswer(elsewhere.toString()) };
                });
            },
            [](const LoopbackRouter &router, const RouterProbeResult &result) {
                EXPECT_EQ(result.gateway, std::nullopt);
                EXPECT_TRUE(router.http.requests().empty());
            } },
        { "a control address of another origin is not asked",
            [](LoopbackRouter &router) {
                router.descriptionBody
                    = description(QStringLiteral("Home"), QStringLiteral("http://127.0.0.2:49152/ctl"));
            },
            [](const LoopbackRouter &router, const RouterProbeResult &result) {
                ASSERT_TRUE(result.gateway);
                EXPECT_EQ(result.gateway->model, QStringLiteral("R1"));
                EXPECT_EQ(result.gateway->externalAddress, std::nullopt);
                EXPECT_TRUE(result.gateway->mappings.isEmpty());
                EXPECT_EQ(router.http.requests().size(), 1u);
                // The names alone still mean a router that speaks UPnP.
                EXPECT_FALSE(routerInsights(result).contains(RouterInsightKind::portMappingOff));
            } },
        { "script and control characters in names reach nobody",
            [](LoopbackRouter &router) {
                router.descriptionBody
                    = description(QStringLiteral("&lt;script&gt;alert(1)&lt;/script&gt;&#9;\u202E\n%1")
                                      .arg(QString(300, QLatin1Char('A'))));
            },
            [](const LoopbackRouter &, const RouterProbeResult &result) {
                ASSERT_TRUE(result.gateway);
                ASSERT_TRUE(result.gateway->friendlyName);
                const QString name = *result.gateway->friendlyName;
                EXPECT_TRUE(name.startsWith(QStringLiteral("<script>alert(1)</script>AAA")));
                EXPECT_EQ(name.size(), RouterProbe::maxTextLength);
                for (const QChar c : name)
                    EXPECT_FALSE(c.category() == QChar::Other_Control || c.category() == QChar::Other_Format);
            } },
        { "a service type that would break the header is not used",
            [](LoopbackRouter &router) {
                router.descriptionBody = QByteArray(description())
                                             .replace("WANIPConnection:1</serviceType>",
                                                 "WANIPConnection:1\"&#13;&#10;X-Evil: 1</serviceType>");
            },
            [](const LoopbackRouter &router, const RouterProbeResult &result) {
                ASSERT_TRUE(result.gateway);
                EXPECT_EQ(result.gateway->externalAddress, std::nullopt);
                EXPECT_EQ(router.http.requests().size(), 1u);
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackRouter router;
        c.arrange(router);
        c.check(router, router.run());
    }
}

TEST(RouterProbeRun, MappingListStopsAtItsLimit)
{
    LoopbackRouter router;
    router.mappings = 100;
    RouterProbeSettings settings = router.settings();
    settings.maxMappings = 5;
    const RouterProbeResult result = router.run(settings);
    ASSERT_TRUE(result.gateway);
    EXPECT_EQ(result.gateway->mappings.size(), 5);
    EXPECT_EQ(router.http.requests().size(), 2u + 5u);
}

TEST(RouterProbeRun, MalformedDatagramsAreIgnored)
{
    LoopbackRouter router;
    // NAT-PMP: a short answer. STUN: answers to another transaction, a truncated one, then nothing.
    router.natPmp.setAnswer([](const QNetworkDatagram &) { return QList<QByteArray> { QByteArray(8, char(0)) }; });
    const auto wrongId = [](const QNetworkDatagram &datagram) {
        QByteArray other = datagram.data();
        other[19] = char(other[19] ^ 0x55);
        return QList<QByteArray> { test::stunSuccess(other, datagram.senderAddress(), datagram.senderPort()),
            QByteArray(12, char(1)) };
    };
    router.stunA.setAnswer(wrongId);
    router.stunB.setAnswer(wrongId);
    const RouterProbeResult result = router.run();
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.natPmpAddress, std::nullopt);
    EXPECT_EQ(result.stun, std::nullopt);
    EXPECT_TRUE(result.gateway);
}

TEST(RouterProbeRun, NatPmpCountsOnlyFromTheFirstHop)
{
    LoopbackRouter router;
    // The answer is right in form, but comes from another port than the one asked.
    router.natPmp.setAnswer([](const QNetworkDatagram &datagram) {
        QUdpSocket other;
        other.bind(QHostAddress::LocalHost, 0);
        other.writeDatagram(test::natPmpAnswer(QHostAddress(QStringLiteral("198.51.100.66"))), datagram.senderAddress(),
            datagram.senderPort());
        return QList<QByteArray> {};
    });
    EXPECT_EQ(router.run().natPmpAddress, std::nullopt);
}

TEST(RouterProbeRun, ShortUdpTimeoutShowsAsAChangedMapping)
{
    LoopbackRouter router;
    int asked = 0;
    router.stunA.setAnswer([&asked](const QNetworkDatagram &datagram) {
        // After the idle wait the mapping has moved to another port.
        const quint16 port = ++asked == 1 ? datagram.senderPort() : quint16(datagram.senderPort() + 1);
        return QList<QByteArray> { test::stunSuccess(datagram.data(), datagram.senderAddress(), port) };
    });
    router.stunB.setAnswer([](const QNetworkDatagram &datagram) {
        return QList<QByteArray> { test::stunSuccess(
            datagram.data(), datagram.senderAddress(), quint16(datagram.senderPort() + 7)) };
    });
    const RouterProbeResult result = router.run();
    ASSERT_TRUE(result.stun);
    EXPECT_EQ(result.stun->idleMappingKept, false);
    EXPECT_EQ(result.stun->endpointIndependent(), false);
    EXPECT_FALSE(result.stun->portPreserved());
    const QList<RouterInsightKind> insights = routerInsights(result);
    EXPECT_TRUE(insights.contains(RouterInsightKind::strictNat));
    EXPECT_TRUE(insights.contains(RouterInsightKind::shortUdpTimeout));
}

} // namespace
} // namespace lagwarden
