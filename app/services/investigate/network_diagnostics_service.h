#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "l10n/app_strings.h"
#include "models/investigate/network_diagnostics.h"

namespace lagwarden {

class Clock;
class DesktopCommandRunner;
class NetworkPlatformAdapter;

// A public resolver the DNS test asks by address.
struct DiagnosticResolver {
    QString name;
    QString address;

    friend bool operator==(const DiagnosticResolver &, const DiagnosticResolver &) = default;
};

// The targets and limits of a diagnostics run. The defaults are the program's; tests aim the targets at
// hosts of their own.
struct NetworkDiagnosticsSettings {
    // The traceroute and path-MTU target. The route trace's message names "1.1.1.1" whatever it is.
    QString target = QStringLiteral("1.1.1.1");
    // The resolver profiles after the system's own, in order.
    QList<DiagnosticResolver> publicResolvers { { QStringLiteral("Cloudflare"), QStringLiteral("1.1.1.1") },
        { QStringLiteral("Google"), QStringLiteral("8.8.8.8") },
        { QStringLiteral("Quad9"), QStringLiteral("9.9.9.9") } };
    // The names each profile resolves, in this order.
    QStringList dnsTestNames { QStringLiteral("google.com"), QStringLiteral("wikipedia.org"),
        QStringLiteral("amazon.com") };
    std::chrono::milliseconds dnsQueryLimit { 8'000 };
    std::chrono::milliseconds tracerouteLimit { 30'000 };
    std::chrono::milliseconds mtuProbeLimit { 5'000 };
    std::chrono::milliseconds routeLimit { 8'000 };
};

// The path-MTU search's ICMP payload sizes: 576 and 1500 bytes on the wire, less 28 bytes of IPv4 and ICMP
// headers.
inline constexpr int smallestMtuPayload = 548;
inline constexpr int largestMtuPayload = 1472;

// The DNS result of one profile from its samples (milliseconds, in any order): the middle one, the upper
// of the two middle ones for an even count; none is no success.
DnsResolverResult dnsResolverResultOf(const QString &name, const QString &address, QList<double> samples);

// The confidence of `sampleCount` successful measurements out of seven, with the platform's reason.
DiagnosticConfidence diagnosticConfidenceOf(int sampleCount, const QString &platformName);

// Four quick checks of the machine's connection with the system's tools, run at the same time: DNS
// resolution through the system's resolver and three public ones, the hop count of a route trace, the
// path MTU by pings that must not be fragmented, and the default route. Made once by the controller;
// the controller's diagnostics operation and the check-up run it. A run copies what it needs at its start,
// so the service may go while one is under way.
class NetworkDiagnosticsService {
public:
    // `adapter` lives for the process (NetworkPlatformAdapters::forTarget); `catalog` gives the checks'
    // labels and messages, in the language of the moment the run starts.
    NetworkDiagnosticsService(std::shared_ptr<const DesktopCommandRunner> runner, const NetworkPlatformAdapter &adapter,
        AppCatalog catalog, const Clock &clock, NetworkDiagnosticsSettings settings = {});

    // Never fails for missing tools, time-outs or bad output: each check ends completed, failed or
    // unavailable with its sentence, and what it could not measure is absent. Throws UnsafeCommandArgument
    // before anything runs when a target of the settings is neither an IPv4 address nor a host name.
    QCoro::Task<NetworkDiagnostics> runAll();

    // Told each check's result as soon as that check ends, before the run's whole result; a run takes the
    // observer of its start. The controller shows a run's progress by it.
    using CheckObserver = std::function<void(const DiagnosticCheckResult &)>;
    void setCheckObserver(CheckObserver observer) { _observer = std::move(observer); }

private:
    std::shared_ptr<const DesktopCommandRunner> _runner;
    const NetworkPlatformAdapter &_adapter;
    AppCatalog _catalog;
    const Clock &_clock;
    NetworkDiagnosticsSettings _settings;
    CheckObserver _observer;
};

} // namespace lagwarden
