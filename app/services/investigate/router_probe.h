#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

// moc cannot parse the concepts inside QCoro's headers; it needs none of their declarations.
#ifndef Q_MOC_RUN
#include <qcoro/qcorotask.h>
#endif

#include "models/investigate/router_probe_models.h"
#include "services/account/bounded_network_access_manager.h"

namespace lagwarden {

class NativeHopProbe;

// Where the router check sends and how long it waits. The defaults are the real peers; tests and the
// bench program aim them at hosts of the network test bed.
struct RouterProbeSettings {
    struct StunServer {
        QString host; // a name or an IPv4 literal
        quint16 port = 3478;
    };
    QList<StunServer> stunServers {
        { QStringLiteral("stun.l.google.com"), 19302 },
        { QStringLiteral("stun1.l.google.com"), 19302 },
        { QStringLiteral("stun.cloudflare.com"), 3478 },
    };
    QString hopTarget = QStringLiteral("1.1.1.1");
    int hopCount = 4; // TTL 1 .. hopCount
    QHostAddress ssdpAddress { QStringLiteral("239.255.255.250") };
    quint16 ssdpPort = 1900;
    quint16 natPmpPort = 5351;
    // A documentation-range address where no resolver exists: any answer was made up on the way.
    QHostAddress dnsProbeAddress { QStringLiteral("203.0.113.1") };
    quint16 dnsProbePort = 53;
    QString dnsTestName = QStringLiteral("example.com");
    std::chrono::milliseconds idleWait { 30'000 }; // of the STUN mapping test
    std::chrono::milliseconds requestLimit { 3'000 }; // one HTTP request, one STUN answer, one hop, SSDP
    std::chrono::milliseconds natPmpWait { 1'500 };
    std::chrono::milliseconds dnsWait { 1'500 };
    qint64 bodyLimit = 256 * 1024; // of a device description or a control answer
    int maxMappings = 64;
};

// What a device description names. Every value is the element's text as it stands (trimmed).
struct DeviceDescription {
    std::optional<QString> controlUrl; // of the first WAN IP or PPP connection service
    std::optional<QString> friendlyName;
    std::optional<QString> manufacturer;
    std::optional<QString> modelName;
    std::optional<QString> serviceType; // of that same service
    friend bool operator==(const DeviceDescription &, const DeviceDescription &) = default;
};

struct StunAddress {
    QString ip;
    int port = 0;
    friend bool operator==(const StunAddress &, const StunAddress &) = default;
};

// The router check: the first hops toward the internet, the router over UPnP and NAT-PMP, the mapping
// of one UDP socket over STUN, and whether DNS to an address without a resolver gets an answer. The
// controller makes one at start-up with the shared hop probe and runs one check at a time; every run
// opens and closes its own sockets.
//
// What a device on the network says is not trusted: a discovery answer is followed only to its own
// sender, and only when that is the first hop or a home-range address; the control address must keep
// the description's origin; HTTP never follows redirects; bodies are capped and time-limited; NAT-PMP
// answers count only from the first hop; texts are cleaned before they leave the probe.
class RouterProbe : public QObject {
    Q_OBJECT
public:
    explicit RouterProbe(
        std::shared_ptr<NativeHopProbe> hopProbe, RouterProbeSettings settings = {}, QObject *parent = nullptr);
    ~RouterProbe() override;

    const RouterProbeSettings &settings() const { return _settings; }

    // Never throws: every failure ends up in the result.
    QCoro::Task<RouterProbeResult> run();

    // The location of an SSDP answer: the value of its "location:" header when it begins with "http".
    static std::optional<QString> parseSsdpResponse(const QString &text);
    static DeviceDescription parseDeviceDescription(const QString &text);
    // The public address of a NAT-PMP answer (at least 12 bytes, operation 128, result 0).
    static std::optional<QString> parseNatPmpAddress(const std::optional<QByteArray> &bytes);
    // A binding request with a fresh transaction id from the secure random source.
    static QByteArray stunRequest();
    static std::optional<StunAddress> parseStunAddress(const QByteArray &bytes);
    // A text a device sent, fit for the screen and telemetry: control characters removed, at most
    // `maxTextLength` characters.
    static std::optional<QString> cleanDeviceText(const std::optional<QString> &text);
    static constexpr int maxTextLength = 64;

private:
    QCoro::Task<QList<std::optional<QString>>> _firstHops();
    QCoro::Task<std::optional<UpnpGateway>> _upnp(std::optional<QString> firstHop);
    // One GET (no action) or control request; its body. Throws on a failed request, a time-out, a body
    // past the limit and, for a GET, a status other than 2xx.
    QCoro::Task<QByteArray> _fetch(QUrl url, QString serviceType, QString action, QByteArray arguments);

    std::shared_ptr<NativeHopProbe> _hopProbe;
    RouterProbeSettings _settings;
    // A device on the network may send a head without end: the manager bounds it.
    BoundedNetworkAccessManager _network;
};

} // namespace lagwarden
