#include "services/watch/watch_probe.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <qcoro/qcorotimer.h>

#include "core/async.h"
#include "core/atomic_file.h"
#include "core/bounded_file_read.h"
#include "core/clock.h"
#include "core/instant.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/home/measurement_http_client.h"
#include "services/home/web_socket_probe.h"
#include "services/settings/telemetry_preference_store.h"
#include "services/support/app_telemetry_service.h"

namespace lagwarden {

namespace {

// The most of a log read whole: its 500 lines are a few hundred bytes each, so a file past it was not written
// by the log (copied, damaged or planted) and is kept aside unread.
constexpr qint64 maxLogBytes = 1 << 20;

QList<QByteArray> linesOf(const QByteArray &bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast(); // after the last line feed
    return lines;
}

QByteArray joined(const QList<QByteArray> &lines)
{
    QByteArray bytes;
    for (const QByteArray &line : lines)
        bytes += line + '\n';
    return bytes;
}

void appendAndSync(const QString &path, const QByteArray &bytes)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        throw StoreError(path, errno);
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            throw StoreError(path, error);
        }
        written += n;
    }
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced)
        throw StoreError(path, error);
}

// Whole milliseconds, or null.
Json roundedOrNull(const std::optional<double> &value)
{
    return value ? Json(qint64(std::llround(*value))) : Json(nullptr);
}

Json sourced(std::initializer_list<std::pair<const char *, Json>> properties)
{
    Json object { { "source", "background" } };
    for (const auto &[key, value] : properties)
        object[key] = value;
    return object;
}

// "timeout" for a time limit, else the name of the failure's kind.
QString failureReason(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TimeoutError &) {
        return QStringLiteral("timeout");
    } catch (...) {
        return failureKindName(std::current_exception());
    }
}

QUrl serverPath(QUrl server, const QString &path, const QString &query = {})
{
    QString base = server.path();
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    server.setPath(base + path);
    server.setQuery(query);
    return server;
}

// Pings every `spacing` until told to stop, the socket closes or it has sent all it may; an unanswered
// ping counts as `unansweredMs`.
QCoro::Task<void> sampleLoaded(
    WebSocketProbe *probe, std::shared_ptr<bool> stop, std::shared_ptr<QList<double>> loaded, LightCheckTimings timings)
{
    QPointer<WebSocketProbe> alive(probe);
    while (!*stop && alive && !alive->isClosed() && alive->sent() < WebSocketProbe::maxPings) {
        std::optional<double> rtt;
        try {
            rtt = co_await alive->ping();
        } catch (const TimeoutError &) {
        }
        loaded->append(rtt.value_or(timings.unansweredPingMs));
        if (*stop)
            break;
        co_await QCoro::sleepFor(timings.loadedPingSpacing);
    }
}

} // namespace

WatchProbeLog::WatchProbeLog(AppDirectories directories, const Clock &clock, int lineLimit)
    : _directories(std::move(directories))
    , _clock(clock)
    , _lineLimit(lineLimit)
{
}

QCoro::Task<void> WatchProbeLog::add(QString name, Json properties)
{
    if (!properties.is_object())
        properties = Json::object();
    properties["at"] = formatIsoUtc(_clock.now()).toStdString();
    const Json line { { "name", name.toStdString() }, { "properties", properties } };
    const QString file = path();
    ensureFolder(_directories.applicationSupport());
    if (QFileInfo(file).size() > maxLogBytes)
        keepAside(file, _clock); // a new log begins beside it
    const QByteArray bytes = json::dump(line) + '\n';
    appendAndSync(file, bytes);
    // The cap: only the newest lines could ever be sent.
    const FileRead read = readWholeFile(file, maxLogBytes + bytes.size());
    if (read.status == FileReadStatus::ok) {
        const QList<QByteArray> lines = linesOf(read.bytes);
        if (lines.size() > _lineLimit)
            writeFileAtomically(file, joined(lines.mid(lines.size() - _lineLimit)));
    }
    co_return;
}

QCoro::Task<int> WatchProbeLog::flush(Sink sink)
{
    const QString file = path();
    const FileRead before = readWholeFile(file, maxLogBytes);
    if (before.status == FileReadStatus::malformed)
        keepAside(file, _clock);
    if (before.status != FileReadStatus::ok)
        co_return 0; // none, unreadable or kept aside: nothing to send and nothing to touch
    QList<QByteArray> lines = linesOf(before.bytes);
    if (lines.size() > _lineLimit)
        lines = lines.mid(lines.size() - _lineLimit);

    int sent = 0;
    qsizetype done = 0; // lines sent or dropped, from the front
    for (; done < lines.size(); ++done) {
        const std::optional<Json> decoded = json::parse(lines[done]);
        const std::optional<QString> name = decoded ? json::readString(*decoded, "name") : std::nullopt;
        const Json *properties = decoded ? json::readObject(*decoded, "properties") : nullptr;
        if (!name || !properties)
            continue; // no event: dropped
        const Json copy = *properties;
        bool delivered = false;
        try {
            delivered = co_await sink(*name, copy);
        } catch (...) {
        }
        if (!delivered)
            break;
        ++sent;
    }

    // What is left: the lines not yet sent, then whatever a wake wrote while this one sent.
    QList<QByteArray> remaining = lines.mid(done);
    const FileRead after = readWholeFile(file, maxLogBytes);
    if (after.status == FileReadStatus::ok && after.bytes.startsWith(before.bytes))
        remaining += linesOf(after.bytes.mid(before.bytes.size()));
    else if (after.status == FileReadStatus::ok)
        remaining = linesOf(after.bytes); // rewritten meanwhile: keep it whole rather than lose a line
    else if (after.status == FileReadStatus::malformed)
        keepAside(file, _clock); // grown past the bound meanwhile: not written over
    if (remaining.isEmpty())
        QFile::remove(file);
    else
        writeFileAtomically(file, joined(remaining));
    co_return sent;
}

std::optional<double> medianOf(QList<double> values)
{
    if (values.isEmpty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    if (values.size() % 2 == 1)
        return values[middle];
    return (values[middle - 1] + values[middle]) / 2.0;
}

QCoro::Task<LightCheckResult> runLightCheck(
    MeasurementHttpClient &client, QUrl measurementServer, LightCheckTimings timings)
{
    QPointer<MeasurementHttpClient> http(&client);
    QUrl echo = serverPath(measurementServer, QStringLiteral("/__ws"));
    echo.setScheme(measurementServer.scheme() == QLatin1String("http") ? QStringLiteral("ws") : QStringLiteral("wss"));
    std::unique_ptr<WebSocketProbe> probe = co_await openWebSocketProbe(echo, timings.probeOpenLimit);

    QList<double> idle;
    const auto loaded = std::make_shared<QList<double>>();
    const auto stop = std::make_shared<bool>(false);
    std::optional<QCoro::Task<void>> sampler;
    if (probe) {
        try {
            co_await probe->ping(); // the first round trip pays for the connection's warm-up
        } catch (const TimeoutError &) {
        }
        for (int i = 0; i < timings.idlePings; ++i) {
            try {
                if (const std::optional<double> rtt = co_await probe->ping())
                    idle.append(*rtt);
            } catch (const TimeoutError &) {
            }
        }
        sampler.emplace(sampleLoaded(probe.get(), stop, loaded, timings));
    }
    // Stops the sampler, waits for it and closes the echo, on every way out.
    const auto finishSampling = [](std::shared_ptr<bool> stop, std::optional<QCoro::Task<void>> *sampler,
                                    std::unique_ptr<WebSocketProbe> *probe) -> QCoro::Task<void> {
        *stop = true;
        if (*sampler)
            co_await std::move(**sampler);
        sampler->reset();
        if (*probe)
            (*probe)->close();
    };

    const Stopwatch stopwatch;
    const auto deadline = std::chrono::steady_clock::now() + timings.downloadDeadline;
    qint64 bytes = 0;
    std::exception_ptr failure;
    try {
        if (!http)
            throw HttpFailure(QStringLiteral("SocketException"), QStringLiteral("client closed"));
        HttpRequest request;
        request.url = serverPath(
            measurementServer, QStringLiteral("/__down"), QStringLiteral("bytes=%1").arg(timings.downloadBytes));
        request.headTimeout = timings.downloadDeadline;
        std::unique_ptr<HttpResponse> response = co_await http->send(std::move(request));
        if (response->status() >= 400)
            throw HttpFailure(QStringLiteral("HttpException"), QStringLiteral("download %1").arg(response->status()));
        response->setReadTimeout(timings.readLimit);
        try {
            while (bytes < timings.downloadBytes) {
                const qint64 size = co_await response->skipChunk();
                if (size == 0)
                    break; // the body's end
                bytes += size;
                if (std::chrono::steady_clock::now() > deadline)
                    break;
            }
        } catch (const TimeoutError &) {
            // Cut at the read limit: the check goes on with what arrived.
        }
        // Dropping the answer before its end cancels the rest of the body.
    } catch (...) {
        failure = std::current_exception();
    }
    const double seconds = stopwatch.elapsedSeconds();
    co_await finishSampling(stop, &sampler, &probe);
    if (failure)
        std::rethrow_exception(failure);

    LightCheckResult result;
    result.idleMs = medianOf(idle);
    result.loadedMs = medianOf(*loaded);
    result.bytes = bytes;
    result.mbps = seconds > 0 ? double(bytes) * 8.0 / 1'000'000.0 / seconds : 0.0;
    co_return result;
}

bool isOnWifi(const NetworkIdentity &defaultRoute)
{
    return defaultRoute.type == NetworkInterfaceType::wifi;
}

WatchProbeRunner::WatchProbeRunner(WatchProbeLog log, const Clock &clock, Check check,
    DefaultRouteReader readDefaultRoute, FlushCondition mayFlush, WatchProbeLog::Sink sink,
    std::chrono::milliseconds checkLimit)
    : _log(std::move(log))
    , _clock(clock)
    , _check(std::move(check))
    , _readDefaultRoute(std::move(readDefaultRoute))
    , _mayFlush(std::move(mayFlush))
    , _sink(std::move(sink))
    , _checkLimit(checkLimit)
{
}

QCoro::Task<void> WatchProbeRunner::_write(QString name, Json properties)
{
    try {
        co_await _log.add(std::move(name), std::move(properties));
    } catch (...) {
        // A log that cannot be written loses this line; the wake goes on.
    }
}

QCoro::Task<void> WatchProbeRunner::onWake(std::optional<QString> sentAt)
{
    // Names and properties are built in named locals: GCC 12 mishandles temporaries built inside a
    // co_await expression.
    Json wake = sourced({});
    if (sentAt) {
        if (const std::optional<Instant> sent = parseIsoInstant(*sentAt)) {
            // Whole seconds, cut towards zero: 42.9 s late is 42.
            wake["delaySeconds"] = sent->microsecondsTo(_clock.now()) / 1'000'000;
        }
    }
    const QString woke = QStringLiteral("watch.wake_received");
    co_await _write(woke, wake);

    const Stopwatch stopwatch;
    std::exception_ptr failure;
    try {
        NetworkIdentity route = NetworkIdentity::unknown();
        if (_readDefaultRoute)
            route = co_await _readDefaultRoute();
        if (!isOnWifi(route)) {
            const QString skipped = QStringLiteral("watch.check_skipped");
            const Json reason = sourced({ { "reason", "not_wifi" } });
            co_await _write(skipped, reason);
        } else {
            QCoro::Task<LightCheckResult> check = _check();
            const LightCheckResult result = co_await withTimeout(std::move(check), _checkLimit);
            const QString completed = QStringLiteral("watch.check_completed");
            const Json outcome = sourced({ { "durationMs", stopwatch.elapsedMilliseconds() },
                { "idleMs", roundedOrNull(result.idleMs) }, { "loadedMs", roundedOrNull(result.loadedMs) },
                { "mbps", qint64(std::llround(result.mbps)) }, { "bytes", result.bytes } });
            co_await _write(completed, outcome);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString failed = QStringLiteral("watch.check_failed");
        const Json reason = sourced({ { "reason", failureReason(failure).toStdString() } });
        co_await _write(failed, reason);
    }
    co_await flush();
}

QCoro::Task<void> WatchProbeRunner::flush()
{
    try {
        if (!_mayFlush)
            co_return;
        // Not in the condition above: GCC 12 miscompiles a co_await inside a short-circuit expression.
        const bool may = co_await _mayFlush();
        if (!may)
            co_return; // kept, capped, for a wake that may send it
        co_await _log.flush(_sink);
    } catch (...) {
        // The log stays as it is.
    }
}

namespace {

// An identity store that only reads the stored identity: the probe must never create one.
class StoredIdentityOnly final : public DesktopBillingIdentityStore {
public:
    explicit StoredIdentityOnly(std::shared_ptr<SecureDesktopBillingIdentityStore> store)
        : _store(std::move(store))
    {
    }
    QCoro::Task<DesktopBillingIdentity> loadOrCreate() override { return _load(_store); }

private:
    static QCoro::Task<DesktopBillingIdentity> _load(std::shared_ptr<SecureDesktopBillingIdentityStore> store)
    {
        std::optional<DesktopBillingIdentity> stored;
        if (store)
            stored = co_await store->readStored();
        if (!stored)
            throw std::logic_error("identity unavailable");
        co_return *stored;
    }
    std::shared_ptr<SecureDesktopBillingIdentityStore> _store;
};

QCoro::Task<LightCheckResult> lightCheckWithOwnClient(QUrl server, LightCheckTimings timings)
{
    // A client of this check alone, closed with this frame whatever the check did.
    MeasurementHttpClient client(HttpClientLimits {});
    co_return co_await runLightCheck(client, server, timings);
}

QCoro::Task<bool> identityStoredAndTelemetryOn(
    std::shared_ptr<SecureDesktopBillingIdentityStore> identities, std::shared_ptr<HttpAppTelemetryService> telemetry)
{
    if (!identities)
        co_return false;
    const std::optional<DesktopBillingIdentity> stored = co_await identities->readStored();
    if (!stored)
        co_return false;
    co_return co_await telemetry->isEnabled();
}

QCoro::Task<bool> deliver(std::shared_ptr<HttpAppTelemetryService> telemetry, QString name, Json properties)
{
    const bool delivered = co_await telemetry->deliverEvent(std::move(name), std::move(properties));
    co_return delivered;
}

QCoro::Task<void> wake(WatchProbeSystem system, std::optional<QString> sentAt)
{
    auto telemetry = std::make_shared<HttpAppTelemetryService>(system.network, system.serviceBaseUrl, system.appKey,
        std::make_shared<StoredIdentityOnly>(system.identityStore),
        HttpAppTelemetryService::defaultPreferenceStore(system.directories, system.clock), system.clock,
        system.redactor);
    const QUrl server(system.measurementServerUrl);
    const LightCheckTimings timings = system.checkTimings;
    const auto identities = system.identityStore;
    WatchProbeRunner runner(
        WatchProbeLog(system.directories, system.clock), system.clock,
        [server, timings] { return lightCheckWithOwnClient(server, timings); }, system.readDefaultRoute,
        [identities, telemetry] { return identityStoredAndTelemetryOn(identities, telemetry); },
        [telemetry](
            QString name, Json properties) { return deliver(telemetry, std::move(name), std::move(properties)); });
    co_await runner.onWake(std::move(sentAt));
}

} // namespace

QCoro::Task<void> watchProbeBackgroundHandler(Json data, WatchProbeSystem system)
{
    try {
        if (json::readString(data, "kind") != QStringLiteral("watch_wake"))
            co_return;
        co_await wake(std::move(system), json::readString(data, "sentAt"));
    } catch (...) {
        // A wake never fails towards whatever delivered it.
    }
}

} // namespace lagwarden
