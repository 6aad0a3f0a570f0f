#include <chrono>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "services/investigate/router_probe.h"
#include "services/probes/native/native_hop_probe.h"
#include "state/app_controller.h"
#include "state/investigate/path_tools_controller.h"
#include "support/bed_controller_kit.h"
#include "support/controller_kit.h"
#include "support/network_test_bed.h"
#include "support/recording_telemetry.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

// The router check against real servers of these protocols in the network test bed: the UPnP IGD and
// NAT-PMP daemon and a resolver on the home router (router 1), STUN servers on the target. Router 1
// translates what it forwards to an address of its own outside the documentation ranges, because the
// IGD daemon refuses to report a reserved address as the router's internet address.
namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::BedProcess;
using test::NetworkTestBed;

const QString routerInternetAddress = QStringLiteral("192.0.3.1");

RouterProbeSettings settingsFrom(const Json &arguments)
{
    RouterProbeSettings settings;
    settings.stunServers.clear();
    for (const Json &server : arguments.at("stun"))
        settings.stunServers.append(
            { QString::fromStdString(server.at(0).get<std::string>()), quint16(server.at(1).get<int>()) });
    settings.hopTarget = QString::fromStdString(arguments.at("hopTarget").get<std::string>());
    settings.idleWait = std::chrono::milliseconds(arguments.at("idleWaitMs").get<int>());
    settings.dnsTestName = QStringLiteral("example.com");
    return settings;
}

// Inside the client: one router check with the settings the test gives, its result as JSON.
LAGWARDEN_BED_ROUTINE(routerCheck)
{
    const RouterProbeSettings settings = settingsFrom(arguments);
    Json result;
    {
        RouterProbe probe(nativeHopProbeForPlatform(), settings);
        const RouterProbeResult outcome = test::waitFor(probe.run());
        result = outcome.toJson();
    }
    test::drainBackgroundWork();
    return result;
}

// Inside the client: the controller's router check over the program's composition, with the probe
// aimed at the bed and a short stall check. Gives each progress the controller showed while checking,
// whether a second request during the check was refused at once, both results and the telemetry.
LAGWARDEN_BED_ROUTINE(controllerRouterCheck)
{
    test::BedControllerKit bed;
    test::ControllerKit &kit = bed.kit;
    test::RecordingTelemetry &telemetry = bed.telemetry;
    kit.routerProbe = settingsFrom(arguments);
    kit.routerStallCheck.rounds = arguments.at("rounds").get<int>();
    kit.routerStallCheck.interval = 100ms;
    kit.routerStallCheck.target = kit.routerProbe.hopTarget;
    Json result { { "progress", Json::array() } };
    {
        test::FeatureControllers features;
        const std::unique_ptr<AppController> owner = test::composeControllers(kit.services(), features);
        PathToolsController &tools = *features.pathTools;
        test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) == 1; });
        QObject::connect(&tools, &PathToolsController::changed, [&] {
            Json &progress = result["progress"];
            if (tools.isCheckingRouter() && (progress.empty() || progress.back() != tools.routerCheckProgress()))
                progress.push_back(tools.routerCheckProgress());
        });
        QCoro::Task<void> check = tools.runRouterCheck();
        result["secondRefused"] = tools.runRouterCheck().isReady();
        test::waitFor(std::move(check), 120s);
        result["checkingAfter"] = tools.isCheckingRouter();
        result["router"] = tools.routerProbeResult() ? tools.routerProbeResult()->toJson() : Json();
        result["stall"] = tools.gatewayStallResult() ? tools.gatewayStallResult()->toTelemetry() : Json();
        result["events"] = telemetry.eventCount(QLatin1String("router_check.ran"));
        if (const auto *event = telemetry.lastEvent(QLatin1String("router_check.ran")))
            result["event"] = event->properties;
    }
    test::drainBackgroundWork();
    return result;
}

bool haveServers()
{
    for (const char *program : { "/usr/sbin/miniupnpd", "/usr/bin/turnserver", "/usr/sbin/dnsmasq" }) {
        if (!QFile::exists(QString::fromLatin1(program)))
            return false;
    }
    return true;
}

// Lines of a server's output until one contains `needle` (its start-up is done then).
void awaitLine(BedProcess &process, const QString &needle)
{
    for (;;) {
        if (process.readLine().contains(needle))
            return;
    }
}

// A program's standard error joined to its output, the program itself in place of the shell.
std::unique_ptr<BedProcess> startServer(NetworkTestBed &bed, int node, const QString &commandLine)
{
    return bed.startProcess(node, QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"), QStringLiteral("exec ") + commandLine + QStringLiteral(" 2>&1") });
}

class RouterBed : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto reason = NetworkTestBed::unavailableReason())
            GTEST_SKIP() << reason->toStdString();
        if (!haveServers())
            GTEST_SKIP() << "miniupnpd, turnserver or dnsmasq is missing (scripts/setup installs them)";
        ASSERT_TRUE(_folder.isValid());
        _bed = std::make_unique<NetworkTestBed>(test::NetworkTestBedLayout::chain(2));
    }

    QString file(const QString &name, const QByteArray &content) const
    {
        const QString path = _folder.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return path;
    }

    void nft(int node, const QByteArray &rules) const
    {
        _bed->run(node, QStringLiteral("/usr/sbin/nft"), { QStringLiteral("-f"), QStringLiteral("-") }, rules);
    }

    // Router 1 translates what leaves toward the target to its internet address; `random` draws a new
    // port for every flow (a strict NAT).
    void translateAtRouter(bool random) const
    {
        _bed->run(_bed->router(1), QStringLiteral("/sbin/ip"),
            { QStringLiteral("addr"), QStringLiteral("add"), routerInternetAddress + QStringLiteral("/32"),
                QStringLiteral("dev"), QStringLiteral("east") });
        _bed->run(_bed->router(2), QStringLiteral("/sbin/ip"),
            { QStringLiteral("route"), QStringLiteral("add"), routerInternetAddress + QStringLiteral("/32"),
                QStringLiteral("via"), _bed->nearAddress(1), QStringLiteral("dev"), QStringLiteral("west") });
        nft(_bed->router(1),
            QStringLiteral("table ip home {\n chain out {\n  type nat hook postrouting priority 100; policy accept;\n"
                           "  oifname \"east\" snat to %1%2\n }\n}\n")
                .arg(routerInternetAddress, random ? QStringLiteral(" random") : QString())
                .toUtf8());
    }

    std::unique_ptr<BedProcess> startIgd()
    {
        // The chains the daemon fills with its mappings.
        nft(_bed->router(1),
            "table inet filter {\n"
            " chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }\n"
            " chain miniupnpd { }\n"
            " chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }\n"
            " chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; "
            "}\n"
            " chain prerouting_miniupnpd { }\n"
            " chain postrouting_miniupnpd { }\n"
            "}\n");
        const QString leases = file(QStringLiteral("leases"),
            QStringLiteral("UDP:3074:%1:3074:0:game console\nTCP:8080:%1:8080:0:web\n")
                .arg(_bed->clientAddress())
                .toUtf8());
        const QString config = file(QStringLiteral("miniupnpd.conf"),
            QStringLiteral("ext_ifname=east\nlistening_ip=west\nhttp_port=5000\nenable_natpmp=yes\nenable_upnp=yes\n"
                           "secure_mode=no\nuuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\nfriendly_name=Bed router\n"
                           "manufacturer_name=Acme\nmodel_name=R1\next_ip=%1\nlease_file=%2\n"
                           "allow 1024-65535 192.0.2.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n")
                .arg(routerInternetAddress, leases)
                .toUtf8());
        // A pid file of its own: the daemon refuses to start while the default one names a running daemon,
        // as it does when another test's router runs at the same time.
        auto igd = startServer(*_bed, _bed->router(1),
            QStringLiteral("/usr/sbin/miniupnpd -d -f %1 -P %2")
                .arg(config, _folder.filePath(QStringLiteral("miniupnpd.pid"))));
        awaitLine(*igd, QStringLiteral("Listening for NAT-PMP"));
        return igd;
    }

    // A STUN server on the target's port 3478 and another on 3479.
    std::vector<std::unique_ptr<BedProcess>> startStun()
    {
        std::vector<std::unique_ptr<BedProcess>> servers;
        for (const int port : { 3478, 3479 }) {
            servers.push_back(startServer(*_bed, _bed->target(),
                QStringLiteral(
                    "/usr/bin/turnserver -n --stun-only --no-tls --no-dtls --no-tcp --no-cli --relay-threads 1 "
                    "--log-file stdout --simple-log --pidfile %1 -L %2 -p %3")
                    .arg(_folder.filePath(QStringLiteral("turnserver-%1.pid").arg(port)), _bed->targetAddress())
                    .arg(port)));
        }
        // The server says nothing once it listens: wait until both ports are bound.
        const QDeadlineTimer deadline(20s);
        for (;;) {
            const QString sockets = _bed->run(_bed->target(), QStringLiteral("ss"), { QStringLiteral("-lun") });
            if (sockets.contains(QStringLiteral(":3478 ")) && sockets.contains(QStringLiteral(":3479 ")))
                return servers;
            if (deadline.hasExpired())
                throw test::TestBedError("the STUN servers did not start: " + sockets.toStdString());
        }
    }

    // A resolver on router 1 and a rule that hands it every DNS query from the home network.
    std::unique_ptr<BedProcess> interceptDns()
    {
        auto dns = startServer(*_bed, _bed->router(1),
            QStringLiteral(
                "/usr/sbin/dnsmasq -d -k -u root --no-resolv --no-hosts --bind-interfaces --listen-address=%1 "
                "--address=/example.com/%1 --pid-file= --log-facility=-")
                .arg(_bed->routerAddress(1)));
        awaitLine(*dns, QStringLiteral("started"));
        nft(_bed->router(1),
            QStringLiteral(
                "table ip intercept {\n chain in {\n  type nat hook prerouting priority -100; policy accept;\n"
                "  iifname \"west\" udp dport 53 dnat to %1\n }\n}\n")
                .arg(_bed->routerAddress(1))
                .toUtf8());
        return dns;
    }

    Json runCheck(int idleWaitMs, const QString &routine = QStringLiteral("routerCheck"), Json extra = {}) const
    {
        const std::string target = _bed->targetAddress().toStdString();
        // Two servers, the first asked twice: a router that maps per destination shows another port
        // for the second only.
        const Json stun = Json::array(
            { Json::array({ target, 3478 }), Json::array({ target, 3479 }), Json::array({ target, 3478 }) });
        Json arguments { { "stun", stun }, { "hopTarget", target }, { "idleWaitMs", idleWaitMs } };
        if (extra.is_object())
            arguments.update(extra);
        return _bed->runInside(_bed->client(), routine, arguments);
    }

    QTemporaryDir _folder;
    std::unique_ptr<NetworkTestBed> _bed;
};

TEST_F(RouterBed, LearnsTheRouterFromRealServers)
{
    translateAtRouter(false);
    const auto igd = startIgd();
    const auto stun = startStun();
    const auto dns = interceptDns();
    const Json result = runCheck(1500);
    SCOPED_TRACE(json::dump(result, 2).toStdString());

    EXPECT_EQ(result.at("error"), Json());
    EXPECT_EQ(
        result.at("hops"), Json::array({ _bed->routerAddress(1).toStdString(), _bed->routerAddress(2).toStdString() }));
    const Json &gateway = result.at("gateway");
    ASSERT_TRUE(gateway.is_object());
    EXPECT_EQ(gateway.at("displayName"), "Acme R1");
    EXPECT_EQ(gateway.at("friendlyName"), "Bed router");
    EXPECT_EQ(gateway.at("externalAddress"), routerInternetAddress.toStdString());
    // In the daemon's index order, which lists the newest mapping first.
    EXPECT_EQ(gateway.at("mappings"),
        Json::parse(R"([{"protocol":"TCP","externalPort":8080,"internalPort":8080,"description":"web"},)"
                    R"({"protocol":"UDP","externalPort":3074,"internalPort":3074,"description":"game console"}])"));
    EXPECT_EQ(result.at("natPmpAddress"), routerInternetAddress.toStdString());

    const Json &finding = result.at("stun");
    ASSERT_TRUE(finding.is_object());
    EXPECT_EQ(finding.at("publicIp"), routerInternetAddress.toStdString());
    const int localPort = finding.at("localPort").get<int>();
    // The router keeps the socket's port toward every server, and still after the idle wait.
    EXPECT_EQ(finding.at("mappedPorts"), Json::array({ localPort, localPort, localPort }));
    EXPECT_EQ(finding.at("endpointIndependent"), true);
    EXPECT_EQ(finding.at("portPreserved"), true);
    EXPECT_EQ(finding.at("idleMappingKept"), true);
    EXPECT_EQ(finding.at("idleSeconds"), 2);

    EXPECT_EQ(result.at("dnsIntercepted"), true);
    EXPECT_EQ(result.at("insights"), Json::array({ "dnsIntercepted" }));
}

TEST_F(RouterBed, StrictRouterWithShortUdpTimeoutAndNoPortMapping)
{
    translateAtRouter(true);
    // Mappings of UDP flows that saw one answer are forgotten after a second.
    _bed->setSysctl(_bed->router(1), QStringLiteral("netfilter/nf_conntrack_udp_timeout"), QStringLiteral("1"));
    const auto stun = startStun();
    const Json result = runCheck(3000);
    SCOPED_TRACE(json::dump(result, 2).toStdString());

    EXPECT_EQ(result.at("error"), Json());
    EXPECT_EQ(result.at("gateway"), Json());
    EXPECT_EQ(result.at("natPmpAddress"), Json());
    EXPECT_EQ(result.at("dnsIntercepted"), false);
    const Json &finding = result.at("stun");
    ASSERT_TRUE(finding.is_object());
    EXPECT_EQ(finding.at("publicIp"), routerInternetAddress.toStdString());
    EXPECT_EQ(finding.at("endpointIndependent"), false);
    EXPECT_EQ(finding.at("idleMappingKept"), false);
    EXPECT_EQ(result.at("insights"), Json::array({ "portMappingOff", "strictNat", "shortUdpTimeout" }));
}

// The controller's check over the program's composition: the probe beside the stall rounds, progress
// in steps of one round, a second request refused while it runs, both halves kept and reported.
TEST_F(RouterBed, ControllerChecksTheRouterAndKeepsBothHalves)
{
    translateAtRouter(false);
    const auto igd = startIgd();
    const auto stun = startStun();
    const auto dns = interceptDns();
    const Json result = runCheck(1500, QStringLiteral("controllerRouterCheck"), Json { { "rounds", 6 } });
    SCOPED_TRACE(json::dump(result, 2).toStdString());

    EXPECT_EQ(result.at("progress"), Json::array({ 0.0, 1.0 / 6, 2.0 / 6, 3.0 / 6, 4.0 / 6, 5.0 / 6, 1.0 }));
    EXPECT_EQ(result.at("secondRefused"), true);
    EXPECT_EQ(result.at("checkingAfter"), false);

    const Json &router = result.at("router");
    ASSERT_TRUE(router.is_object());
    EXPECT_EQ(router.at("error"), Json());
    EXPECT_EQ(router.at("gateway").at("displayName"), "Acme R1");
    EXPECT_EQ(router.at("natPmpAddress"), routerInternetAddress.toStdString());
    EXPECT_EQ(router.at("dnsIntercepted"), true);
    EXPECT_EQ(router.at("insights"), Json::array({ "dnsIntercepted" }));

    // The two routers and the target, each answering every round.
    const Json &stall = result.at("stall");
    ASSERT_TRUE(stall.is_object());
    EXPECT_EQ(stall.at("rounds"), 6);
    EXPECT_EQ(stall.at("points"), 3);
    EXPECT_EQ(stall.at("locus"), "none");

    EXPECT_EQ(result.at("events"), 1);
    const Json &event = result.at("event");
    ASSERT_TRUE(event.is_object());
    EXPECT_EQ(event.at("upnp"), true);
    EXPECT_EQ(event.at("natPmp"), true);
    EXPECT_EQ(event.at("mappings"), 2);
    EXPECT_EQ(event.at("dnsIntercepted"), true);
    EXPECT_EQ(event.at("insights"), Json::array({ "dnsIntercepted" }));
    EXPECT_EQ(event.at("stall"), stall);
    EXPECT_EQ(std::prev(event.end()).key(), "stall");
}

} // namespace
} // namespace lagwarden
