#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <ctime>

#include "services/probes/native/native_hop_probe.h"

namespace lagwarden {

// Everything one probe's socket work needs, copied to it: nothing is shared with the caller.
struct HopExchange {
    std::uint32_t target = 0; // host order
    QByteArray request; // the echo request, checksum included
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    std::chrono::microseconds timeout { 0 };
    int ttl = 64;
    std::optional<int> tos;

    IcmpExpectation expectation(bool compareIdentifier) const;
};

// When the request left: the steady clock for the wait, the real-time clock to compare with the kernel's
// receive stamps.
struct SentMark {
    std::chrono::steady_clock::time_point steady;
    timespec realtime {};

    static SentMark now();
    // Milliseconds from the send to `arrival` (the kernel's receive stamp, on the real-time clock). Without
    // one, or with one that is not later than the send, to `readAt`: the clock read right after the
    // receive call that returned the reply, so the reply is timed when it was read instead.
    double rttMsTo(const std::optional<timespec> &arrival, std::chrono::steady_clock::time_point readAt) const;
    // The same, read at the call.
    double rttMsTo(const std::optional<timespec> &arrival) const;
};

// Keeps the kernel stamping arriving packets while it lives. On Linux the stamp of a packet is taken as
// it arrives only while some socket of the machine asks for stamps, and turning that on takes effect a
// moment after the request: a probe whose own socket were the only one asking would see its reply,
// which comes back within microseconds, arrive unstamped. Each probe instance holds one for its life;
// nothing elsewhere.
std::shared_ptr<const void> holdReceiveStamps();

// The socket work of one kind of ICMP socket. A backend keeps no state: one instance serves any number of
// probes at once, on any thread. Every socket it opens is non-blocking; the caller closes it.
class IcmpSocketBackend {
public:
    virtual ~IcmpSocketBackend() = default;

    virtual QString name() const = 0;
    virtual bool readsQuotedTos() const = 0;
    // A socket set up for `exchange` (time-to-live, type-of-service byte, what the backend needs to
    // receive), or the failed reply that names the step the system refused.
    virtual std::variant<int, HopReply> open(const HopExchange &exchange) const = 0;
    // Whether a socket of this kind opens here at all.
    virtual bool opens() const = 0;
    // Sends the request to the target; false when the system refused it.
    virtual bool send(int socket, const HopExchange &exchange) const;
    // Waits at most `wait` for something to read (an error-queue entry counts); false when nothing came.
    virtual bool waitReadable(int socket, std::chrono::microseconds wait) const;
    // Reads everything that is waiting, without blocking, and yields the first reply that answers
    // `exchange`; the rest is dropped.
    virtual std::optional<HopReply> readArrived(
        int socket, const HopExchange &exchange, const SentMark &sent) const = 0;
};

// One probe's socket work from open to close, blocking. Before each receive it waits only for the time
// left until the deadline, so replies of other probes cannot stretch the wait. Never throws.
HopReply runHopExchange(const IcmpSocketBackend &backend, const HopExchange &exchange) noexcept;

// Where the blocking work of a probe runs.
enum class HopProbeWorkers {
    // A worker thread of the hop probes' own pool (64 threads: a round of 30 hops and its target, with
    // room for a second tool), each probe blocking in poll for its time left.
    pool,
    // Non-blocking sockets on the caller's event loop, a socket notifier and a deadline timer each. The
    // round trip comes from the kernel's receive stamp, so a busy loop does not lengthen it.
    notifiers,
};

// The worker model the program uses (the cheaper of the two, bench/hop_probe).
inline constexpr HopProbeWorkers defaultHopProbeWorkers = HopProbeWorkers::notifiers;

// The caller's side of every native hop probe: checks the target, advances the sequence counter (on the
// caller's thread) and hands a copy of the request to the socket work. The platform probes below are this
// with their backend.
class IcmpHopProbe : public TosHopProbe {
public:
    IcmpHopProbe(std::shared_ptr<const IcmpSocketBackend> backend, HopProbeWorkers workers);

    QString backendName() const override;
    bool readsQuotedTos() const override;
    QCoro::Task<bool> available() override;
    using TosHopProbe::probe;
    QCoro::Task<HopReply> probe(QString target, std::chrono::microseconds timeout, int ttl) override;
    QCoro::Task<HopReply> probe(
        QString target, std::chrono::microseconds timeout, int ttl, std::optional<int> tos) override;

    HopProbeWorkers workers() const { return _workers; }
    // The identifier of every request: the process id modulo 65536.
    static std::uint16_t requestIdentifier();
    // How many probes of any instance, in the whole process, have started and not yet ended. A probe runs
    // until its reply or its time-out even when its caller has gone; a test that ends its process waits
    // for none to be left.
    static int probesInFlight();
    // The time-to-live a probe of ttl 0 (the target's pseudo-hop) is sent with. Linux refuses IP_TTL 0.
    static constexpr int normalTtl = 64;

private:
    static QCoro::Task<HopReply> _onPool(std::shared_ptr<const IcmpSocketBackend> backend, HopExchange exchange);
    static QCoro::Task<HopReply> _withNotifiers(std::shared_ptr<const IcmpSocketBackend> backend, HopExchange exchange);

    std::shared_ptr<const void> _receiveStamps; // holdReceiveStamps()
    std::shared_ptr<const IcmpSocketBackend> _backend;
    HopProbeWorkers _workers;
    std::uint16_t _sequence;
};

} // namespace lagwarden
