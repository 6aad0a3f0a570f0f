#include "services/probes/native/icmp_hop_probe.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "services/probes/native/darwin_icmp_probe.h"
#include "services/probes/native/linux_icmp_probes.h"
#include "support/hop_reply_printer.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono;

// A backend over a local socket pair: a peer thread writes "foreign" datagrams every `foreignEvery` and
// the probe's answer after `answerAfter`. It records what the probe asked of it.
class ScriptedBackend final : public IcmpSocketBackend {
public:
    struct Wait {
        microseconds wait;
    };

    std::optional<milliseconds> answerAfter;
    milliseconds foreignEvery { 0 };
    bool throwOnOpen = false;
    bool socketsOpen = true;

    ~ScriptedBackend() override
    {
        for (std::thread &peer : _peers)
            peer.join();
    }

    QString name() const override { return QStringLiteral("scripted"); }
    bool readsQuotedTos() const override { return false; }
    bool opens() const override { return socketsOpen; }

    std::variant<int, HopReply> open(const HopExchange &exchange) const override
    {
        if (throwOnOpen)
            throw std::runtime_error("the worker broke");
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
            return HopReply::failed("socketpair");
        std::lock_guard guard(_lock);
        _exchanges.push_back(exchange);
        _peers.emplace_back([peer = ends[1], answerAfter = answerAfter, foreignEvery = foreignEvery] {
            const auto start = steady_clock::now();
            bool answered = false;
            const int pace = int(foreignEvery > milliseconds(0) ? foreignEvery.count() : 1);
            for (;;) {
                bool sent = true;
                if (answerAfter && !answered && steady_clock::now() - start >= *answerAfter) {
                    sent = ::send(peer, "a", 1, MSG_NOSIGNAL) == 1;
                    answered = true;
                } else if (foreignEvery > milliseconds(0)) {
                    sent = ::send(peer, "f", 1, MSG_NOSIGNAL) == 1;
                }
                // Paces the peer, and ends it once the probe has closed its end.
                pollfd hangUp { peer, 0, 0 };
                if (!sent || ::poll(&hangUp, 1, pace) != 0)
                    break;
            }
            ::close(peer);
        });
        return ends[0];
    }

    bool send(int, const HopExchange &) const override { return true; }

    bool waitReadable(int socket, microseconds wait) const override
    {
        {
            std::lock_guard guard(_lock);
            _waits.push_back({ wait });
        }
        return IcmpSocketBackend::waitReadable(socket, wait);
    }

    std::optional<HopReply> readArrived(int socket, const HopExchange &exchange, const SentMark &sent) const override
    {
        char byte;
        while (::recv(socket, &byte, 1, MSG_DONTWAIT) == 1) {
            if (byte == 'a') {
                HopReply reply;
                reply.kind = HopReplyKind::echoReply;
                reply.address = IcmpPacket::dottedQuad(exchange.target);
                reply.rttMs = sent.rttMsTo(std::nullopt);
                return reply;
            }
        }
        return std::nullopt;
    }

    std::vector<HopExchange> exchanges() const
    {
        std::lock_guard guard(_lock);
        return _exchanges;
    }
    std::vector<Wait> waits() const
    {
        std::lock_guard guard(_lock);
        return _waits;
    }

private:
    mutable std::mutex _lock;
    mutable std::vector<HopExchange> _exchanges;
    mutable std::vector<Wait> _waits;
    mutable std::vector<std::thread> _peers;
};

class HopProbeWorkersTest : public ::testing::TestWithParam<HopProbeWorkers> {
protected:
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>();
    IcmpHopProbe probe { backend, GetParam() };
};

TEST_P(HopProbeWorkersTest, RefusesATargetThatIsNoIpv4LiteralBeforeOpeningASocket)
{
    for (const QString target : { "example.com", "1.2.3.256", " 192.0.2.1", "192.0.2", "::1", "" }) {
        SCOPED_TRACE(target.toStdString());
        EXPECT_EQ(test::waitFor(probe.probe(target, milliseconds(100), 1)),
            HopReply::failed("target is not an IPv4 literal"));
    }
    EXPECT_TRUE(backend->exchanges().empty());
}

TEST_P(HopProbeWorkersTest, SendsEachProbeWithTheNextSequenceAndItsOwnSettings)
{
    backend->answerAfter = milliseconds(0);
    const HopReply first = test::waitFor(probe.probe("192.0.2.9", seconds(5), 0));
    test::waitFor(probe.probe("198.51.100.7", seconds(5), 3, 0));
    test::waitFor(probe.probe("203.0.113.10", seconds(5), 255, 0xb8));

    EXPECT_EQ(first.kind, HopReplyKind::echoReply);
    EXPECT_EQ(first.address, "192.0.2.9");
    const std::vector<HopExchange> sent = backend->exchanges();
    ASSERT_EQ(sent.size(), 3u);
    const std::uint16_t identifier = std::uint16_t(::getpid() % 65536);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].identifier, identifier);
        EXPECT_EQ(sent[i].sequence, std::uint16_t(sent[0].sequence + i));
        EXPECT_EQ(sent[i].request, IcmpPacket::echoRequest(identifier, sent[i].sequence));
        EXPECT_EQ(sent[i].timeout, seconds(5));
    }
    EXPECT_EQ(sent[0].target, 0xc0000209u);
    // TTL 0 is the target's pseudo-hop: it goes out with a normal time-to-live (Linux refuses IP_TTL 0).
    EXPECT_EQ(sent[0].ttl, 64);
    EXPECT_EQ(sent[0].tos, std::nullopt);
    EXPECT_EQ(sent[1].ttl, 3);
    EXPECT_EQ(sent[1].tos, 0); // a TOS of 0 is still set
    EXPECT_EQ(sent[2].ttl, 255);
    EXPECT_EQ(sent[2].tos, 0xb8);
}

TEST_P(HopProbeWorkersTest, TimesOutWhileOnlyForeignRepliesArrive)
{
    backend->foreignEvery = milliseconds(5);
    const auto started = steady_clock::now();
    EXPECT_EQ(test::waitFor(probe.probe("192.0.2.9", milliseconds(200), 2)), HopReply::timedOut());
    EXPECT_GE(steady_clock::now() - started, milliseconds(200));
}

TEST_P(HopProbeWorkersTest, CountsEachProbeFromItsStartToItsEndHoweverItEnds)
{
    // The count is the process's: an earlier test's probe may still be waiting out its limit.
    ASSERT_TRUE(test::spinUntil([] { return IcmpHopProbe::probesInFlight() == 0; }));
    auto silent = probe.probe("192.0.2.9", milliseconds(100), 2);
    auto refused = probe.probe("192.0.2.9", milliseconds(100), 256);
    EXPECT_EQ(IcmpHopProbe::probesInFlight(), 1);
    EXPECT_EQ(test::waitFor(std::move(refused)), HopReply::failed("IP_TTL refused"));
    EXPECT_EQ(IcmpHopProbe::probesInFlight(), 1);
    EXPECT_EQ(test::waitFor(std::move(silent)), HopReply::timedOut());
    EXPECT_EQ(IcmpHopProbe::probesInFlight(), 0);
}

TEST_P(HopProbeWorkersTest, AnUnexpectedFailureOfTheWorkIsAFailedReply)
{
    backend->throwOnOpen = true;
    EXPECT_EQ(test::waitFor(probe.probe("192.0.2.9", milliseconds(100), 1)), HopReply::failed("the worker broke"));
}

TEST_P(HopProbeWorkersTest, ReportsItsBackend)
{
    EXPECT_EQ(probe.backendName(), "scripted");
    EXPECT_FALSE(probe.readsQuotedTos());
    EXPECT_TRUE(test::waitFor(probe.available()));
    backend->socketsOpen = false;
    EXPECT_FALSE(test::waitFor(probe.available()));
}

TEST_P(HopProbeWorkersTest, RefusesATtlOrTosTheHeaderCannotCarry)
{
    EXPECT_EQ(test::waitFor(probe.probe("192.0.2.9", milliseconds(100), 256)), HopReply::failed("IP_TTL refused"));
    // Linux would read -1 as "the default".
    EXPECT_EQ(test::waitFor(probe.probe("192.0.2.9", milliseconds(100), -1)), HopReply::failed("IP_TTL refused"));
    EXPECT_EQ(test::waitFor(probe.probe("192.0.2.9", milliseconds(100), 1, 256)), HopReply::failed("IP_TOS refused"));
    EXPECT_TRUE(backend->exchanges().empty());
}

INSTANTIATE_TEST_SUITE_P(, HopProbeWorkersTest, ::testing::Values(HopProbeWorkers::pool, HopProbeWorkers::notifiers),
    [](const auto &info) { return info.param == HopProbeWorkers::pool ? "Pool" : "Notifiers"; });

// The Part's loop set the whole time-out before every receive, so each foreign reply could start the
// wait anew; each wait is now the time left.
TEST(HopExchange, WaitsOnlyForTheTimeLeftBeforeEachReceive)
{
    ScriptedBackend backend;
    backend.foreignEvery = milliseconds(5);
    HopExchange exchange;
    exchange.timeout = milliseconds(150);
    EXPECT_EQ(runHopExchange(backend, exchange), HopReply::timedOut());

    const auto waits = backend.waits();
    ASSERT_GE(waits.size(), 3u);
    EXPECT_LE(waits.front().wait, milliseconds(150));
    for (std::size_t i = 1; i < waits.size(); ++i)
        EXPECT_LT(waits[i].wait, waits[i - 1].wait) << i;
}

// Loopback is the one place a test may send to without a namespace of its own.
class LoopbackHopProbeTest : public ::testing::TestWithParam<HopProbeWorkers> { };

TEST_P(LoopbackHopProbeTest, TheRawBackendGetsTheEchoWithItsTypeOfService)
{
#ifdef __linux__
    if (!LinuxRawIcmpProbe::permitted())
        GTEST_SKIP() << "opening a raw ICMP socket needs CAP_NET_RAW";
    LinuxRawIcmpProbe probe(GetParam());
    EXPECT_EQ(probe.backendName(), "linux-icmp-raw");
    EXPECT_TRUE(probe.readsQuotedTos());
    EXPECT_TRUE(test::waitFor(probe.available()));
    const HopReply plain = test::waitFor(probe.probe("127.0.0.1", seconds(2), 64));
    EXPECT_EQ(plain.kind, HopReplyKind::echoReply);
    EXPECT_EQ(plain.address, "127.0.0.1");
    ASSERT_TRUE(plain.rttMs);
    EXPECT_GT(*plain.rttMs, 0.0);
    EXPECT_EQ(plain.replyTos, 0);
    EXPECT_EQ(plain.quotedTos, std::nullopt);
    // Linux answers an echo with the request's own type-of-service byte.
    const HopReply marked = test::waitFor(probe.probe("127.0.0.1", seconds(2), 64, 0x20));
    EXPECT_EQ(marked.kind, HopReplyKind::echoReply);
    EXPECT_EQ(marked.replyTos, 0x20);
#else
    GTEST_SKIP() << "Linux backends only";
#endif
}

TEST_P(LoopbackHopProbeTest, ManyOverlappingProbesEachGetTheirOwnEcho)
{
#ifdef __linux__
    if (!LinuxRawIcmpProbe::permitted())
        GTEST_SKIP() << "opening a raw ICMP socket needs CAP_NET_RAW";
    LinuxRawIcmpProbe probe(GetParam());
    std::vector<QCoro::Task<HopReply>> probes;
    for (int i = 0; i < 40; ++i)
        probes.push_back(probe.probe("127.0.0.1", seconds(5), 64));
    for (auto &running : probes) {
        const HopReply reply = test::waitFor(std::move(running));
        EXPECT_EQ(reply.kind, HopReplyKind::echoReply);
    }
#else
    GTEST_SKIP() << "Linux backends only";
#endif
}

INSTANTIATE_TEST_SUITE_P(, LoopbackHopProbeTest, ::testing::Values(HopProbeWorkers::pool, HopProbeWorkers::notifiers),
    [](const auto &info) { return info.param == HopProbeWorkers::pool ? "Pool" : "Notifiers"; });

TEST(NativeHopProbeForPlatform, PicksTheBackendThisProcessMayUse)
{
    const auto probe = nativeHopProbeForPlatform();
    ASSERT_TRUE(probe);
#if defined(__linux__)
    EXPECT_EQ(probe->backendName(), LinuxRawIcmpProbe::permitted() ? "linux-icmp-raw" : "linux-icmp-dgram");
#endif
    EXPECT_EQ(DarwinIcmpProbe().backendName(), "darwin-icmp-dgram");
    EXPECT_TRUE(DarwinIcmpProbe().readsQuotedTos());
}

} // namespace
} // namespace lagwarden
