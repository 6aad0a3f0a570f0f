#include "services/probes/native/icmp_hop_probe.h"

#include <cerrno>
#include <cmath>

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/async.h"
#include "core/in_flight.h"
#include "core/ipv4_address_class.h"

namespace lagwarden {

using namespace std::chrono;

HopReply HopReply::failed(QString error)
{
    HopReply reply;
    reply.kind = HopReplyKind::failed;
    reply.error = std::move(error);
    return reply;
}

HopReply HopReply::timedOut()
{
    return HopReply {};
}

IcmpExpectation HopExchange::expectation(bool compareIdentifier) const
{
    IcmpExpectation expected;
    expected.sequence = sequence;
    if (compareIdentifier)
        expected.identifier = identifier;
    expected.target = target;
    return expected;
}

SentMark SentMark::now()
{
    SentMark mark;
    ::clock_gettime(CLOCK_REALTIME, &mark.realtime);
    mark.steady = steady_clock::now();
    return mark;
}

double SentMark::rttMsTo(const std::optional<timespec> &arrival, steady_clock::time_point readAt) const
{
    if (arrival) {
        const long long ns
            = (arrival->tv_sec - realtime.tv_sec) * 1'000'000'000LL + (arrival->tv_nsec - realtime.tv_nsec);
        if (ns > 0)
            return double(ns / 1000) / 1000.0;
    }
    return double(duration_cast<microseconds>(readAt - steady).count()) / 1000.0;
}

double SentMark::rttMsTo(const std::optional<timespec> &arrival) const
{
    return rttMsTo(arrival, steady_clock::now());
}

bool IcmpSocketBackend::send(int socket, const HopExchange &exchange) const
{
    sockaddr_in address {};
#ifdef __APPLE__
    address.sin_len = sizeof(address);
#endif
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(exchange.target);
    return ::sendto(socket, exchange.request.constData(), size_t(exchange.request.size()), 0,
               reinterpret_cast<const sockaddr *>(&address), sizeof(address))
        >= 0;
}

bool IcmpSocketBackend::waitReadable(int socket, microseconds wait) const
{
    pollfd entry { socket, POLLIN, 0 };
    const timespec limit { time_t(wait.count() / 1'000'000), long(wait.count() % 1'000'000) * 1000 };
    const int ready = ::ppoll(&entry, 1, &limit, nullptr);
    // A signal is no reason to stop: the caller works out the time left and waits again.
    return ready > 0 || (ready < 0 && errno == EINTR);
}

namespace {

// Closes the probe's socket on every way out.
class SocketGuard {
public:
    explicit SocketGuard(int socket)
        : _socket(socket)
    {
    }
    ~SocketGuard() { ::close(_socket); }
    SocketGuard(const SocketGuard &) = delete;
    SocketGuard &operator=(const SocketGuard &) = delete;
    operator int() const { return _socket; }

private:
    int _socket;
};

QString failureText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("unexpected failure of the probe's worker");
    }
}

// Sized for a whole round: the global pool's 8 threads would queue a 30-hop round behind each other.
QThreadPool &hopProbePool()
{
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(64);
        created->setObjectName(QStringLiteral("hop probes"));
        return created;
    }();
    return *pool;
}

InFlightCount probesNotEnded;

} // namespace

HopReply runHopExchange(const IcmpSocketBackend &backend, const HopExchange &exchange) noexcept
{
    try {
        auto opened = backend.open(exchange);
        if (auto *refused = std::get_if<HopReply>(&opened))
            return *refused;
        const SocketGuard socket(std::get<int>(opened));
        const SentMark sent = SentMark::now();
        if (!backend.send(socket, exchange))
            return HopReply::failed(QStringLiteral("sendto failed"));
        const auto deadline = sent.steady + exchange.timeout;
        for (;;) {
            const auto left = duration_cast<microseconds>(deadline - steady_clock::now());
            if (left <= microseconds(0) || !backend.waitReadable(socket, left))
                break;
            if (auto reply = backend.readArrived(socket, exchange, sent))
                return *reply;
        }
        return HopReply::timedOut();
    } catch (...) {
        return HopReply::failed(failureText(std::current_exception()));
    }
}

IcmpHopProbe::IcmpHopProbe(std::shared_ptr<const IcmpSocketBackend> backend, HopProbeWorkers workers)
    : _receiveStamps(holdReceiveStamps())
    , _backend(std::move(backend))
    , _workers(workers)
    , _sequence(std::uint16_t(QDateTime::currentMSecsSinceEpoch() % 32768))
{
}

QString IcmpHopProbe::backendName() const
{
    return _backend->name();
}

bool IcmpHopProbe::readsQuotedTos() const
{
    return _backend->readsQuotedTos();
}

std::uint16_t IcmpHopProbe::requestIdentifier()
{
    return std::uint16_t(::getpid() % 65536);
}

int IcmpHopProbe::probesInFlight()
{
    return probesNotEnded.value();
}

QCoro::Task<bool> IcmpHopProbe::available()
{
    std::shared_ptr<const IcmpSocketBackend> backend = _backend;
    QFuture<bool> opens = QtConcurrent::run(&hopProbePool(), [backend] { return backend->opens(); });
    try {
        co_return co_await opens;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<HopReply> IcmpHopProbe::probe(QString target, microseconds timeout, int ttl)
{
    return probe(std::move(target), timeout, ttl, std::nullopt);
}

QCoro::Task<HopReply> IcmpHopProbe::probe(QString target, microseconds timeout, int ttl, std::optional<int> tos)
{
    const InFlightCount::Scope inFlight(probesNotEnded);
    const auto octets = Ipv4AddressClass::parseIpv4(target);
    if (!octets)
        co_return HopReply::failed(QStringLiteral("target is not an IPv4 literal"));
    // Linux would take -1 as "the default": a TTL the header cannot carry is refused on every platform.
    if (ttl < 0 || ttl > 255)
        co_return HopReply::failed(QStringLiteral("IP_TTL refused"));
    if (tos && (*tos < 0 || *tos > 255))
        co_return HopReply::failed(QStringLiteral("IP_TOS refused"));
    // Advanced here, on the caller's thread, so overlapping probes carry different numbers.
    ++_sequence;
    HopExchange exchange;
    exchange.target = std::uint32_t((*octets)[0]) << 24 | std::uint32_t((*octets)[1]) << 16
        | std::uint32_t((*octets)[2]) << 8 | std::uint32_t((*octets)[3]);
    exchange.identifier = requestIdentifier();
    exchange.sequence = _sequence;
    exchange.request = IcmpPacket::echoRequest(exchange.identifier, exchange.sequence);
    exchange.timeout = std::max(timeout, microseconds(0));
    // The target's pseudo-hop is probed at TTL 0 by its callers: it means the target itself.
    exchange.ttl = ttl == 0 ? normalTtl : ttl;
    exchange.tos = tos;
    try {
        if (_workers == HopProbeWorkers::pool)
            co_return co_await _onPool(_backend, std::move(exchange));
        co_return co_await _withNotifiers(_backend, std::move(exchange));
    } catch (...) {
        co_return HopReply::failed(failureText(std::current_exception()));
    }
}

QCoro::Task<HopReply> IcmpHopProbe::_onPool(std::shared_ptr<const IcmpSocketBackend> backend, HopExchange exchange)
{
    QFuture<HopReply> work
        = QtConcurrent::run(&hopProbePool(), [backend, exchange] { return runHopExchange(*backend, exchange); });
    co_return co_await work;
}

QCoro::Task<HopReply> IcmpHopProbe::_withNotifiers(
    std::shared_ptr<const IcmpSocketBackend> backend, HopExchange exchange)
{
    auto opened = backend->open(exchange);
    if (auto *refused = std::get_if<HopReply>(&opened))
        co_return *refused;
    // Declared first, so the notifier is gone before the socket closes.
    const SocketGuard socket(std::get<int>(opened));
    const SentMark sent = SentMark::now();
    if (!backend->send(socket, exchange))
        co_return HopReply::failed(QStringLiteral("sendto failed"));

    Completion<HopReply> done;
    QSocketNotifier notifier(socket, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&done, &backend, &exchange, &sent, &socket] {
        if (done.isDone())
            return;
        if (auto reply = backend->readArrived(socket, exchange, sent))
            done.set(*reply);
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    // A coarse timer may fire up to 5 % early.
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, [&done] { done.set(HopReply::timedOut()); });
    deadline.start(int(std::ceil(double(exchange.timeout.count()) / 1000.0)));
    HopReply reply = co_await done.wait();
    co_return reply;
}

} // namespace lagwarden
