#include "services/fix/macos_fix_service.h"

#include <algorithm>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include "core/async.h"
#include "core/json.h"
#include "services/fix/macos_command_service.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/network_platform_adapter.h"

namespace lagwarden {

namespace {

using namespace std::chrono_literals;

const QString networksetup = QStringLiteral("/usr/sbin/networksetup");
const QString pingTarget = QStringLiteral("1.1.1.1");
const QString publicResolvers = QStringLiteral("1.1.1.1 1.0.0.1");
// The gap from the best link at which a better order is proposed, in ms.
constexpr double betterLinkMarginMs = 5.0;

void requireAlive(const QPointer<MacosFixService> &self)
{
    if (!self)
        throw std::runtime_error("The macOS fix service has closed.");
}

QString encodeComponent(const QString &text)
{
    // As URI components are encoded: letters, digits and "-_.!~*'()" stay.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!~*'()")));
}

QStringList serviceNames(const QString &listing)
{
    static const QRegularExpression line(
        QStringLiteral(R"(^\((?:\d+|\*)\) (.+)$)"), QRegularExpression::MultilineOption);
    QStringList names;
    for (QRegularExpressionMatchIterator it = line.globalMatch(listing); it.hasNext();) {
        QString name = it.next().captured(1).trimmed();
        if (name.startsWith(QLatin1Char('*')))
            name = name.mid(1).trimmed();
        names.append(name);
    }
    return names;
}

QString encodeOrder(const QStringList &names)
{
    Json array = Json::array();
    for (const QString &name : names)
        array.push_back(name.toStdString());
    return QString::fromStdString(array.dump());
}

// None unless the text is a JSON array of texts.
std::optional<QStringList> decodeOrder(const QString &text)
{
    const std::optional<Json> array = json::parse(text.toUtf8());
    if (!array || !array->is_array())
        return std::nullopt;
    QStringList names;
    for (const Json &name : *array) {
        if (!name.is_string())
            return std::nullopt;
        names.append(QString::fromStdString(name.get<std::string>()));
    }
    return names;
}

QCoro::Task<QHostInfo> lookUp(QString name)
{
    Completion<QHostInfo> done;
    QHostInfo::lookupHost(name, [done](const QHostInfo &info) mutable { done.set(info); });
    co_return co_await done.wait();
}

} // namespace

QString macosFixKey(MacosFixKind kind, const QString &location, const QString &service)
{
    return QStringLiteral("mac-fix:") + nameOf(kind) + QLatin1Char(':') + encodeComponent(location) + QLatin1Char(':')
        + encodeComponent(service);
}

QCoro::Task<std::optional<double>> timeSystemDnsLookup(QString name)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    const QHostInfo info = co_await withTimeout(lookUp(name), 3s);
    if (info.error() != QHostInfo::NoError)
        throw std::runtime_error("DNS lookup failed: " + info.errorString().toStdString());
    const double elapsedMs = double(stopwatch.nsecsElapsed() / 1000) / 1000.0;
    const QList<QHostAddress> addresses = info.addresses();
    const bool answered = std::any_of(addresses.cbegin(), addresses.cend(),
        [](const QHostAddress &address) { return address.protocol() == QAbstractSocket::IPv4Protocol; });
    co_return answered ? std::optional<double>(elapsedMs) : std::nullopt;
}

MacosFixService::MacosFixService(MacosCommandService &commands, std::shared_ptr<const DesktopCommandRunner> runner,
    const NetworkPlatformAdapter &adapter, MacosDnsTimer timeDnsLookup, MacosFixSettings settings, QObject *parent)
    : QObject(parent)
    , _commands(commands)
    , _runner(std::move(runner))
    , _adapter(adapter)
    , _timeDnsLookup(std::move(timeDnsLookup))
    , _settings(std::move(settings))
{
}

QCoro::Task<QString> MacosFixService::_read(QString executable, QStringList arguments)
{
    const std::shared_ptr<const DesktopCommandRunner> runner = _runner;
    const DesktopCommandResult result = co_await runner->run(executable, arguments, _settings.readLimit);
    if (result.exitCode != 0)
        throw MacosStateError(QStringLiteral("Could not read macOS network settings."));
    QString output = result.stdout;
    while (output.endsWith(QLatin1Char('\n')))
        output.chop(1);
    co_return output;
}

QCoro::Task<QString> MacosFixService::_location()
{
    const QStringList arguments { QStringLiteral("-getcurrentlocation") };
    QString location = co_await _read(networksetup, arguments);
    if (location.trimmed().isEmpty())
        throw MacosStateError(QStringLiteral("Network location unavailable."));
    co_return location;
}

QCoro::Task<MacosFixSnapshot> MacosFixService::_snapshot(MacosFixKind kind, QString location, QString service)
{
    QPointer<MacosFixService> self(this);
    const QStringList locationArguments { QStringLiteral("-getcurrentlocation") };
    const QStringList orderArguments { QStringLiteral("-listnetworkserviceorder") };
    const QString current = co_await _location();
    requireAlive(self);
    if (current != location)
        throw MacosStateError(QStringLiteral("Switch back to the original network location first."));
    const QString listing = co_await _read(networksetup, orderArguments);
    requireAlive(self);
    const QStringList names = serviceNames(listing);
    const bool usable = !names.isEmpty() && QSet<QString>(names.cbegin(), names.cend()).size() == names.size()
        && std::none_of(names.cbegin(), names.cend(),
            [](const QString &name) { return name.isEmpty() || name.startsWith(QLatin1Char('-')); });
    if (!usable)
        throw MacosStateError(QStringLiteral("Network service order unavailable."));
    MacosFixSnapshot snapshot;
    snapshot.checks = {
        { { networksetup, locationArguments, false }, current },
        { { networksetup, orderArguments, false }, listing },
    };
    if (kind == MacosFixKind::connection) {
        snapshot.value = encodeOrder(names);
        co_return snapshot;
    }
    if (!names.contains(service) || !isValidMacosService(service))
        throw MacosStateError(QStringLiteral("Network service unavailable."));
    const QStringList dnsArguments { QStringLiteral("-getdnsservers"), service };
    const QString servers = co_await _read(networksetup, dnsArguments);
    requireAlive(self);
    snapshot.checks.append({ { networksetup, dnsArguments, false }, servers });
    if (servers.contains(QLatin1String("aren't any"))) {
        snapshot.value = QString::fromLatin1(macosMissingValue);
        co_return snapshot;
    }
    QStringList lines;
    for (const QString &line : servers.split(QLatin1Char('\n')))
        lines.append(line.trimmed());
    if (!std::all_of(lines.cbegin(), lines.cend(), isValidResolver))
        throw MacosStateError(QStringLiteral("Could not read the current DNS servers."));
    snapshot.value = lines.join(QLatin1Char(' '));
    co_return snapshot;
}

QCoro::Task<QString> MacosFixService::readValue(MacosFixKind kind, QString location, QString service)
{
    const MacosFixSnapshot snapshot = co_await _snapshot(kind, std::move(location), std::move(service));
    co_return snapshot.value;
}

QCoro::Task<void> MacosFixService::write(
    MacosFixKind kind, QString location, QString service, QString expected, QString target)
{
    QPointer<MacosFixService> self(this);
    const MacosFixSnapshot snapshot = co_await _snapshot(kind, location, service);
    requireAlive(self);
    if (snapshot.value != expected)
        throw MacosStateError(QStringLiteral("Network settings changed. Review them again."));
    if (kind == MacosFixKind::dns) {
        const MacosDnsServersOperation &dns
            = static_cast<const MacosDnsServersOperation &>(*MacosOptimizerCatalog::operation("macos-dns-servers"));
        const QList<MacosProcessSpec> change = dns.restore({ QString(), service }, target);
        // The privileged shell re-reads the location, the order and the servers, and stops if any moved.
        co_await _commands.runLocalFix(change.first(), snapshot.checks);
        co_return;
    }
    const std::optional<QStringList> current = decodeOrder(snapshot.value);
    const std::optional<QStringList> order = decodeOrder(target);
    const bool sameNames = current && order && order->size() == current->size()
        && QSet<QString>(order->cbegin(), order->cend()).size() == order->size()
        && std::all_of(order->cbegin(), order->cend(), [&](const QString &name) { return current->contains(name); });
    if (!sameNames)
        throw MacosStateError(QStringLiteral("The list of network services changed."));
    // The names reach the root shell as quoted words: refuse any that could end a word or read as an option.
    for (const QString &name : *order)
        if (!isSafeMacosServiceName(name))
            throw UnsafeMacosValue(QStringLiteral("macOS network fix"));
    MacosProcessSpec change { networksetup, QStringList { QStringLiteral("-ordernetworkservices") } + *order, true };
    // Step one has just re-read the same state: no re-checks.
    co_await _commands.runLocalFix(std::move(change));
}

QCoro::Task<MacosFixReview> MacosFixService::review(MacosFixKind kind)
{
    QPointer<MacosFixService> self(this);
    const QString noService = QStringLiteral("No supported default network service was found.");
    QString location;
    try {
        location = co_await _location();
    } catch (const DesktopCommandUnavailable &) {
        // A machine without the tool has no service this fix can act on.
        throw MacosStateError(noService);
    }
    requireAlive(self);
    const std::optional<MacosNetworkTarget> target = co_await _commands.resolveTarget(true);
    requireAlive(self);
    if (!target)
        throw MacosStateError(noService);
    if (kind == MacosFixKind::dns)
        co_return co_await _reviewDns(location, *target);
    co_return co_await _reviewConnection(location, *target);
}

QCoro::Task<MacosFixReview> MacosFixService::_reviewDns(QString location, MacosNetworkTarget target)
{
    QPointer<MacosFixService> self(this);
    MacosFixReview review { MacosFixKind::dns, location, target.service, {}, std::nullopt, std::nullopt, {} };
    review.current = co_await readValue(MacosFixKind::dns, location, target.service);
    requireAlive(self);
    if (review.current != publicResolvers) {
        const bool answers = co_await _resolverAnswers();
        requireAlive(self);
        if (answers)
            review.proposed = publicResolvers;
    }
    review.latency = co_await _dnsTiming();
    co_return review;
}

QCoro::Task<MacosFixReview> MacosFixService::_reviewConnection(QString location, MacosNetworkTarget target)
{
    QPointer<MacosFixService> self(this);
    MacosFixReview review { MacosFixKind::connection, location, QString(), {}, std::nullopt, std::nullopt, {} };
    review.current = co_await readValue(MacosFixKind::connection, location, QString());
    requireAlive(self);
    const QStringList orderArguments { QStringLiteral("-listnetworkserviceorder") };
    const QList<MacosServiceDevice> devices = parseServiceOrder(co_await _read(networksetup, orderArguments));
    requireAlive(self);

    // Wired and built-in interfaces; the pings run side by side (a task starts when it is made).
    static const QRegularExpression wired(QStringLiteral(R"(\Aen\d+\z)"));
    QList<MacosServiceDevice> measured;
    std::vector<QCoro::Task<std::optional<double>>> pings;
    for (const MacosServiceDevice &device : devices) {
        if (!wired.match(device.device).hasMatch())
            continue;
        measured.append(device);
        pings.push_back(_ping(device.device));
    }
    for (qsizetype i = 0; i < measured.size(); ++i) {
        const std::optional<double> latency = co_await std::move(pings[size_t(i)]);
        if (latency)
            review.samples.append({ measured.at(i).device, *latency, measured.at(i).service });
    }
    requireAlive(self);
    std::stable_sort(review.samples.begin(), review.samples.end(),
        [](const MacosLinkSample &a, const MacosLinkSample &b) { return a.latency < b.latency; });

    const auto currentLink = std::find_if(review.samples.cbegin(), review.samples.cend(),
        [&](const MacosLinkSample &sample) { return sample.device == target.interface; });
    if (currentLink != review.samples.cend())
        review.latency = currentLink->latency;
    if (currentLink == review.samples.cend()
        || currentLink->latency - review.samples.first().latency < betterLinkMarginMs)
        co_return review;
    std::optional<QStringList> order = decodeOrder(review.current);
    if (!order)
        co_return review;
    const qsizetype best = order->indexOf(review.samples.first().service);
    const qsizetype current = order->indexOf(currentLink->service);
    if (current < 0 || best < 0 || current >= best)
        co_return review;
    order->move(best, current);
    review.proposed = encodeOrder(*order);
    co_return review;
}

QCoro::Task<std::optional<double>> MacosFixService::measure(MacosFixKind kind)
{
    if (kind == MacosFixKind::connection)
        co_return co_await _ping(std::nullopt);
    co_return co_await _dnsTiming();
}

QCoro::Task<std::optional<double>> MacosFixService::_ping(std::optional<QString> device)
{
    try {
        const PingSummarySpec ping = _adapter.pingSummaryCommand(pingTarget, device);
        const std::shared_ptr<const DesktopCommandRunner> runner = _runner;
        const DesktopCommandResult result
            = co_await runner->run(ping.command.executable, ping.command.arguments, _settings.readLimit);
        const std::optional<PingSummary> summary = ping.read(result);
        if (!summary || summary->received < 4)
            co_return std::nullopt;
        co_return summary->averageMs;
    } catch (const std::exception &) {
        // A ping that cannot run, or runs out of time, measures nothing.
        co_return std::nullopt;
    }
}

QCoro::Task<bool> MacosFixService::_resolverAnswers()
{
    const QStringList arguments { QStringLiteral("+time=2"), QStringLiteral("+tries=1"), QStringLiteral("+short"),
        QStringLiteral("@1.1.1.1"), _settings.resolverCheckName, QStringLiteral("A") };
    try {
        const QString output = co_await _read(QStringLiteral("/usr/bin/dig"), arguments);
        for (const QString &line : output.split(QLatin1Char('\n')))
            if (const QString answer = line.trimmed(); !answer.contains(QLatin1Char(':')) && isValidResolver(answer))
                co_return true;
    } catch (const std::exception &) {
    }
    co_return false;
}

QCoro::Task<std::optional<double>> MacosFixService::_dnsTiming()
{
    const MacosDnsTimer timeLookup = _timeDnsLookup;
    const QStringList names = _settings.timingNames;
    QList<double> times;
    for (const QString &name : names) {
        try {
            const std::optional<double> elapsed = co_await timeLookup(name);
            if (elapsed)
                times.append(*elapsed);
        } catch (const std::exception &) {
            // One failed lookup ends the measurement: the rest would not tell the resolver's speed.
            co_return std::nullopt;
        }
    }
    std::sort(times.begin(), times.end());
    if (times.size() >= 3)
        co_return times.at(1);
    if (times.size() == 2)
        co_return times.at(1);
    co_return std::nullopt;
}

} // namespace lagwarden
