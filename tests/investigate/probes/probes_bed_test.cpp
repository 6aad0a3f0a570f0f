#include <chrono>
#include <iostream>

#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "services/investigate/upload_lag_check.h"
#include "services/probes/protocol_probe.h"
#include "services/probes/udp_ping_probe.h"
#include "support/bed_controller_kit.h"
#include "support/fake_clock.h"
#include "support/network_test_bed.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono;
using test::NetworkTestBed;

Json timed(const std::optional<double> &ms, const Stopwatch &stopwatch)
{
    return Json { { "ms", ms ? Json(*ms) : Json() }, { "elapsedMs", stopwatch.elapsedMilliseconds() } };
}

// Inside the client: the protocol probe's TCP connections and DNS questions, one after another, then
// UDP pings over one probe.
LAGWARDEN_BED_ROUTINE(socketProbes)
{
    Json result { { "tcp", Json::array() }, { "dns", Json::array() }, { "ping", Json::array() } };
    const SocketProtocolProbe probe(quint16(arguments.value("dnsPort", 53)));
    for (const Json &call : arguments.value("tcp", Json::array())) {
        const Stopwatch stopwatch;
        const auto ms = test::waitFor(probe.tcpConnect(QString::fromStdString(call.at("target").get<std::string>()),
            quint16(call.at("port").get<int>()), milliseconds(call.at("timeoutMs").get<int>())));
        result["tcp"].push_back(timed(ms, stopwatch));
    }
    for (const Json &call : arguments.value("dns", Json::array())) {
        const Stopwatch stopwatch;
        const auto ms = test::waitFor(probe.udpDns(QString::fromStdString(call.at("target").get<std::string>()),
            milliseconds(call.at("timeoutMs").get<int>())));
        result["dns"].push_back(timed(ms, stopwatch));
    }
    if (arguments.contains("ping")) {
        const Json &ping = arguments.at("ping");
        UdpPingProbe udp(QString::fromStdString(ping.at("resolver").get<std::string>()),
            quint16(ping.at("port").get<int>()), milliseconds(ping.at("timeoutMs").get<int>()));
        for (int i = 0; i < ping.at("count").get<int>(); ++i) {
            const Stopwatch stopwatch;
            result["ping"].push_back(timed(test::waitFor(udp.measure()), stopwatch));
        }
    }
    // A wait that timed out lets go of its last frames on the next turn of the loop; give it that turn
    // before the process ends.
    test::drainBackgroundWork();
    return result;
}

// Inside the client: the TCP hand-shake probe with a proxy set for the whole application, one on the
// client's own loopback that takes each connection and closes it at once (a proxy that refuses).
LAGWARDEN_BED_ROUTINE(tcpPastAProxy)
{
    QTcpServer proxy;
    if (!proxy.listen(QHostAddress::LocalHost))
        return Json { { "error", "no listener for the proxy" } };
    int proxied = 0;
    QObject::connect(&proxy, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *connection = proxy.nextPendingConnection()) {
            ++proxied;
            connection->abort();
            connection->deleteLater();
        }
    });
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), proxy.serverPort()));
    const SocketProtocolProbe probe;
    const Stopwatch stopwatch;
    const auto ms = test::waitFor(probe.tcpConnect(QString::fromStdString(arguments.at("target").get<std::string>()),
        quint16(arguments.at("port").get<int>()), milliseconds(arguments.at("timeoutMs").get<int>())));
    Json result = timed(ms, stopwatch);
    test::drainBackgroundWork();
    result["proxied"] = proxied;
    return result;
}

// Inside the client: one upload lag check against the measurement server and the resolver stand-in.
LAGWARDEN_BED_ROUTINE(uploadLag)
{
    test::FakeClock clock;
    ProbeEndpoints endpoints;
    endpoints.udpPingResolver = QString::fromStdString(arguments.at("resolver").get<std::string>());
    endpoints.dnsPort = quint16(arguments.at("port").get<int>());
    const UploadLagTimings timings { 6, milliseconds(arguments.at("spanMs").get<int>()),
        milliseconds(arguments.at("countFromMs").get<int>()), milliseconds(arguments.at("spacingMs").get<int>()) };
    Json result;
    {
        UploadLagCheck check(QString::fromStdString(arguments.at("baseUrl").get<std::string>()), endpoints, clock,
            timings, milliseconds(arguments.value("pingTimeoutMs", 2000)));
        const std::optional<UploadLagReading> reading = test::waitFor(check.run());
        if (reading) {
            result = Json { { "idleMs", reading->idleMs }, { "loadedMs", reading->loadedMs },
                { "lossFraction", reading->lossFraction } };
        }
    }
    test::drainBackgroundWork();
    return result;
}

class ProbesOnTheBed : public test::BedTest { };

TEST_F(ProbesOnTheBed, TimeConnectionsAndQuestionsThroughTheRouters)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
    auto echo = bed.startProcess(bed.target(), LAGWARDEN_UDP_ECHO, {});
    const int echoPort = echo->readLine().toInt();
    auto server = bed.startProcess(bed.target(), LAGWARDEN_MEASUREMENT_SERVER, { "--address", "0.0.0.0" });
    const int httpPort = server->readLine().toInt();
    const std::string target = bed.targetAddress().toStdString();
    const Json result = bed.runInside(bed.client(), "socketProbes",
        { { "dnsPort", echoPort },
            { "tcp",
                { { { "target", target }, { "port", httpPort }, { "timeoutMs", 2500 } },
                    // Nothing listens there: the target refuses.
                    { { "target", target }, { "port", echoPort }, { "timeoutMs", 2500 } } } },
            { "dns",
                { { { "target", target }, { "timeoutMs", 2500 } },
                    // A router, where nothing answers on that port.
                    { { "target", bed.routerAddress(1).toStdString() }, { "timeoutMs", 300 } } } },
            { "ping", { { "resolver", target }, { "port", echoPort }, { "timeoutMs", 2000 }, { "count", 3 } } } });

    ASSERT_EQ(result.at("tcp").size(), 2u);
    EXPECT_GT(result.at("tcp")[0].at("ms").get<double>(), 0.0);
    EXPECT_TRUE(result.at("tcp")[1].at("ms").is_null());
    EXPECT_LT(result.at("tcp")[1].at("elapsedMs").get<int>(), 2500);
    ASSERT_EQ(result.at("dns").size(), 2u);
    EXPECT_GT(result.at("dns")[0].at("ms").get<double>(), 0.0);
    EXPECT_TRUE(result.at("dns")[1].at("ms").is_null());
    ASSERT_EQ(result.at("ping").size(), 3u);
    for (const Json &ping : result.at("ping"))
        EXPECT_GT(ping.at("ms").get<double>(), 0.0) << ping.dump();
}

// A proxy the system or the application names is not the path being probed: the hand-shake goes to the
// target itself, so a proxy that refuses every connection neither fails the probe nor is timed instead.
TEST_F(ProbesOnTheBed, TheHandShakeGoesToTheTargetPastAProxy)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(1));
    auto server = bed.startProcess(bed.target(), LAGWARDEN_MEASUREMENT_SERVER, { "--address", "0.0.0.0" });
    const int httpPort = server->readLine().toInt();
    const Json result = bed.runInside(bed.client(), "tcpPastAProxy",
        { { "target", bed.targetAddress().toStdString() }, { "port", httpPort }, { "timeoutMs", 2500 } });
    ASSERT_FALSE(result.contains("error")) << result.dump();
    EXPECT_EQ(result.at("proxied").get<int>(), 0) << result.dump();
    ASSERT_TRUE(result.at("ms").is_number()) << result.dump();
    EXPECT_GT(result.at("ms").get<double>(), 0.0);
}

TEST_F(ProbesOnTheBed, GiveNoneAfterTheirTimeOutWhereNothingComesBack)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
    auto echo = bed.startProcess(bed.target(), LAGWARDEN_UDP_ECHO, {});
    const int echoPort = echo->readLine().toInt();
    // The second router forwards nothing and says nothing.
    bed.setHopBehaviour(2, test::HopBehaviour::blackHole);
    const std::string target = bed.targetAddress().toStdString();
    const Json result = bed.runInside(bed.client(), "socketProbes",
        { { "dnsPort", echoPort }, { "tcp", { { { "target", target }, { "port", 443 }, { "timeoutMs", 700 } } } },
            { "dns", { { { "target", target }, { "timeoutMs", 700 } } } },
            { "ping", { { "resolver", target }, { "port", echoPort }, { "timeoutMs", 700 }, { "count", 1 } } } });
    for (const char *probe : { "tcp", "dns", "ping" }) {
        SCOPED_TRACE(probe);
        ASSERT_EQ(result.at(probe).size(), 1u);
        const Json &call = result.at(probe)[0];
        EXPECT_TRUE(call.at("ms").is_null());
        EXPECT_GE(call.at("elapsedMs").get<int>(), 700);
        // Within its bound: it ends by its own time-out, not the routine's.
        EXPECT_LT(call.at("elapsedMs").get<int>(), 10'000);
    }
}

TEST_F(ProbesOnTheBed, TheUploadLagCheckSeesTheQueueAnUploadBuilds)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(1));
    auto echo = bed.startProcess(bed.target(), LAGWARDEN_UDP_ECHO, {});
    const int echoPort = echo->readLine().toInt();
    auto server = bed.startProcess(bed.target(), LAGWARDEN_MEASUREMENT_SERVER, { "--address", "0.0.0.0" });
    const int httpPort = server->readLine().toInt();
    // The router's link toward the target drains at 4 Mbit/s and lets a packet wait up to 200 ms: the
    // upload fills that queue, and the pings wait in it.
    bed.shapeLink(1, test::LinkDirection::towardTarget, { "4mbit", 3000, 200 });
    const Json arguments { { "baseUrl", QString("http://%1:%2").arg(bed.targetAddress()).arg(httpPort).toStdString() },
        { "resolver", bed.targetAddress().toStdString() }, { "port", echoPort }, { "spanMs", 3000 },
        { "countFromMs", 1000 }, { "spacingMs", 100 } };
    const Json reading = bed.runInside(bed.client(), "uploadLag", arguments);
    ASSERT_TRUE(reading.is_object()) << reading.dump();
    const double idle = reading.at("idleMs").get<double>();
    const double loaded = reading.at("loadedMs").get<double>();
    EXPECT_GT(idle, 0.0);
    EXPECT_LT(idle, 20.0) << reading.dump();
    // The queue holds up to 200 ms; at 4 Mbit/s a full one means about that much.
    EXPECT_GT(loaded, idle + 50.0) << reading.dump();
    EXPECT_GE(reading.at("lossFraction").get<double>(), 0.0);
    EXPECT_LE(reading.at("lossFraction").get<double>(), 1.0);
    std::cout << "upload lag on the bed: " << reading.dump() << "\n";
}

TEST_F(ProbesOnTheBed, TheUploadLagCheckGivesNoReadingWithoutAResolver)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(1));
    auto server = bed.startProcess(bed.target(), LAGWARDEN_MEASUREMENT_SERVER, { "--address", "0.0.0.0" });
    const int httpPort = server->readLine().toInt();
    const Json arguments { { "baseUrl", QString("http://%1:%2").arg(bed.targetAddress()).arg(httpPort).toStdString() },
        { "resolver", bed.targetAddress().toStdString() }, { "port", 53 }, { "spanMs", 1000 }, { "countFromMs", 500 },
        { "spacingMs", 50 }, { "pingTimeoutMs", 300 } };
    EXPECT_TRUE(bed.runInside(bed.client(), "uploadLag", arguments).is_null());
}

} // namespace
} // namespace lagwarden
