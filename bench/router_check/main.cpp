// router-check [--stun HOST:PORT]... [--hop-target ADDR] [--hops N] [--ssdp ADDR:PORT] [--nat-pmp-port N]
//              [--dns ADDR:PORT] [--dns-name NAME] [--idle-ms N] [--request-ms N] [--nat-pmp-ms N]
//              [--dns-ms N] [--body-limit BYTES] [--max-mappings N] [--no-hop-probe]
//
// Runs the real router check once with the native hop probe the program would pick and prints its
// result as one JSON object on standard output: the gateway (display name, names, external address,
// port mappings), the NAT-PMP address, the STUN finding with the mapping behaviour, DNS interception,
// the first hops, the insights, the telemetry map and the run's wall-clock milliseconds ("elapsedMs").
// Every option replaces one setting of the check; the defaults are the program's own peers (public STUN
// servers, the hop target 1.1.1.1, SSDP multicast, 203.0.113.1 for the DNS test, a 30 s idle wait).

#include <cstdio>
#include <iostream>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include "core/async.h"
#include "core/json.h"
#include "services/investigate/router_probe.h"
#include "services/probes/native/native_hop_probe.h"

namespace lagwarden {
namespace {

int usage()
{
    std::cerr << "usage: router-check [--stun HOST:PORT]... [--hop-target ADDR] [--hops N] [--ssdp ADDR:PORT]\n"
                 "                    [--nat-pmp-port N] [--dns ADDR:PORT] [--dns-name NAME] [--idle-ms N]\n"
                 "                    [--request-ms N] [--nat-pmp-ms N] [--dns-ms N] [--body-limit BYTES]\n"
                 "                    [--max-mappings N] [--no-hop-probe]\n";
    return 2;
}

// "host:port"; none when the port is missing or no number from 1 to 65535.
std::optional<std::pair<QString, quint16>> hostAndPort(const QString &text)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return std::pair { text.left(colon), quint16(port) };
}

QCoro::Task<void> check(RouterProbe *probe, int *exitCode)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const RouterProbeResult result = co_await probe->run();
    Json out = result.toJson();
    out["gatewayName"]
        = result.gateway ? Json(json::string(result.gateway->displayName().value_or(QString()))) : Json();
    out["telemetry"] = result.toTelemetry();
    out["elapsedMs"] = elapsed.elapsed();
    std::cout << json::dump(out).toStdString() << std::endl;
    *exitCode = result.error ? 1 : 0;
    QCoreApplication::quit();
}

} // namespace
} // namespace lagwarden

int main(int argc, char **argv)
{
    using namespace lagwarden;
    QCoreApplication app(argc, argv);
    RouterProbeSettings settings;
    bool stunGiven = false;
    bool useHopProbe = true;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        const auto next = [&]() -> QString { return i + 1 < args.size() ? args[++i] : QString(); };
        const auto milliseconds = [&] { return std::chrono::milliseconds(next().toLongLong()); };
        if (arg == "--stun") {
            const auto server = hostAndPort(next());
            if (!server)
                return usage();
            if (!stunGiven)
                settings.stunServers.clear();
            stunGiven = true;
            settings.stunServers.append({ server->first, server->second });
        } else if (arg == "--hop-target") {
            settings.hopTarget = next();
        } else if (arg == "--hops") {
            settings.hopCount = next().toInt();
        } else if (arg == "--ssdp" || arg == "--dns") {
            const auto peer = hostAndPort(next());
            QHostAddress address;
            if (!peer || !address.setAddress(peer->first))
                return usage();
            if (arg == "--ssdp") {
                settings.ssdpAddress = address;
                settings.ssdpPort = peer->second;
            } else {
                settings.dnsProbeAddress = address;
                settings.dnsProbePort = peer->second;
            }
        } else if (arg == "--nat-pmp-port") {
            settings.natPmpPort = quint16(next().toUInt());
        } else if (arg == "--dns-name") {
            settings.dnsTestName = next();
        } else if (arg == "--idle-ms") {
            settings.idleWait = milliseconds();
        } else if (arg == "--request-ms") {
            settings.requestLimit = milliseconds();
        } else if (arg == "--nat-pmp-ms") {
            settings.natPmpWait = milliseconds();
        } else if (arg == "--dns-ms") {
            settings.dnsWait = milliseconds();
        } else if (arg == "--body-limit") {
            settings.bodyLimit = next().toLongLong();
        } else if (arg == "--max-mappings") {
            settings.maxMappings = next().toInt();
        } else if (arg == "--no-hop-probe") {
            useHopProbe = false;
        } else {
            return usage();
        }
    }
    if (settings.hopCount < 0 || settings.hopCount > 30 || settings.requestLimit.count() <= 0
        || settings.bodyLimit <= 0)
        return usage();

    RouterProbe probe(useHopProbe ? nativeHopProbeForPlatform() : nullptr, settings);
    int exitCode = 0;
    detach(check(&probe, &exitCode), QStringLiteral("router-check"));
    app.exec();
    return exitCode;
}
