#include <chrono>
#include <iostream>
#include <vector>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <pthread.h>
#include <sched.h>

#include "core/ipv4_address_class.h"
#include "models/investigate/upload_lag_reading.h"
#include "services/home/connection_test_timings.h"
#include "services/probes/native/icmp_packet.h"
#include "services/probes/native/linux_icmp_probes.h"
#include "support/hop_reply_printer.h"
#include "support/network_test_bed.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono;
using test::HopBehaviour;
using test::NetworkTestBed;

const char *kindName(HopReplyKind kind)
{
    switch (kind) {
    case HopReplyKind::echoReply:
        return "echoReply";
    case HopReplyKind::timeExceeded:
        return "timeExceeded";
    case HopReplyKind::unreachable:
        return "unreachable";
    case HopReplyKind::timeout:
        return "timeout";
    case HopReplyKind::failed:
        return "failed";
    }
    return "";
}

template <typename T> Json orNull(const std::optional<T> &value)
{
    return value ? Json(*value) : Json();
}

Json replyJson(const HopReply &reply, double elapsedMs)
{
    return Json { { "kind", kindName(reply.kind) },
        { "address", reply.address ? Json(reply.address->toStdString()) : Json() }, { "rttMs", orNull(reply.rttMs) },
        { "error", reply.error ? Json(reply.error->toStdString()) : Json() }, { "quotedTos", orNull(reply.quotedTos) },
        { "replyTos", orNull(reply.replyTos) }, { "elapsedMs", elapsedMs } };
}

// The probe of the named backend ("backend") and worker model ("workers").
std::unique_ptr<IcmpHopProbe> probeOf(const Json &arguments)
{
    const auto workers = arguments.at("workers") == "pool" ? HopProbeWorkers::pool : HopProbeWorkers::notifiers;
    if (arguments.at("backend") == "linux-icmp-raw")
        return std::make_unique<LinuxRawIcmpProbe>(workers);
    return std::make_unique<LinuxPingSocketProbe>(workers);
}

// Inside the client: one probe instance of the named backend and worker model sends every probe of the
// list at once (or, with "oneByOne", each after the one before has ended) and reports each reply with the
// time from the start to its end.
LAGWARDEN_BED_ROUTINE(probeHops)
{
    const std::unique_ptr<IcmpHopProbe> probe = probeOf(arguments);
    Json result { { "backend", probe->backendName().toStdString() }, { "readsQuotedTos", probe->readsQuotedTos() },
        { "available", test::waitFor(probe->available()) } };
    const bool oneByOne = arguments.value("oneByOne", false);
    const auto started = steady_clock::now();
    const auto elapsedMs
        = [&] { return double(duration_cast<microseconds>(steady_clock::now() - started).count()) / 1000.0; };
    std::vector<QCoro::Task<HopReply>> running;
    Json replies = Json::array();
    for (const Json &request : arguments.at("probes")) {
        std::optional<int> tos;
        if (request.contains("tos"))
            tos = request.at("tos").get<int>();
        running.push_back(probe->probe(QString::fromStdString(request.at("target").get<std::string>()),
            milliseconds(request.at("timeoutMs").get<int>()), request.at("ttl").get<int>(), tos));
        if (oneByOne) {
            const HopReply reply = test::waitFor(std::move(running.back()));
            replies.push_back(replyJson(reply, elapsedMs()));
            running.pop_back();
        }
    }
    for (auto &task : running) {
        // The reply first: the time is read once it has come.
        const HopReply reply = test::waitFor(std::move(task));
        replies.push_back(replyJson(reply, elapsedMs()));
    }
    result["replies"] = replies;
    return result;
}

// Inside the client: `rounds` rounds of the probes in "probes", all of a round at once, `spacingMs` from
// the end of one round to the start of the next, as the path tools send them. After sending a round the
// event loop stays busy for `busyMs` (the path monitor's loop has its other probes and the screen to
// serve), so a reply read by the loop is read late. Yields each round trip, round by round.
LAGWARDEN_BED_ROUTINE(probeRounds)
{
    const std::unique_ptr<IcmpHopProbe> probe = probeOf(arguments);
    test::waitFor(probe->available());
    // The loop holds its processor while it is busy, as a loaded one does: work the kernel defers to
    // this processor waits until the loop sleeps.
    const sched_param priority { 1 };
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
    const auto busy = microseconds(arguments.at("busyMs").get<int>() * 1000);
    Json replies = Json::array();
    for (int round = 0; round < arguments.at("rounds").get<int>(); ++round) {
        std::vector<QCoro::Task<HopReply>> running;
        for (const Json &request : arguments.at("probes"))
            running.push_back(probe->probe(QString::fromStdString(request.at("target").get<std::string>()),
                milliseconds(2000), request.at("ttl").get<int>()));
        for (const auto until = steady_clock::now() + busy; steady_clock::now() < until;) { }
        for (auto &task : running)
            replies.push_back(replyJson(test::waitFor(std::move(task)), 0.0));
        test::waitFor(sleepFor(milliseconds(arguments.at("spacingMs").get<int>())));
    }
    return Json { { "replies", replies } };
}

struct ProbeRequest {
    ProbeRequest(QString target, int ttl = 64, int timeoutMs = 2000, std::optional<int> tos = std::nullopt)
        : target(std::move(target))
        , ttl(ttl)
        , timeoutMs(timeoutMs)
        , tos(tos)
    {
    }
    QString target;
    int ttl;
    int timeoutMs;
    std::optional<int> tos;
};

struct ProbeRun {
    bool available = false;
    bool readsQuotedTos = false;
    std::vector<HopReply> replies;
    std::vector<double> elapsedMs; // from the start of the run to each reply (probes run at once)
};

HopReplyKind kindOf(const std::string &name)
{
    for (const HopReplyKind kind : { HopReplyKind::echoReply, HopReplyKind::timeExceeded, HopReplyKind::unreachable,
             HopReplyKind::timeout, HopReplyKind::failed }) {
        if (name == kindName(kind))
            return kind;
    }
    throw std::runtime_error("no reply kind " + name);
}

template <typename T> std::optional<T> optionalOf(const Json &value)
{
    return value.is_null() ? std::nullopt : std::optional<T>(value.get<T>());
}

std::optional<QString> textOf(const Json &value)
{
    return value.is_null() ? std::nullopt : std::optional<QString>(QString::fromStdString(value.get<std::string>()));
}

struct Backend {
    const char *backend;
    const char *workers;
};

class HopProbeOnTheBed : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (const auto reason = NetworkTestBed::unavailableReason())
            GTEST_SKIP() << reason->toStdString();
    }

    bool rawBackend() const { return std::string(GetParam().backend) == "linux-icmp-raw"; }

    ProbeRun probe(const NetworkTestBed &bed, const std::vector<ProbeRequest> &requests, bool oneByOne = false) const
    {
        Json probes = Json::array();
        for (const ProbeRequest &request : requests) {
            Json entry { { "target", request.target.toStdString() }, { "ttl", request.ttl },
                { "timeoutMs", request.timeoutMs } };
            if (request.tos)
                entry["tos"] = *request.tos;
            probes.push_back(entry);
        }
        const Json result = bed.runInside(bed.client(), "probeHops",
            { { "backend", GetParam().backend }, { "workers", GetParam().workers }, { "probes", probes },
                { "oneByOne", oneByOne } });
        EXPECT_EQ(result.at("backend"), GetParam().backend);
        ProbeRun run;
        run.available = result.at("available").get<bool>();
        run.readsQuotedTos = result.at("readsQuotedTos").get<bool>();
        for (const Json &reply : result.at("replies")) {
            HopReply parsed;
            parsed.kind = kindOf(reply.at("kind").get<std::string>());
            parsed.address = textOf(reply.at("address"));
            parsed.rttMs = optionalOf<double>(reply.at("rttMs"));
            parsed.error = textOf(reply.at("error"));
            parsed.quotedTos = optionalOf<int>(reply.at("quotedTos"));
            parsed.replyTos = optionalOf<int>(reply.at("replyTos"));
            run.replies.push_back(parsed);
            run.elapsedMs.push_back(reply.at("elapsedMs").get<double>());
        }
        EXPECT_EQ(run.replies.size(), requests.size());
        return run;
    }

    // The kind and the sender of a reply, and a round trip that is there and within its probe's time.
    void expectAnswer(const HopReply &reply, HopReplyKind kind, const QString &from, int timeoutMs) const
    {
        EXPECT_EQ(reply.kind, kind);
        EXPECT_EQ(reply.address, from);
        ASSERT_TRUE(reply.rttMs);
        EXPECT_GT(*reply.rttMs, 0.0);
        EXPECT_LT(*reply.rttMs, timeoutMs);
        EXPECT_EQ(reply.error, std::nullopt);
        EXPECT_TRUE(reply.replyTos);
        if (kind == HopReplyKind::echoReply || !rawBackend())
            EXPECT_EQ(reply.quotedTos, std::nullopt);
        else
            EXPECT_TRUE(reply.quotedTos);
    }
};

TEST_P(HopProbeOnTheBed, EachRouterAnswersInTurnAndTheTargetEchoes)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    const QString target = bed.targetAddress();
    const ProbeRun run = probe(bed,
        { { target, 1 }, { target, 2 }, { target, 3 }, { target, 4 }, { target, 30 }, { target, 0 },
            { bed.routerAddress(2), 64 } });
    ASSERT_EQ(run.replies.size(), 7u);
    EXPECT_TRUE(run.available);
    EXPECT_EQ(run.readsQuotedTos, rawBackend());
    for (int ttl = 1; ttl <= 3; ++ttl) {
        SCOPED_TRACE(ttl);
        expectAnswer(run.replies[ttl - 1], HopReplyKind::timeExceeded, bed.routerAddress(ttl), 2000);
    }
    expectAnswer(run.replies[3], HopReplyKind::echoReply, target, 2000);
    // Past the target, and the target's own pseudo-hop (TTL 0), still get the echo.
    expectAnswer(run.replies[4], HopReplyKind::echoReply, target, 2000);
    expectAnswer(run.replies[5], HopReplyKind::echoReply, target, 2000);
    expectAnswer(run.replies[6], HopReplyKind::echoReply, bed.routerAddress(2), 2000);
}

TEST_P(HopProbeOnTheBed, CarriesTheTypeOfServiceByteAndReadsItBack)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
    const QString target = bed.targetAddress();
    // ECT(1) and ECT(0), as the ECN check sends them.
    const ProbeRun run = probe(bed,
        { { target, 1, 2000, 0x01 }, { target, 2, 2000, 0x02 }, { target, 64, 2000, 0x01 }, { target, 64, 2000, 0 } });
    ASSERT_EQ(run.replies.size(), 4u);
    EXPECT_EQ(run.replies[0].kind, HopReplyKind::timeExceeded);
    EXPECT_EQ(run.replies[1].kind, HopReplyKind::timeExceeded);
    if (rawBackend()) {
        EXPECT_EQ(run.replies[0].quotedTos, 0x01);
        EXPECT_EQ(run.replies[1].quotedTos, 0x02);
    } else {
        EXPECT_EQ(run.replies[0].quotedTos, std::nullopt);
    }
    // Linux routers send their errors as network control (precedence 6); the target echoes the byte.
    EXPECT_EQ(run.replies[0].replyTos, 0xc0);
    EXPECT_EQ(run.replies[2].replyTos, 0x01);
    EXPECT_EQ(run.replies[3].replyTos, 0x00);
}

TEST_P(HopProbeOnTheBed, ASilentHopTimesOutAndTheHopsBehindItStillAnswer)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    bed.setHopBehaviour(2, HopBehaviour::silent);
    const QString target = bed.targetAddress();
    const ProbeRun run = probe(bed, { { target, 1 }, { target, 2, 700 }, { target, 3 }, { target, 4 } });
    ASSERT_EQ(run.replies.size(), 4u);
    expectAnswer(run.replies[0], HopReplyKind::timeExceeded, bed.routerAddress(1), 2000);
    EXPECT_EQ(run.replies[1], HopReply::timedOut());
    EXPECT_GE(run.elapsedMs[1], 700);
    expectAnswer(run.replies[2], HopReplyKind::timeExceeded, bed.routerAddress(3), 2000);
    expectAnswer(run.replies[3], HopReplyKind::echoReply, target, 2000);
}

TEST_P(HopProbeOnTheBed, ARejectingHopAnswersWhatItWillNotForwardAsUnreachable)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    bed.setHopBehaviour(2, HopBehaviour::rejects);
    const QString target = bed.targetAddress();
    const ProbeRun run = probe(bed, { { target, 2 }, { target, 3 }, { target, 64 }, { bed.unroutableAddress(), 64 } });
    ASSERT_EQ(run.replies.size(), 4u);
    expectAnswer(run.replies[0], HopReplyKind::timeExceeded, bed.routerAddress(2), 2000);
    expectAnswer(run.replies[1], HopReplyKind::unreachable, bed.routerAddress(2), 2000);
    expectAnswer(run.replies[2], HopReplyKind::unreachable, bed.routerAddress(2), 2000);
    expectAnswer(run.replies[3], HopReplyKind::unreachable, bed.routerAddress(2), 2000);

    bed.setHopBehaviour(2, HopBehaviour::answers);
    // An address no router can deliver: the last router, which has no default route, says so.
    const ProbeRun unroutable = probe(bed, { { bed.unroutableAddress(), 64 } });
    ASSERT_EQ(unroutable.replies.size(), 1u);
    expectAnswer(unroutable.replies[0], HopReplyKind::unreachable, bed.routerAddress(3), 2000);
}

TEST_P(HopProbeOnTheBed, ABlackHoleTimesOutWithinItsBoundWhileForeignRepliesArrive)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    bed.setHopBehaviour(2, HopBehaviour::blackHole);
    // The probe that goes nowhere waits while thirty others' answers reach the client (and, on a raw
    // socket, every one of its sockets).
    std::vector<ProbeRequest> requests { { bed.targetAddress(), 64, 800 } };
    for (int i = 0; i < 30; ++i)
        requests.push_back({ bed.routerAddress(1), 64, 2000 });
    const ProbeRun run = probe(bed, requests);
    ASSERT_EQ(run.replies.size(), requests.size());
    EXPECT_EQ(run.replies[0], HopReply::timedOut());
    EXPECT_GE(run.elapsedMs[0], 800);
    for (std::size_t i = 1; i < run.replies.size(); ++i) {
        SCOPED_TRACE(i);
        expectAnswer(run.replies[i], HopReplyKind::echoReply, bed.routerAddress(1), 2000);
    }
}

TEST_P(HopProbeOnTheBed, TheCarrierNatHopIsToldApartAndTheRoutersBehindItStillAnswer)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3).withCarrierNat(2).withMasquerade(2));
    const QString target = bed.targetAddress();
    // One by one: the first packets of a new flow, sent at once from several threads, meet on several
    // processors of the translating router, and the connection tracker drops those that lose the race
    // (which packets arriving one after another over a real link do not do).
    const ProbeRun run = probe(bed, { { target, 1 }, { target, 2 }, { target, 3 }, { target, 64 } }, true);
    ASSERT_EQ(run.replies.size(), 4u);
    expectAnswer(run.replies[1], HopReplyKind::timeExceeded, bed.routerAddress(2), 2000);
    EXPECT_FALSE(Ipv4AddressClass::isCustomerAddress(run.replies[0].address));
    EXPECT_TRUE(Ipv4AddressClass::isCarrierNat(run.replies[1].address));
    EXPECT_EQ(Ipv4AddressClass::placeOf(run.replies[1].address), "the provider's carrier NAT");
    // Behind the translation the answers still find their way back.
    expectAnswer(run.replies[2], HopReplyKind::timeExceeded, bed.routerAddress(3), 2000);
    expectAnswer(run.replies[3], HopReplyKind::echoReply, target, 2000);
}

// The round trips of `ping` to `address` from the client, one line each ("time=0.043 ms"). The system's
// ping ends before this returns, and with it its socket and the receive stamping it held.
std::vector<double> systemPingRtts(const NetworkTestBed &bed, const QString &address, int count)
{
    const QString out = bed.run(bed.client(), "ping", { "-n", "-c", QString::number(count), "-i", "0.05", address });
    std::vector<double> rtts;
    static const QRegularExpression time(QStringLiteral("time=([0-9.]+) ms"));
    for (auto it = time.globalMatch(out); it.hasNext();)
        rtts.push_back(it.next().captured(1).toDouble());
    return rtts;
}

TEST_P(HopProbeOnTheBed, TimesAReplyWhenItArrivesNotWhenItIsRead)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
    const QString target = bed.targetAddress();
    constexpr int rounds = 15;
    // How long the probe's thread stays busy before it reads what came in.
    constexpr int busyMs = 5;
    const std::vector<double> pingRouter = systemPingRtts(bed, bed.routerAddress(1), rounds);
    const std::vector<double> pingTarget = systemPingRtts(bed, target, rounds);
    ASSERT_EQ(pingRouter.size(), std::size_t(rounds));
    ASSERT_EQ(pingTarget.size(), std::size_t(rounds));
    // Then the probe, with the ping's socket gone and none of this test asking the kernel for receive
    // stamps: rounds of a router's time-exceeded answer and the target's echo, a pause between rounds.
    const Json result = bed.runInside(bed.client(), "probeRounds",
        { { "backend", GetParam().backend }, { "workers", GetParam().workers }, { "rounds", rounds },
            { "spacingMs", 300 }, { "busyMs", busyMs },
            { "probes",
                Json::array({ Json { { "target", target.toStdString() }, { "ttl", 1 } },
                    Json { { "target", target.toStdString() }, { "ttl", 64 } } }) } });
    std::vector<double> router;
    std::vector<double> end;
    ASSERT_EQ(result.at("replies").size(), std::size_t(2 * rounds));
    for (std::size_t i = 0; i < result.at("replies").size(); ++i) {
        const Json &reply = result.at("replies")[i];
        const bool toRouter = i % 2 == 0;
        SCOPED_TRACE(reply.dump());
        EXPECT_EQ(reply.at("kind"), toRouter ? "timeExceeded" : "echoReply");
        if (reply.at("rttMs").is_number())
            (toRouter ? router : end).push_back(reply.at("rttMs").get<double>());
    }
    ASSERT_EQ(router.size(), std::size_t(rounds));
    ASSERT_EQ(end.size(), std::size_t(rounds));
    const double pingRouterMs = medianOf(pingRouter);
    const double pingTargetMs = medianOf(pingTarget);
    const double routerMs = medianOf(router);
    const double endMs = medianOf(end);
    std::cout << GetParam().backend << "/" << GetParam().workers << ": router 1 ping " << pingRouterMs << " ms, probe "
              << routerMs << " ms; target ping " << pingTargetMs << " ms, probe " << endMs << " ms\n";
    // Both read the kernel's receive stamp of the same path's packets: the medians differ by what the two
    // programs do between their clock read and the send, tens of microseconds on a loaded machine, which
    // can be more than the bed's round trip itself. A reply stamped when the busy loop got round to reading
    // it lies the busy time out.
    EXPECT_LT(routerMs, pingRouterMs + busyMs / 2.0) << "ping " << pingRouterMs << " ms";
    EXPECT_LT(endMs, pingTargetMs + busyMs / 2.0) << "ping " << pingTargetMs << " ms";
}

TEST_P(HopProbeOnTheBed, ATargetThatIgnoresEchoesTimesOut)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(1));
    bed.setTargetAnswersEcho(false);
    const ProbeRun run = probe(bed, { { bed.targetAddress(), 64, 500 }, { bed.targetAddress(), 1 } });
    ASSERT_EQ(run.replies.size(), 2u);
    EXPECT_EQ(run.replies[0], HopReply::timedOut());
    expectAnswer(run.replies[1], HopReplyKind::timeExceeded, bed.routerAddress(1), 2000);
}

INSTANTIATE_TEST_SUITE_P(, HopProbeOnTheBed,
    ::testing::Values(Backend { "linux-icmp-raw", "pool" }, Backend { "linux-icmp-raw", "notifiers" },
        Backend { "linux-icmp-dgram", "pool" }, Backend { "linux-icmp-dgram", "notifiers" }),
    [](const auto &info) {
        return std::string(info.param.backend == std::string("linux-icmp-raw") ? "Raw" : "PingSocket")
            + (info.param.workers == std::string("pool") ? "Pool" : "Notifiers");
    });

TEST(PingSocketOnTheBed, SaysItIsUnavailableWhereTheSystemClosesPingSockets)
{
    if (const auto reason = NetworkTestBed::unavailableReason())
        GTEST_SKIP() << reason->toStdString();
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(1));
    // A new namespace starts closed.
    bed.setSysctl(bed.client(), "ipv4/ping_group_range", "1 0");
    const Json result = bed.runInside(bed.client(), "probeHops",
        { { "backend", "linux-icmp-dgram" }, { "workers", "pool" },
            { "probes",
                Json::array({ Json {
                    { "target", bed.targetAddress().toStdString() }, { "ttl", 64 }, { "timeoutMs", 500 } } }) } });
    EXPECT_EQ(result.at("available"), false);
    EXPECT_EQ(result.at("replies").at(0).at("kind"), "failed");
    EXPECT_EQ(result.at("replies").at(0).at("error"), "icmp socket refused");
}

} // namespace
} // namespace lagwarden
