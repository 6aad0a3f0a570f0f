#include "services/investigate/router_probe.h"

#include <functional>
#include <memory>

#include <QHash>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUdpSocket>
#include <QXmlStreamReader>

#include <qcoro/qcorotimer.h>

#include "core/async.h"
#include "core/ipv4_address_class.h"
#include "services/probes/native/icmp_packet.h"
#include "services/probes/native/native_hop_probe.h"
#include "services/probes/protocol_probe.h"

namespace lagwarden {

namespace {

using std::chrono::milliseconds;

constexpr quint8 stunCookie[4] = { 0x21, 0x12, 0xA4, 0x42 };
constexpr quint16 dnsProbeId = 0x1234;

// A failure of one request of the UPnP query; the query turns it into an absent gateway.
class RouterRequestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

int byteAt(const QByteArray &bytes, qsizetype index)
{
    return quint8(bytes.at(index));
}

int bigEndian16(const QByteArray &bytes, qsizetype index)
{
    return (byteAt(bytes, index) << 8) | byteAt(bytes, index + 1);
}

QHostAddress ipv4Of(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : address;
}

template <typename T> using DatagramFilter = std::function<std::optional<T>(const QNetworkDatagram &)>;

// The first datagram `accept` takes within `limit`, as `accept` turned it; none when nothing did. The
// socket and `accept` must outlive the wait; datagrams `accept` declines are dropped.
template <typename T>
QCoro::Task<std::optional<T>> firstAccepted(QUdpSocket &socket, const DatagramFilter<T> &accept, milliseconds limit)
{
    Completion<std::optional<T>> done;
    const QMetaObject::Connection reading
        = QObject::connect(&socket, &QUdpSocket::readyRead, [&socket, done, accept]() mutable {
              while (!done.isDone() && socket.hasPendingDatagrams()) {
                  if (std::optional<T> taken = accept(socket.receiveDatagram()))
                      done.set(std::move(taken));
              }
          });
    std::optional<T> result;
    try {
        result = co_await withTimeout(done.wait(), limit);
    } catch (const TimeoutError &) {
        done.set(std::nullopt);
    }
    QObject::disconnect(reading);
    co_return result;
}

// The value of the first element named `name` (any namespace prefix) in an XML text, trimmed; none
// when there is no such element or the document breaks off before it.
std::optional<QString> elementValue(const QString &text, QStringView name)
{
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView qualified = reader.qualifiedName();
        const QStringView local = qualified.mid(qualified.lastIndexOf(QLatin1Char(':')) + 1);
        if (local == name) {
            const QString value = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            if (reader.hasError())
                return std::nullopt;
            return value.trimmed();
        }
    }
    return std::nullopt;
}

QStringView localName(const QXmlStreamReader &reader)
{
    const QStringView qualified = reader.qualifiedName();
    return qualified.mid(qualified.lastIndexOf(QLatin1Char(':')) + 1);
}

std::optional<int> wholeNumber(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const int value = text->trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// The origin of an address: scheme, host and effective port. The control address must share the
// description's, or a description could send our requests anywhere.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const auto defaultPort = [](const QUrl &url) { return url.scheme() == QLatin1String("https") ? 443 : 80; };
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

// A service type that can stand in a header and an attribute as it is.
bool plainServiceType(const QString &type)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9:._-]{1,200}$"));
    return pattern.match(type).hasMatch();
}

QByteArray soapBody(const QString &serviceType, const QString &action, const QString &arguments)
{
    return (QStringLiteral("<?xml version=\"1.0\"?>"
                           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
                           "<s:Body><u:%1 xmlns:u=\"%2\">%3</u:%1></s:Body></s:Envelope>")
                .arg(action, serviceType, arguments))
        .toUtf8();
}

// The responders of TTL 1, 2, ... up to the first that is the target itself.
QList<std::optional<QString>> hopsBeforeTarget(const QList<HopReply> &replies)
{
    QList<std::optional<QString>> hops;
    for (const HopReply &reply : replies) {
        if (reply.kind == HopReplyKind::echoReply)
            break;
        hops.append(reply.address);
    }
    return hops;
}

QCoro::Task<std::optional<QHostAddress>> resolveIpv4(QString host, milliseconds limit)
{
    QHostAddress literal;
    if (literal.setAddress(host))
        co_return literal.protocol() == QAbstractSocket::IPv4Protocol ? std::optional(literal) : std::nullopt;
    Completion<QHostInfo> done;
    const int lookup = QHostInfo::lookupHost(host, [done](const QHostInfo &info) mutable { done.set(info); });
    try {
        const QHostInfo info = co_await withTimeout(done.wait(), limit);
        for (const QHostAddress &address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                co_return address;
        }
    } catch (const TimeoutError &) {
        QHostInfo::abortHostLookup(lookup);
        done.set(QHostInfo());
    }
    co_return std::nullopt;
}

using StunWaiter = Completion<std::optional<StunAddress>>;

// One binding request over the test's socket, and its answer within `limit`.
QCoro::Task<std::optional<StunAddress>> askStun(QUdpSocket &socket,
    std::shared_ptr<QHash<QByteArray, StunWaiter>> pending, QHostAddress server, quint16 port, milliseconds limit)
{
    const QByteArray request = RouterProbe::stunRequest();
    const QByteArray key = request.mid(8, 12).toBase64();
    StunWaiter answer;
    pending->insert(key, answer);
    if (socket.writeDatagram(request, server, port) < 0) {
        pending->remove(key);
        co_return std::nullopt;
    }
    std::optional<StunAddress> result;
    try {
        result = co_await withTimeout(answer.wait(), limit);
    } catch (const TimeoutError &) {
        // Settled, so that nothing keeps waiting on it.
        pending->remove(key);
        answer.set(std::nullopt);
    }
    co_return result;
}

QCoro::Task<std::optional<StunFinding>> stunTest(RouterProbeSettings settings)
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::AnyIPv4, 0))
        co_return std::nullopt;
    auto pending = std::make_shared<QHash<QByteArray, StunWaiter>>();
    QObject::connect(&socket, &QUdpSocket::readyRead, [&socket, pending]() {
        while (socket.hasPendingDatagrams()) {
            const QByteArray bytes = socket.receiveDatagram().data();
            if (bytes.size() < 20)
                continue;
            // An answer counts only for the request whose 96 random bits it carries.
            const auto it = pending->find(bytes.mid(8, 12).toBase64());
            if (it == pending->end())
                continue;
            StunWaiter waiter = it.value();
            pending->erase(it);
            waiter.set(RouterProbe::parseStunAddress(bytes));
        }
    });

    struct Server {
        QHostAddress address;
        quint16 port;
    };
    QList<Server> servers;
    for (const RouterProbeSettings::StunServer &server : settings.stunServers) {
        if (const std::optional<QHostAddress> address = co_await resolveIpv4(server.host, settings.requestLimit))
            servers.append({ *address, server.port });
    }
    std::optional<StunAddress> first;
    std::optional<Server> firstServer;
    QList<int> mappedPorts;
    for (const Server &server : servers) {
        const std::optional<StunAddress> answer
            = co_await askStun(socket, pending, server.address, server.port, settings.requestLimit);
        if (!answer)
            continue;
        if (!first) {
            first = answer;
            firstServer = server;
        }
        mappedPorts.append(answer->port);
    }
    if (!first)
        co_return std::nullopt;

    co_await QCoro::sleepFor(settings.idleWait);
    StunFinding finding { first->ip, int(socket.localPort()), mappedPorts, std::nullopt, std::nullopt };
    const std::optional<StunAddress> again
        = co_await askStun(socket, pending, firstServer->address, firstServer->port, settings.requestLimit);
    if (again) {
        finding.idleSeconds = int((settings.idleWait.count() + 500) / 1000);
        finding.idleMappingKept = *again == *first;
    }
    co_return finding;
}

QCoro::Task<std::optional<QString>> natPmpQuery(RouterProbeSettings settings, std::optional<QString> firstHop)
{
    QHostAddress router;
    if (!firstHop || !router.setAddress(*firstHop) || router.protocol() != QAbstractSocket::IPv4Protocol)
        co_return std::nullopt;
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::AnyIPv4, 0))
        co_return std::nullopt;
    if (socket.writeDatagram(QByteArray(2, char(0)), router, settings.natPmpPort) < 0)
        co_return std::nullopt;
    const quint16 port = settings.natPmpPort;
    // Only the first hop may tell us the public address: anyone else on the network could answer.
    const DatagramFilter<QByteArray> fromRouter
        = [router, port](const QNetworkDatagram &datagram) -> std::optional<QByteArray> {
        if (datagram.senderPort() != port || ipv4Of(datagram.senderAddress()) != router)
            return std::nullopt;
        return datagram.data();
    };
    const std::optional<QByteArray> answer
        = co_await firstAccepted<QByteArray>(socket, fromRouter, settings.natPmpWait);
    co_return RouterProbe::parseNatPmpAddress(answer);
}

QCoro::Task<std::optional<bool>> dnsInterception(RouterProbeSettings settings)
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::AnyIPv4, 0))
        co_return std::nullopt;
    if (socket.writeDatagram(
            dnsQuery(dnsProbeId, settings.dnsTestName), settings.dnsProbeAddress, settings.dnsProbePort)
        < 0) {
        co_return std::nullopt;
    }
    // No resolver lives there, so whatever answers, from wherever, was put there on the way.
    const DatagramFilter<bool> any = [](const QNetworkDatagram &) -> std::optional<bool> { return true; };
    const std::optional<bool> answered = co_await firstAccepted<bool>(socket, any, settings.dnsWait);
    co_return answered.value_or(false);
}

template <typename T> QCoro::Task<std::optional<T>> orAbsent(QCoro::Task<std::optional<T>> task)
{
    try {
        co_return co_await std::move(task);
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace

RouterProbe::RouterProbe(std::shared_ptr<NativeHopProbe> hopProbe, RouterProbeSettings settings, QObject *parent)
    : QObject(parent)
    , _hopProbe(std::move(hopProbe))
    , _settings(std::move(settings))
{
    // A location that answers with a redirect is not followed: it could point anywhere.
    _network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

RouterProbe::~RouterProbe() = default;

QCoro::Task<RouterProbeResult> RouterProbe::run()
{
    QPointer<RouterProbe> self(this);
    const RouterProbeSettings settings = _settings;
    Completion<std::optional<StunFinding>> stun = started(orAbsent(stunTest(settings)));
    RouterProbeResult result;
    try {
        result.hops = co_await _firstHops();
        if (!self)
            throw std::runtime_error("router check closed");
        const std::optional<QString> firstHop = result.hops.isEmpty() ? std::nullopt : result.hops.first();
        auto upnp = started(orAbsent(_upnp(firstHop)));
        auto natPmp = started(orAbsent(natPmpQuery(settings, firstHop)));
        auto dns = started(orAbsent(dnsInterception(settings)));
        result.gateway = co_await upnp.wait();
        result.natPmpAddress = co_await natPmp.wait();
        result.dnsIntercepted = co_await dns.wait();
        result.stun = co_await stun.wait();
    } catch (const std::exception &error) {
        RouterProbeResult failed;
        failed.error = QString::fromUtf8(error.what());
        co_return failed;
    } catch (...) {
        RouterProbeResult failed;
        failed.error = QStringLiteral("router check failed");
        co_return failed;
    }
    co_return result;
}

QCoro::Task<QList<std::optional<QString>>> RouterProbe::_firstHops()
{
    // Copies: the probe may go while this waits.
    const std::shared_ptr<NativeHopProbe> probe = _hopProbe;
    const RouterProbeSettings settings = _settings;
    if (!probe || !co_await probe->available())
        co_return {};
    const QString target = settings.hopTarget;
    const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(settings.requestLimit);
    QList<Completion<HopReply>> probes;
    for (int ttl = 1; ttl <= settings.hopCount; ++ttl)
        probes.append(started(probe->probe(target, timeout, ttl)));
    QList<HopReply> replies;
    for (const Completion<HopReply> &reply : probes)
        replies.append(co_await reply.wait());
    co_return hopsBeforeTarget(replies);
}

QCoro::Task<std::optional<UpnpGateway>> RouterProbe::_upnp(std::optional<QString> firstHop)
{
    QPointer<RouterProbe> self(this);
    const RouterProbeSettings settings = _settings;
    std::optional<QUrl> location;
    {
        QUdpSocket socket;
        if (!socket.bind(QHostAddress::AnyIPv4, 0))
            co_return std::nullopt;
        const QByteArray search = "M-SEARCH * HTTP/1.1\r\n"
                                  "HOST: 239.255.255.250:1900\r\n"
                                  "MAN: \"ssdp:discover\"\r\n"
                                  "MX: 2\r\n"
                                  "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                                  "\r\n";
        if (socket.writeDatagram(search, settings.ssdpAddress, settings.ssdpPort) < 0)
            co_return std::nullopt;
        QHostAddress hop;
        const bool haveHop = firstHop && hop.setAddress(*firstHop);
        const DatagramFilter<QUrl> trustedLocation
            = [hop, haveHop](const QNetworkDatagram &datagram) -> std::optional<QUrl> {
            const std::optional<QString> text = parseSsdpResponse(QString::fromUtf8(datagram.data()));
            if (!text)
                return std::nullopt;
            const QUrl url(*text, QUrl::StrictMode);
            const QHostAddress sender = ipv4Of(datagram.senderAddress());
            // Any device may answer a search: follow an answer only to its own sender, and only when
            // that is the router in front of us or an address of the home ranges.
            QHostAddress host;
            if (!url.isValid() || !host.setAddress(url.host()) || ipv4Of(host) != sender)
                return std::nullopt;
            const bool trusted = (haveHop && sender == hop) || Ipv4AddressClass::isCustomerAddress(sender.toString());
            return trusted ? std::optional(url) : std::nullopt;
        };
        location = co_await firstAccepted<QUrl>(socket, trustedLocation, settings.requestLimit);
    }
    if (!location || !self)
        co_return std::nullopt;

    // The description is a plain GET: no service, action or body.
    const QString noService;
    const QString noAction;
    const QByteArray noBody;
    const QByteArray descriptionBytes = co_await _fetch(*location, noService, noAction, noBody);
    if (!self)
        co_return std::nullopt;
    const DeviceDescription description = parseDeviceDescription(QString::fromUtf8(descriptionBytes));
    UpnpGateway gateway { cleanDeviceText(description.manufacturer), cleanDeviceText(description.modelName),
        cleanDeviceText(description.friendlyName), std::nullopt, {} };
    if (!description.controlUrl || !description.serviceType || !plainServiceType(*description.serviceType))
        co_return gateway;
    const QUrl control = location->resolved(QUrl(*description.controlUrl));
    if (!control.isValid() || !sameOrigin(control, *location))
        co_return gateway;
    const QString serviceType = *description.serviceType;

    const QString noArguments;
    const QByteArray external = co_await _fetch(control, serviceType, QStringLiteral("GetExternalIPAddress"),
        soapBody(serviceType, QStringLiteral("GetExternalIPAddress"), noArguments));
    if (!self)
        co_return std::nullopt;
    gateway.externalAddress = cleanDeviceText(elementValue(QString::fromUtf8(external), u"NewExternalIPAddress"));
    if (gateway.externalAddress && gateway.externalAddress->isEmpty())
        gateway.externalAddress.reset();

    for (int index = 0; index < settings.maxMappings; ++index) {
        QByteArray answer;
        try {
            answer = co_await _fetch(control, serviceType, QStringLiteral("GetGenericPortMappingEntry"),
                soapBody(serviceType, QStringLiteral("GetGenericPortMappingEntry"),
                    QStringLiteral("<NewPortMappingIndex>%1</NewPortMappingIndex>").arg(index)));
        } catch (const std::exception &) {
            break;
        }
        if (!self)
            co_return std::nullopt;
        const QString text = QString::fromUtf8(answer);
        const std::optional<int> externalPort = wholeNumber(elementValue(text, u"NewExternalPort"));
        if (!externalPort)
            break;
        gateway.mappings.append(
            UpnpPortMapping { cleanDeviceText(elementValue(text, u"NewProtocol")).value_or(QString()), *externalPort,
                wholeNumber(elementValue(text, u"NewInternalPort")),
                cleanDeviceText(elementValue(text, u"NewPortMappingDescription")) });
    }
    co_return gateway;
}

QCoro::Task<QByteArray> RouterProbe::_fetch(QUrl url, QString serviceType, QString action, QByteArray arguments)
{
    QPointer<RouterProbe> self(this);
    const qint64 limit = _settings.bodyLimit;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QPointer<QNetworkReply> reply;
    if (action.isEmpty()) {
        reply = _network.get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml; charset=\"utf-8\""));
        // The service type passed plainServiceType: nothing in it can break the header or the body.
        request.setRawHeader("SOAPAction", '"' + serviceType.toLatin1() + '#' + action.toLatin1() + '"');
        reply = _network.post(request, arguments);
    }
    // A body past the limit is never held whole: Qt keeps at most this much unread.
    reply->setReadBufferSize(64 * 1024);
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    Completion<bool> finished;
    QNetworkReply *raw = reply.data();
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, body, tooLarge, limit]() {
        body->append(raw->readAll());
        if (body->size() > limit) {
            *tooLarge = true;
            raw->abort();
        }
    });
    QObject::connect(raw, &QNetworkReply::finished, raw, [finished]() mutable { finished.set(true); });
    if (raw->isFinished())
        finished.set(true);
    bool timedOut = false;
    try {
        co_await withTimeout(finished.wait(), _settings.requestLimit);
    } catch (const TimeoutError &) {
        timedOut = true;
    }
    finished.set(true); // settled, so that nothing keeps waiting on it
    // The reply belongs to the HTTP client, which went with its probe.
    if (!self || !reply)
        throw RouterRequestError("router check closed");
    if (timedOut) {
        reply->abort();
        reply->deleteLater();
        throw RouterRequestError("no answer in time from " + url.toDisplayString().toStdString());
    }
    if (!*tooLarge)
        body->append(reply->readAll());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    reply->deleteLater();
    if (*tooLarge || body->size() > limit)
        throw RouterRequestError("answer larger than the limit");
    // A control answer is read whatever its status (a fault simply lacks the values); a description
    // must have been served.
    if (!status.isValid() || (action.isEmpty() && (status.toInt() < 200 || status.toInt() > 299)))
        throw RouterRequestError("no usable answer from " + url.toDisplayString().toStdString());
    co_return *body;
}

std::optional<QString> RouterProbe::parseSsdpResponse(const QString &text)
{
    static const QRegularExpression header(
        QStringLiteral("^\\s*location:(.*)$"), QRegularExpression::CaseInsensitiveOption);
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = header.match(line);
        if (!match.hasMatch())
            continue;
        const QString value = match.captured(1).trimmed();
        if (value.startsWith(QLatin1String("http")))
            return value;
    }
    return std::nullopt;
}

DeviceDescription RouterProbe::parseDeviceDescription(const QString &text)
{
    DeviceDescription description;
    QXmlStreamReader reader(text);
    // Prefixes are matched by local name; a prefix without its declaration must not end the reading.
    reader.setNamespaceProcessing(false);
    int serviceDepth = 0; // inside a service element when > 0
    std::optional<QString> serviceType;
    std::optional<QString> controlUrl;
    const auto firstOnly = [](std::optional<QString> &slot, const QString &value) {
        if (!slot)
            slot = value.trimmed();
    };
    // A document that breaks off keeps what was read before the break.
    while (!reader.atEnd() && !reader.hasError()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (serviceDepth > 0 && --serviceDepth == 0 && !description.serviceType && serviceType && controlUrl
                && (serviceType->contains(QLatin1String("WANIPConnection"))
                    || serviceType->contains(QLatin1String("WANPPPConnection")))) {
                description.serviceType = serviceType;
                description.controlUrl = controlUrl;
            }
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = localName(reader);
        if (serviceDepth > 0) {
            ++serviceDepth;
        } else if (name == u"service") {
            serviceDepth = 1;
            serviceType.reset();
            controlUrl.reset();
            continue;
        }
        std::optional<QString> *slot = nullptr;
        if (serviceDepth == 2 && name == u"serviceType")
            slot = &serviceType;
        else if (serviceDepth == 2 && name == u"controlURL")
            slot = &controlUrl;
        else if (name == u"manufacturer")
            slot = &description.manufacturer;
        else if (name == u"modelName")
            slot = &description.modelName;
        else if (name == u"friendlyName")
            slot = &description.friendlyName;
        if (!slot)
            continue;
        const QString value = reader.readElementText(QXmlStreamReader::IncludeChildElements);
        if (reader.hasError())
            break;
        firstOnly(*slot, value);
        // readElementText consumed the end element.
        if (serviceDepth > 0)
            --serviceDepth;
    }
    return description;
}

std::optional<QString> RouterProbe::parseNatPmpAddress(const std::optional<QByteArray> &bytes)
{
    if (!bytes || bytes->size() < 12 || byteAt(*bytes, 1) != 128 || bigEndian16(*bytes, 2) != 0)
        return std::nullopt;
    return IcmpPacket::dottedQuad(QByteArrayView(*bytes).sliced(8, 4));
}

QByteArray RouterProbe::stunRequest()
{
    QByteArray request(20, char(0));
    request[1] = char(0x01); // binding request; the length stays 0
    for (int i = 0; i < 4; ++i)
        request[4 + i] = char(stunCookie[i]);
    QRandomGenerator *random = QRandomGenerator::system();
    for (int i = 8; i < 20; ++i)
        request[i] = char(random->bounded(256));
    return request;
}

std::optional<StunAddress> RouterProbe::parseStunAddress(const QByteArray &bytes)
{
    if (bytes.size() < 20 || bigEndian16(bytes, 0) != 0x0101)
        return std::nullopt;
    qsizetype at = 20;
    while (bytes.size() - at >= 4) {
        const int type = bigEndian16(bytes, at);
        const int length = bigEndian16(bytes, at + 2);
        const qsizetype value = at + 4;
        if (value + length > bytes.size())
            break;
        const bool mapped = type == 0x0001;
        const bool xorMapped = type == 0x0020 || type == 0x8020;
        if (length >= 8 && byteAt(bytes, value + 1) == 1 && (mapped || xorMapped)) {
            int port = bigEndian16(bytes, value + 2);
            QByteArray address = bytes.mid(value + 4, 4);
            if (xorMapped) {
                port ^= 0x2112;
                for (int i = 0; i < 4; ++i)
                    address[i] = char(quint8(address[i]) ^ stunCookie[i]);
            }
            return StunAddress { IcmpPacket::dottedQuad(address), port };
        }
        at += 4 + length + ((4 - length % 4) % 4);
    }
    return std::nullopt;
}

std::optional<QString> RouterProbe::cleanDeviceText(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString clean;
    clean.reserve(std::min<qsizetype>(text->size(), maxTextLength));
    for (const QChar c : *text) {
        // Control and format characters (escapes, bidirectional overrides, line separators) could
        // rearrange or hide what the screen shows.
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph) {
            continue;
        }
        clean.append(c);
    }
    clean = clean.trimmed();
    if (clean.size() > maxTextLength) {
        qsizetype cut = maxTextLength;
        if (clean.at(cut - 1).isHighSurrogate())
            --cut;
        clean.truncate(cut);
    }
    return clean;
}

} // namespace lagwarden
