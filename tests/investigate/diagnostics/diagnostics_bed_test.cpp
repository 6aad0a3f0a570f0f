#include <chrono>

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "services/investigate/latency_localization_service.h"
#include "services/investigate/network_diagnostics_service.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/network_platform_adapter.h"
#include "support/bed_controller_kit.h"
#include "support/catalog_stand_in.h"
#include "support/fake_clock.h"
#include "support/network_test_bed.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::LinkDirection;
using test::NetworkTestBed;

QString text(const Json &arguments, const char *key)
{
    return QString::fromStdString(arguments.at(key).get<std::string>());
}

// Inside a node: a localization with the real tools, the anchor and the measurement server on the target.
LAGWARDEN_BED_ROUTINE(localizeLatency)
{
    test::FakeClock clock;
    LatencyLocalizationSettings settings;
    settings.internetAnchor = text(arguments, "anchor");
    LatencyLocalizationService service(std::make_shared<const ProcessDesktopCommandRunner>(),
        NetworkPlatformAdapters::forTarget(), text(arguments, "server"), clock, settings);
    return test::waitFor(service.localize(), 60s).toJson();
}

// Inside a node: the network diagnostics with the real tools, aimed at the bed's target and resolvers.
LAGWARDEN_BED_ROUTINE(runDiagnostics)
{
    test::FakeClock clock;
    NetworkDiagnosticsSettings settings;
    settings.target = text(arguments, "target");
    settings.publicResolvers.clear();
    for (const Json &resolver : arguments.at("resolvers"))
        settings.publicResolvers.append({ QString::fromStdString(resolver.at(0).get<std::string>()),
            QString::fromStdString(resolver.at(1).get<std::string>()) });
    settings.dnsTestNames.clear();
    for (const Json &name : arguments.at("names"))
        settings.dnsTestNames.append(QString::fromStdString(name.get<std::string>()));
    NetworkDiagnosticsService service(std::make_shared<const ProcessDesktopCommandRunner>(),
        NetworkPlatformAdapters::forTarget(), test::catalogIn({ QStringLiteral("en"), {} }), clock, settings);
    return test::waitFor(service.runAll(), 120s).toJson();
}

// The first resolver /etc/resolv.conf names, which dig and nslookup ask when given no server; none when
// it lies on the loopback, where no bed can answer for it.
std::optional<QString> systemResolver()
{
    QFile file(QStringLiteral("/etc/resolv.conf"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    static const QRegularExpression line(
        QStringLiteral(R"(^\s*nameserver\s+(\d+\.\d+\.\d+\.\d+)\s*$)"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(file.readAll()));
    if (!match.hasMatch() || match.captured(1).startsWith(QLatin1String("127.")))
        return std::nullopt;
    return match.captured(1);
}

class DiagnosticsOnTheBed : public test::BedTest {
protected:
    // The client localizes against the target of a bed whose `queuedLink` holds a queue toward it.
    static Json localizeWithQueueOn(int queuedLink)
    {
        NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
        auto server = bed.startProcess(bed.target(), LAGWARDEN_MEASUREMENT_SERVER, { "--address", "0.0.0.0" });
        const int port = server->readLine().toInt();
        // A slow queue that holds up to 200 ms of traffic: a download fills it at once.
        bed.shapeLink(queuedLink, LinkDirection::towardClient, { "8mbit", 16000, 200 });
        const QString base = QStringLiteral("http://%1:%2").arg(bed.targetAddress()).arg(port);
        const Json result = bed.runInside(bed.client(), "localizeLatency",
            { { "anchor", bed.targetAddress().toStdString() }, { "server", base.toStdString() } });
        EXPECT_EQ(result.at("gatewayAddress"), bed.routerAddress(1).toStdString()) << result.dump();
        return result;
    }
};

TEST_F(DiagnosticsOnTheBed, AQueueBeyondTheGatewayIsUpstream)
{
    const Json result = localizeWithQueueOn(2);
    SCOPED_TRACE(result.dump());
    EXPECT_EQ(result.at("verdict"), "upstream");
    EXPECT_EQ(result.at("confidence"), "high");
    EXPECT_LT(result.at("gatewayLoadedMs").get<double>() - result.at("gatewayIdleMs").get<double>(), 15.0);
    EXPECT_GE(result.at("internetLoadedMs").get<double>() - result.at("internetIdleMs").get<double>(), 15.0);
}

TEST_F(DiagnosticsOnTheBed, AQueueBeforeTheGatewayIsTheLocalNetwork)
{
    const Json result = localizeWithQueueOn(0);
    SCOPED_TRACE(result.dump());
    EXPECT_EQ(result.at("verdict"), "localNetwork");
    EXPECT_EQ(result.at("confidence"), "high");
    EXPECT_GE(result.at("gatewayLoadedMs").get<double>() - result.at("gatewayIdleMs").get<double>(), 15.0);
}

// A resolver on the target (the system's, by a rule on the first router, and two public profiles on two of
// the target's addresses), a profile whose address has no DNS server, and a link of 1400 bytes between
// the two routers.
TEST_F(DiagnosticsOnTheBed, MeasuresTheBedsResolversHopsMtuAndRoute)
{
    if (!QFile::exists(QStringLiteral("/usr/sbin/dnsmasq")))
        GTEST_SKIP() << "dnsmasq is missing (scripts/setup installs it)";
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
    const QString target = bed.targetAddress();
    const QString second = QStringLiteral("203.0.113.11");
    bed.run(bed.target(), QStringLiteral("ip"), { "addr", "add", second + "/24", "dev", "west" });
    auto dns = bed.startProcess(bed.target(), QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"),
            QStringLiteral("exec /usr/sbin/dnsmasq -d -k -u root --no-resolv --no-hosts --bind-interfaces "
                           "--listen-address=%1 --listen-address=%2 --address=/example.com/203.0.113.80 "
                           "--address=/example.net/203.0.113.81 --pid-file= --log-facility=- 2>&1")
                .arg(target, second) });
    while (!dns->readLine().contains(QLatin1String("started"))) { }
    const std::optional<QString> system = systemResolver();
    if (system)
        bed.run(bed.router(1), QStringLiteral("nft"), { "-f", "-" },
            QStringLiteral(
                "table ip resolver {\n chain in {\n  type nat hook prerouting priority -100; policy accept;\n"
                "  iifname \"west\" ip daddr %1 udp dport 53 dnat to %2\n }\n}\n")
                .arg(*system, target)
                .toUtf8());
    bed.run(bed.router(1), QStringLiteral("ip"), { "link", "set", "dev", "east", "mtu", "1400" });
    bed.run(bed.router(2), QStringLiteral("ip"), { "link", "set", "dev", "west", "mtu", "1400" });

    const Json resolvers = Json::array(
        { Json::array({ "Cloudflare", target.toStdString() }), Json::array({ "Google", second.toStdString() }),
            Json::array({ "Quad9", bed.routerAddress(2).toStdString() }) });
    const Json result = bed.runInside(bed.client(), "runDiagnostics",
        { { "target", target.toStdString() }, { "resolvers", resolvers },
            { "names", Json::array({ "example.com", "www.example.com", "example.net" }) } });
    SCOPED_TRACE(result.dump());

    EXPECT_EQ(result.at("hopCount"), 3);
    EXPECT_EQ(result.at("mtuBytes"), 1400);
    EXPECT_EQ(result.at("defaultGateway"), bed.routerAddress(1).toStdString());
    EXPECT_EQ(result.at("activeInterface"), "east");
    const Json &profiles = result.at("dnsResolverResults");
    ASSERT_EQ(profiles.size(), 4u);
    EXPECT_EQ(profiles[0].at("success"), system.has_value());
    EXPECT_EQ(profiles[1].at("success"), true);
    EXPECT_GT(profiles[1].at("resolutionMs").get<double>(), 0.0);
    EXPECT_EQ(profiles[2].at("success"), true);
    EXPECT_EQ(profiles[3].at("success"), false);
    const int responded = system ? 3 : 2;
    EXPECT_EQ(result.at("confidence").at("sampleCount"), responded + 3);
    for (const Json &check : result.at("checks"))
        EXPECT_EQ(check.at("status"), "completed") << check.dump();
    EXPECT_EQ(result.at("checks").at(0).at("message"),
        QStringLiteral("%1 of 4 resolver profiles responded.").arg(responded).toStdString());
}

} // namespace
} // namespace lagwarden
