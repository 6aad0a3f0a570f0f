#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QString>

#include "models/investigate/network_identity.h"
#include "services/platform/desktop_command_runner.h"

namespace lagwarden {

// The default route. Every value an adapter returns has at least one of the two fields.
struct RouteDetails {
    std::optional<QString> gateway;
    std::optional<QString> interface;

    friend bool operator==(const RouteDetails &, const RouteDetails &) = default;
};

// One way to test a DNS lookup: run `command`, then ask `resolved` of its standard output.
struct DnsQuerySpec {
    DesktopCommandSpec command;
    std::function<bool(const QString &output)> resolved;
};

// One way to measure round trips with the system ping: run `command`, then `parse` its standard output
// into the round-trip times in milliseconds, in output order.
struct PingRttSpec {
    DesktopCommandSpec command;
    std::function<QList<double>(const QString &output)> parse;
};

// What one run of the system ping reports at its end: the replies received and their average round trip
// in milliseconds (none when the summary gives no average).
struct PingSummary {
    int received = 0;
    std::optional<double> averageMs;

    friend bool operator==(const PingSummary &, const PingSummary &) = default;
};

// A ping whose summary is what counts: run `command`, then `read` its result as the platform's tool means
// it (none when the run tells nothing, whatever its exit status).
struct PingSummarySpec {
    DesktopCommandSpec command;
    std::function<std::optional<PingSummary>(const DesktopCommandResult &result)> read;
};

// The network command lines that differ by platform, and the parsers of their output. An adapter only
// builds and parses; it never runs anything, and its parsers never fail (no match gives an absent
// route, false or an empty list). Lists of commands are ordered alternatives that callers try in turn
// when a tool is missing; an empty list means the platform has no such command.
//
// Targets, names and servers come from outside: anything but an IPv4 literal or a host name (and, for a
// server, empty for the system's resolver) throws UnsafeCommandArgument before a command exists.
class NetworkPlatformAdapter {
public:
    virtual ~NetworkPlatformAdapter() = default;

    virtual QString platformName() const = 0;
    virtual QList<DesktopCommandSpec> defaultRouteCommands() const = 0;
    virtual std::optional<RouteDetails> parseDefaultRoute(const QString &output) const = 0;
    // At most 15 hops, waiting at most 1 s for each probe, numeric output.
    virtual QList<DesktopCommandSpec> tracerouteCommands(const QString &target) const = 0;
    // One echo of `payloadBytes` (ICMP payload, without the 28 bytes of headers) that must not be
    // fragmented, waiting at most 2 s for the reply; exit status 0 means it got through.
    virtual DesktopCommandSpec pingNoFragment(const QString &target, int payloadBytes) const = 0;
    virtual PingRttSpec pingRttCommand(const QString &target, int count) const = 0;
    // Five echoes 0.25 s apart with only the summary printed, the whole run ending after at most 4 s;
    // from `device` when one is given (an interface name, else UnsafeCommandArgument).
    virtual PingSummarySpec pingSummaryCommand(const QString &target, const std::optional<QString> &device) const = 0;
    // `server` is the resolver's address, or empty for the system's resolver.
    virtual QList<DnsQuerySpec> dnsQueryCommands(const QString &name, const QString &server) const = 0;

    // What identifies the network on the default route's interface. The interface and the gateway come
    // from route output: the caller checks them first (isInterfaceName, isIpv4Literal), and a value that
    // fails throws UnsafeCommandArgument here too.
    // The interface's IPv4 address.
    virtual DesktopCommandSpec interfaceAddressCommand(const QString &interface) const = 0;
    virtual std::optional<QString> parseInterfaceAddress(const QString &output) const = 0;
    // The gateway's entry in the neighbour table, and its hardware address (lower case).
    virtual DesktopCommandSpec gatewayHardwareAddressCommand(
        const QString &gateway, const QString &interface) const = 0;
    virtual std::optional<QString> parseGatewayHardwareAddress(const QString &output) const = 0;
    // The list of hardware ports the interface's type is read from; none where the system's folder of
    // interfaces tells the type instead.
    virtual std::optional<DesktopCommandSpec> hardwarePortsCommand() const = 0;
    // `hardwarePorts` is that command's output (empty without one).
    virtual NetworkInterfaceType interfaceType(const QString &hardwarePorts, const QString &interface) const = 0;
};

struct NetworkPlatformAdapters {
    // The adapter of the running platform: the one macOS adapter on macOS, the Linux adapter elsewhere.
    static const NetworkPlatformAdapter &forTarget();
};

// Parsers that the Unix tools of both platforms share.

// Every "time=12.3 ms" or "time<1 ms" in order; a figure that does not read as a number is skipped.
QList<double> parseUnixPingRtts(const QString &output);

// The average of a ping summary line ("min/avg/max/... = 11.9/12.75/14.0/0.9 ms": 12.75), and the count
// before `receivedWord` ("3 packets received", "3 received").
std::optional<PingSummary> parsePingSummary(const QString &output, const QString &receivedWord);

// Output of dig with "+short": resolved when some line is a bare dotted IPv4 address (a line naming a
// canonical name is not an answer).
bool digShortResolved(const QString &output);

// Output of nslookup: blocks separated by blank lines, the first describing the server. Resolved when a
// later block holds an IPv4 or IPv6 address and no "***" error mark.
bool nslookupResolved(const QString &output);

// dig first, then nslookup, for `name` through `server` (empty: the system's resolver).
QList<DnsQuerySpec> digThenNslookupQueries(
    const QString &digPath, const QString &nslookupPath, const QString &name, const QString &server);

} // namespace lagwarden
