// gateway-stall --target ADDR [--rounds N] [--interval-ms N]
//
// Runs the gateway stall check once with the platform's hop probe (the raw socket when the process may
// open one, else the ping socket) towards ADDR, an IPv4 address, for N rounds (default 60, the router
// check's) spaced N ms start to start (default 500), and prints the result as one JSON object on
// standard output: "locus", "rounds", "stalledRounds", "blamedPoint" ({"address", "ttl"}, or null) and
// per probed point ("points", the routers in TTL order, then the target) its address, TTL, median and
// worst round trip in milliseconds, stalled rounds and answered rounds; then "supported" and "backend".

#include <iostream>

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include "core/async.h"
#include "core/ipv4_address_class.h"
#include "core/json.h"
#include "services/investigate/gateway_stall_check.h"
#include "services/probes/native/native_hop_probe.h"

namespace lagwarden {
namespace {

Json orNull(const std::optional<double> &value)
{
    return value ? Json(*value) : Json();
}

Json pointJson(const StallPoint &point)
{
    const auto answered = std::count_if(
        point.rttsMs.cbegin(), point.rttsMs.cend(), [](const std::optional<double> &rtt) { return rtt.has_value(); });
    return Json { { "address", json::string(point.address) }, { "ttl", point.ttl }, { "isTarget", point.isTarget },
        { "medianMs", orNull(point.medianMs()) }, { "worstMs", orNull(point.worstMs()) },
        { "stalledRounds", point.stalledRounds().size() }, { "answeredRounds", answered } };
}

QCoro::Task<void> check(GatewayStallSettings settings, int *exitCode)
{
    const std::shared_ptr<TosHopProbe> probe = nativeHopProbeForPlatform();
    GatewayStallCheck stallCheck(probe, settings);
    const GatewayStallResult result = co_await stallCheck.run();
    Json points = Json::array();
    for (const StallPoint &point : result.points)
        points.push_back(pointJson(point));
    const Json blamed = result.blamedPoint
        ? Json { { "address", json::string(result.blamedPoint->address) }, { "ttl", result.blamedPoint->ttl } }
        : Json();
    const Json out { { "locus", json::string(nameOf(result.locus)) }, { "rounds", result.rounds },
        { "stalledRounds", result.stalledRounds }, { "blamedPoint", blamed }, { "points", points },
        { "supported", result.supported }, { "backend", json::string(probe->backendName()) } };
    std::cout << json::dump(out).toStdString() << std::endl;
    *exitCode = result.supported ? 0 : 1;
    QCoreApplication::quit();
}

int usage()
{
    std::cerr << "usage: gateway-stall --target ADDR [--rounds N] [--interval-ms N]" << std::endl;
    return 2;
}

} // namespace
} // namespace lagwarden

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    lagwarden::GatewayStallSettings settings = lagwarden::GatewayStallSettings::routerCheck();
    settings.target.clear();
    for (int i = 1; i < arguments.size(); ++i) {
        bool ok = true;
        if (arguments[i] == "--target" && i + 1 < arguments.size())
            settings.target = arguments[++i];
        else if (arguments[i] == "--rounds" && i + 1 < arguments.size())
            settings.rounds = arguments[++i].toInt(&ok);
        else if (arguments[i] == "--interval-ms" && i + 1 < arguments.size())
            settings.interval = std::chrono::milliseconds(arguments[++i].toInt(&ok));
        else
            return lagwarden::usage();
        if (!ok)
            return lagwarden::usage();
    }
    // The check probes what it is given: an address, never a name it would have to look up.
    if (!lagwarden::Ipv4AddressClass::parseIpv4(settings.target) || settings.rounds < 1
        || settings.interval.count() < 0)
        return lagwarden::usage();
    int exitCode = 1;
    QTimer::singleShot(0, [&] { lagwarden::detach(lagwarden::check(settings, &exitCode)); });
    app.exec();
    return exitCode;
}
