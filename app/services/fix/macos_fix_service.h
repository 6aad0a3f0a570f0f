#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/enum_names.h"
#include "services/fix/macos_operations.h"

namespace lagwarden {

class DesktopCommandRunner;
class MacosCommandService;
class NetworkPlatformAdapter;

// The two reviewed fixes of the fix section. The name is part of the ledger key.
enum class MacosFixKind { connection, dns };
constexpr auto enumNames(MacosFixKind)
{
    return std::to_array<EnumName<MacosFixKind>>({
        { MacosFixKind::connection, "connection" },
        { MacosFixKind::dns, "dns" },
    });
}

// "mac-fix:<kind>:<location>:<service>", the location and service encoded as URI components (so the key
// splits at its colons into four parts; "!~*'()" stay as they are). The connection fix's service is empty.
QString macosFixKey(MacosFixKind kind, const QString &location, const QString &service);

// One measured link of a connection review: the device, its average round trip in ms, its service.
struct MacosLinkSample {
    QString device;
    double latency = 0.0;
    QString service;

    friend bool operator==(const MacosLinkSample &, const MacosLinkSample &) = default;
};

// What a review found, made once per review. `current` and `proposed` are values as the fix reads them:
// for dns the resolvers joined by blanks or "MISSING", for connection the service order as a compact JSON
// array of names.
struct MacosFixReview {
    MacosFixKind kind = MacosFixKind::dns;
    QString location;
    QString service; // empty for the connection fix
    QString current;
    std::optional<QString> proposed;
    std::optional<double> latency; // ms
    QList<MacosLinkSample> samples; // connection only, fastest first

    QString key() const { return macosFixKey(kind, location, service); }
    friend bool operator==(const MacosFixReview &, const MacosFixReview &) = default;
};

// What an applied fix came to: the service now at the default route (connection fix only) and the
// latency after and before the change, in ms.
struct MacosFixResult {
    std::optional<QString> activeService;
    std::optional<double> after;
    std::optional<double> before;

    friend bool operator==(const MacosFixResult &, const MacosFixResult &) = default;
};

// A fix's value and the reads an elevated change re-runs first (their outputs without trailing line feeds).
struct MacosFixSnapshot {
    QString value;
    QList<MacosCheck> checks;
};

// Looks a name up for IPv4 addresses through the system resolver and gives the time it took in ms, or none
// when the answer held no address. Throws when the lookup fails or runs past its limit.
using MacosDnsTimer = std::function<QCoro::Task<std::optional<double>>(QString name)>;

// The real one: QHostInfo (the system resolver) under a 3 s limit.
QCoro::Task<std::optional<double>> timeSystemDnsLookup(QString name);

struct MacosFixSettings {
    // Looked up in this order for the DNS timing; its median counts.
    QStringList timingNames { QStringLiteral("example.com"), QStringLiteral("example.net"),
        QStringLiteral("example.org") };
    // Asked of 1.1.1.1 directly: whether the public resolvers answer from this network.
    QString resolverCheckName = QStringLiteral("example.com");
    // Each read through a tool, the pings included.
    std::chrono::milliseconds readLimit { std::chrono::seconds(10) };
};

// Reviews and writes the two macOS fixes, both scoped to the current network location: the DNS servers of
// the default route's service, and the order of the network services. Owned by the application controller,
// which records each applied fix in the change ledger and undoes it through readValue and write. Reads run
// directly through the runner; the one change of a write runs elevated through the command service, with
// the snapshot's reads re-checked inside the privileged shell.
class MacosFixService : public QObject {
    Q_OBJECT
public:
    MacosFixService(MacosCommandService &commands, std::shared_ptr<const DesktopCommandRunner> runner,
        const NetworkPlatformAdapter &adapter, MacosDnsTimer timeDnsLookup, MacosFixSettings settings = {},
        QObject *parent = nullptr);

    // Reads the current value and the latency, and proposes a change only when the measurement supports
    // it. Throws MacosStateError ("No supported default network service was found.", the read failures).
    QCoro::Task<MacosFixReview> review(MacosFixKind kind);
    // The latency the fix is meant to improve: a ping through the system's route for connection, the
    // DNS timing for dns. Never throws; none when nothing could be measured.
    QCoro::Task<std::optional<double>> measure(MacosFixKind kind);
    QCoro::Task<QString> readValue(MacosFixKind kind, QString location, QString service);
    // Changes the value from `expected` to `target`; throws MacosStateError when the state moved on since
    // (nothing changed), MacosOperationCancelled when the prompt is declined, UnsafeMacosValue for a value
    // no command may be built from.
    QCoro::Task<void> write(MacosFixKind kind, QString location, QString service, QString expected, QString target);

    // Runs a tool with the read limit: its output without trailing line feeds. A non-zero exit throws
    // "Could not read macOS network settings."; the limit throws DesktopCommandTimeout.
    QCoro::Task<QString> _read(QString executable, QStringList arguments);
    QCoro::Task<QString> _location();
    QCoro::Task<MacosFixSnapshot> _snapshot(MacosFixKind kind, QString location, QString service);

private:
    QCoro::Task<MacosFixReview> _reviewDns(QString location, MacosNetworkTarget target);
    QCoro::Task<MacosFixReview> _reviewConnection(QString location, MacosNetworkTarget target);
    // Average of five echoes to 1.1.1.1, through `device` or the system's route; none with fewer than 4
    // replies or on any failure.
    QCoro::Task<std::optional<double>> _ping(std::optional<QString> device);
    QCoro::Task<bool> _resolverAnswers();
    QCoro::Task<std::optional<double>> _dnsTiming();

    MacosCommandService &_commands;
    std::shared_ptr<const DesktopCommandRunner> _runner;
    const NetworkPlatformAdapter &_adapter;
    MacosDnsTimer _timeDnsLookup;
    MacosFixSettings _settings;
};

} // namespace lagwarden
