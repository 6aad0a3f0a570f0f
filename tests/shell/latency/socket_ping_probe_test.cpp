#include "services/probes/socket_ping_probe.h"

#include <gtest/gtest.h>

#include "services/probes/native/native_hop_probe.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

// A hop probe that answers every request with one reply, opening or not as told, and counts its probes.
class ScriptedHopProbe final : public NativeHopProbe {
public:
    ScriptedHopProbe(bool opens, HopReply reply)
        : _opens(opens)
        , _reply(std::move(reply))
    {
    }
    QString backendName() const override { return QStringLiteral("scripted"); }
    bool readsQuotedTos() const override { return false; }
    QCoro::Task<bool> available() override { co_return _opens; }
    QCoro::Task<HopReply> probe(QString, std::chrono::microseconds timeout, int ttl) override
    {
        ++probes;
        lastTtl = ttl;
        lastTimeout = timeout;
        co_return _reply;
    }
    int probes = 0;
    int lastTtl = -1;
    std::chrono::microseconds lastTimeout { 0 };

private:
    bool _opens;
    HopReply _reply;
};

// The system ping's stand-in: one fixed result, and how often it was asked.
class CountingPing final : public PingProbe {
public:
    QCoro::Task<IcmpResult> probe(QString) const override
    {
        ++*asked;
        co_return IcmpResult { IcmpOutcome::success, 42.0 };
    }
    std::shared_ptr<int> asked = std::make_shared<int>(0);
};

HopReply echo(double ms)
{
    HopReply reply;
    reply.kind = HopReplyKind::echoReply;
    reply.address = QStringLiteral("192.0.2.1");
    reply.rttMs = ms;
    return reply;
}

TEST(SocketPingProbe, PingsOnTheSocketAndLeavesTheSystemPingForWhatItCannotAsk)
{
    struct Case {
        const char *name;
        bool opens;
        HopReply reply;
        QString target;
        IcmpResult expected;
        bool socketAsked;
    };
    const Case cases[] = {
        { "an echo reply", true, echo(12.5), QStringLiteral("192.0.2.1"), { IcmpOutcome::success, 12.5 }, true },
        { "no reply", true, HopReply::timedOut(), QStringLiteral("192.0.2.1"), { IcmpOutcome::failed, 0.0 }, true },
        { "a router's answer", true,
            [] {
                HopReply reply = echo(3.0);
                reply.kind = HopReplyKind::unreachable;
                return reply;
            }(),
            QStringLiteral("192.0.2.1"), { IcmpOutcome::failed, 0.0 }, true },
        { "a host name", true, echo(12.5), QStringLiteral("localhost"), { IcmpOutcome::success, 42.0 }, false },
        { "a socket that does not open", false, echo(12.5), QStringLiteral("192.0.2.1"), { IcmpOutcome::success, 42.0 },
            false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto sockets = std::make_shared<ScriptedHopProbe>(c.opens, c.reply);
        auto systemPing = std::make_shared<CountingPing>();
        const SocketPingProbe probe(sockets, systemPing, 2000ms);
        EXPECT_EQ(test::waitFor(probe.probe(c.target)), c.expected);
        EXPECT_EQ(sockets->probes, c.socketAsked ? 1 : 0);
        EXPECT_EQ(*systemPing->asked, c.socketAsked ? 0 : 1);
        if (c.socketAsked) {
            // The target's own reply at a normal time-to-live, waited for as long as the system ping would.
            EXPECT_EQ(sockets->lastTtl, 0);
            EXPECT_EQ(sockets->lastTimeout, 2000ms);
        }
    }
}

} // namespace
} // namespace lagwarden
