#include <gtest/gtest.h>

#include <QNetworkAccessManager>

#include "scripted_tos_probe.h"
#include "services/investigate/ecn_path_check.h"
#include "services/investigate/ecn_server_check.h"
#include "support/fake_clock.h"
#include "support/http_test_server.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::ScriptedTosProbe;

EcnHopObservation seen(int ttl, QList<int> tos, std::optional<QString> address = std::nullopt)
{
    return EcnHopObservation { ttl, address ? address : QStringLiteral("198.51.100.%1").arg(ttl), std::move(tos) };
}

TEST(EcnObservation, TakesTheMarkMostAnswersQuoted)
{
    EXPECT_EQ(seen(1, { 0x01, 0x01, 0x00 }).ecn(), EcnCodepoint::ect1);
    EXPECT_EQ(seen(1, { 0x00, 0x01 }).ecn(), EcnCodepoint::notEct);
    EXPECT_EQ(seen(1, { 0x00, 0x01 }).dscp(), 0);
    EXPECT_EQ(seen(1, { 0xb9 }).dscp(), 46);
    EXPECT_EQ(json::dump(seen(2, { 0x01, 0x01 }).toJson()),
        R"j({"ttl":2,"address":"198.51.100.2","ecn":"ECT(1)","dscp":0,"answers":2})j");
    EXPECT_EQ(json::dump(EcnHopObservation { 3, std::nullopt, {} }.toJson()),
        R"j({"ttl":3,"address":null,"ecn":null,"dscp":null,"answers":0})j");
}

TEST(EcnAnalysis, SaysWhereTheMarkStoppedArriving)
{
    struct Case {
        const char *name;
        EcnCodepoint sent;
        QList<EcnHopObservation> observations;
        EcnPathVerdict verdict;
        std::optional<int> lastIntact;
        std::optional<int> firstChanged;
        std::optional<int> congestion;
    };
    const auto e1 = EcnCodepoint::ect1;
    const Case cases[] = {
        { "intact again at the last router", e1,
            { seen(1, { 1 }), seen(2, { 1 }), seen(3, { 0 }), seen(4, { 0 }), seen(5, { 1 }) },
            EcnPathVerdict::preserved, 5, std::nullopt, std::nullopt },
        { "CE counts as intact, then cleared", e1, { seen(1, { 1 }), seen(2, { 3 }), seen(3, { 0 }) },
            EcnPathVerdict::cleared, 2, 3, 2 },
        { "rewritten at the first router", e1, { seen(1, { 2 }) }, EcnPathVerdict::rewritten, std::nullopt, 1,
            std::nullopt },
        { "the classic mark kept", EcnCodepoint::ect0, { seen(2, { 2 }), seen(1, { 2 }) }, EcnPathVerdict::preserved, 2,
            std::nullopt, std::nullopt },
        { "silent routers between", e1, { seen(1, { 1 }), EcnHopObservation { 2, std::nullopt, {} }, seen(3, { 0 }) },
            EcnPathVerdict::cleared, 1, 3, std::nullopt },
        { "nothing quoted", e1, { EcnHopObservation { 1, QStringLiteral("192.0.2.1"), {} } },
            EcnPathVerdict::inconclusive, std::nullopt, std::nullopt, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const EcnPathResult result = analyzeEcnPath(c.observations, Instant::fromMilliseconds(5), true, c.sent,
            QStringLiteral("203.0.113.10"), QStringLiteral("linux-icmp-raw"));
        EXPECT_EQ(result.verdict, c.verdict);
        EXPECT_EQ(result.lastIntactTtl, c.lastIntact);
        EXPECT_EQ(result.firstChangedTtl, c.firstChanged);
        EXPECT_EQ(result.congestionMarkedTtl, c.congestion);
        EXPECT_EQ(result.backend, "linux-icmp-raw");
        EXPECT_TRUE(result.reachedTarget);
        EXPECT_EQ(result.at, Instant::fromMilliseconds(5));
        ASSERT_FALSE(result.hops.isEmpty());
        EXPECT_TRUE(std::is_sorted(result.hops.cbegin(), result.hops.cend(),
            [](const EcnHopObservation &a, const EcnHopObservation &b) { return a.ttl < b.ttl; }));
    }
}

// The routers after the last one that answered may still clear the mark: intact up to a target that
// never answered is no verdict. A change the routers showed stands whatever lies after it.
TEST(EcnAnalysis, AMarkIntactUpToASilentEndIsNoVerdict)
{
    const auto walk = [](QList<EcnHopObservation> hops, bool reached) {
        return analyzeEcnPath(std::move(hops), Instant::fromMilliseconds(5), reached, EcnCodepoint::ect1,
            QStringLiteral("203.0.113.10"), QStringLiteral("linux-icmp-raw"));
    };
    const EcnPathResult silent = walk({ seen(1, { 1 }), seen(2, { 3 }), seen(3, { 1 }) }, false);
    EXPECT_EQ(silent.verdict, EcnPathVerdict::inconclusive);
    EXPECT_EQ(silent.lastIntactTtl, std::nullopt);
    EXPECT_EQ(silent.congestionMarkedTtl, 2);
    EXPECT_EQ(silent.observedThroughTtl(), 3);
    EXPECT_FALSE(silent.reachedTarget);
    EXPECT_EQ(walk({ seen(1, { 1 }), seen(2, { 3 }), seen(3, { 1 }) }, true).verdict, EcnPathVerdict::preserved);
    const EcnPathResult cleared = walk({ seen(1, { 1 }), seen(2, { 0 }) }, false);
    EXPECT_EQ(cleared.verdict, EcnPathVerdict::cleared);
    EXPECT_EQ(cleared.lastIntactTtl, 1);
    EXPECT_TRUE(ecnAiEvidenceLines(silent, std::nullopt).isEmpty());
}

TEST(EcnAnalysis, WritesItsJsonAndTelemetryInOrder)
{
    const EcnPathResult l4s = analyzeEcnPath({ seen(1, { 1, 1 }), seen(2, { 3 }), seen(3, { 0 }), { 4, {}, {} } },
        Instant::fromMilliseconds(5), false, EcnCodepoint::ect1, QStringLiteral("203.0.113.10"),
        QStringLiteral("linux-icmp-raw"));
    EXPECT_EQ(json::dump(l4s.toJson()),
        R"j({"verdict":"cleared","sent":"ECT(1)","target":"203.0.113.10","backend":"linux-icmp-raw","lastIntactTtl":2,)j"
        R"j("firstChangedTtl":3,"congestionMarkedTtl":2,"observedThroughTtl":3,"reachedTarget":false,"error":null,)j"
        R"j("hops":[{"ttl":1,"address":"198.51.100.1","ecn":"ECT(1)","dscp":0,"answers":2},{"ttl":2,)j"
        R"j("address":"198.51.100.2","ecn":"CE","dscp":0,"answers":1},{"ttl":3,"address":"198.51.100.3","ecn":"Not-ECT",)j"
        R"j("dscp":0,"answers":1},{"ttl":4,"address":null,"ecn":null,"dscp":null,"answers":0}]})j");
    const EcnPathResult classic = analyzeEcnPath({ seen(1, { 2 }) }, Instant::fromMilliseconds(6), true,
        EcnCodepoint::ect0, QStringLiteral("203.0.113.10"), QStringLiteral("linux-icmp-raw"));
    EXPECT_EQ(json::dump(ecnPathTelemetry(l4s, classic)),
        R"j({"verdict":"cleared","sent":"ECT(1)","hops_observed":3,"last_intact_ttl":2,"first_changed_ttl":3,)j"
        R"j("backend":"linux-icmp-raw","classic_verdict":"preserved","classic_last_intact_ttl":1})j");
    EXPECT_TRUE(json::dump(ecnPathTelemetry(l4s, std::nullopt))
                    .contains("\"classic_verdict\":null,\"classic_last_intact_ttl\":null"));
}

TEST(EcnAnalysis, TellsTheAssistantWhereTheMarkWentMissing)
{
    const auto walk = [](EcnCodepoint sent, QList<EcnHopObservation> hops) {
        return analyzeEcnPath(std::move(hops), Instant::fromMilliseconds(5), true, sent, QStringLiteral("203.0.113.10"),
            QStringLiteral("linux-icmp-raw"));
    };
    const QString intro = "ECN mark check, hop by hop with ICMP probes (it shows where a mark stops arriving, not "
                          "whether a low-latency queue exists): ";
    const EcnPathResult cleared
        = walk(EcnCodepoint::ect1, { seen(1, { 1 }, "192.168.1.1"), seen(2, { 0 }, "198.51.100.2") });
    const EcnPathResult preserved
        = walk(EcnCodepoint::ect0, { seen(1, { 2 }, "192.168.1.1"), seen(2, { 2 }, "100.64.0.1") });
    EXPECT_EQ(ecnAiEvidenceLines(cleared, preserved),
        QStringList { intro
            + "ECT(1), the L4S mark, arrived as sent through hop 1 (inside the home network) and as Not-ECT at hop 2 "
              "(public) and after, so it is removed between those two; ECT(0), the classic ECN mark, arrived as sent "
              "at "
              "every router that answered, through hop 2 (the provider's carrier NAT)." });
    const EcnPathResult rewritten = walk(EcnCodepoint::ect1, { seen(1, { 2 }, "192.168.1.1") });
    EXPECT_EQ(ecnAiEvidenceLines(rewritten, std::nullopt),
        QStringList { intro
            + "ECT(1), the L4S mark, already arrived as ECT(0) at hop 1 (inside the home network), the first router "
              "that answered, so this device or something before that router removes it." });
    const EcnPathResult nothing = walk(EcnCodepoint::ect1, {});
    EXPECT_TRUE(ecnAiEvidenceLines(nothing, std::nullopt).isEmpty());
}

TEST(EcnTargets, ProbeAPublicAddressInPlaceOfAHomeOne)
{
    EXPECT_EQ(EcnPathCheck::publicTargetFor(""), "1.1.1.1");
    EXPECT_EQ(EcnPathCheck::publicTargetFor("  "), "1.1.1.1");
    EXPECT_EQ(EcnPathCheck::publicTargetFor("192.168.1.10"), "1.1.1.1");
    EXPECT_EQ(EcnPathCheck::publicTargetFor(" 8.8.8.8 "), "8.8.8.8");
    EXPECT_EQ(EcnPathCheck::publicTargetFor("10.0.0.1", "203.0.113.10"), "203.0.113.10");
}

// What was probed for each input, and why it is another address when it is; the public address is the
// caller's (a test's own here). Nothing is sent: only "localhost" is looked up, in the hosts file.
TEST(EcnTargets, SayWhyTheProbedAddressIsNotTheTypedOne)
{
    using Reason = TargetSubstitutionReason;
    struct Case {
        const char *typed;
        ResolvedTarget expected;
    };
    const QString aimed = QStringLiteral("203.0.113.10");
    const Case cases[] = {
        { " 198.51.100.7 ", { "198.51.100.7", std::nullopt } },
        { "", { aimed, TargetSubstitution { "", Reason::noTarget } } },
        { "  ", { aimed, TargetSubstitution { "", Reason::noTarget } } },
        { " 192.168.1.10", { aimed, TargetSubstitution { "192.168.1.10", Reason::homeAddress } } },
        { "100.64.0.1", { aimed, TargetSubstitution { "100.64.0.1", Reason::homeAddress } } },
        // This machine, by its address or by its name in the hosts file, is not called a home device.
        { "127.0.0.1", { aimed, TargetSubstitution { "127.0.0.1", Reason::thisMachine } } },
        { "localhost", { aimed, TargetSubstitution { "localhost", Reason::thisMachine } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(test::waitFor(EcnPathCheck::resolveTarget(c.typed, aimed)), c.expected);
    }
}

// TTL n answered by router n with the quoted bytes of `quoted[n - 1]` (one per probe), and the target past
// the list.
ScriptedTosProbe::Answer quoting(std::vector<std::vector<int>> quoted)
{
    return [=](const ScriptedTosProbe::Call &call) {
        if (call.ttl > int(quoted.size()))
            return test::echoed(call.target);
        const auto &bytes = quoted[std::size_t(call.ttl - 1)];
        static thread_local std::map<int, std::size_t> next;
        const std::size_t index = next[call.ttl]++ % bytes.size();
        return test::exceeded(QStringLiteral("198.51.100.%1").arg(call.ttl), 1.0, bytes[index]);
    };
}

class EcnPathWalk : public ::testing::Test {
protected:
    test::FakeClock clock;
};

TEST_F(EcnPathWalk, ReadsTheMarkEachRouterQuotes)
{
    auto probe = std::make_shared<ScriptedTosProbe>();
    probe->answer = quoting({ { 1 }, { 1 }, { 0 } });
    EcnPathCheck check(probe, clock);
    const EcnPathPair pair = test::waitFor(check.runBoth("203.0.113.10"));
    EXPECT_EQ(pair.l4s.verdict, EcnPathVerdict::cleared);
    EXPECT_EQ(pair.l4s.lastIntactTtl, 2);
    EXPECT_EQ(pair.l4s.firstChangedTtl, 3);
    EXPECT_TRUE(pair.l4s.reachedTarget);
    EXPECT_EQ(pair.l4s.backend, "scripted-raw");
    EXPECT_EQ(pair.l4s.hops.size(), 3);
    EXPECT_EQ(pair.l4s.hops[0].tosValues, (QList<int> { 1, 1, 1 }));
    ASSERT_TRUE(pair.classic);
    EXPECT_EQ(pair.classic->sent, EcnCodepoint::ect0);
    EXPECT_EQ(pair.classic->target, "203.0.113.10");
    // Three probes per TTL carrying the mark, TTL 4 reaching the target; then the classic walk.
    ASSERT_EQ(probe->calls.size(), 24u);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(probe->calls[i], (ScriptedTosProbe::Call { "203.0.113.10", int(i / 3) + 1, 1 }));
    EXPECT_EQ(probe->calls[12].tos, 2);
}

TEST_F(EcnPathWalk, FindsNoObservationWhenTheTargetIsOneHopAway)
{
    auto probe = std::make_shared<ScriptedTosProbe>();
    probe->answer = quoting({});
    EcnPathCheck check(probe, clock);
    const EcnPathResult result = test::waitFor(check.run("203.0.113.10", EcnCodepoint::ect1));
    EXPECT_EQ(result.verdict, EcnPathVerdict::inconclusive);
    EXPECT_TRUE(result.reachedTarget);
    EXPECT_TRUE(result.hops.isEmpty());
}

TEST_F(EcnPathWalk, EndsAfterFourSilentTtlsAndDropsTheSilentTail)
{
    auto probe = std::make_shared<ScriptedTosProbe>();
    probe->answer = [](const ScriptedTosProbe::Call &call) {
        return call.ttl == 1 ? test::exceeded("192.0.2.1", 1.0, 1) : HopReply::timedOut();
    };
    EcnPathCheck check(probe, clock);
    const EcnPathResult result = test::waitFor(check.run("203.0.113.10", EcnCodepoint::ect1));
    // The mark was intact at the one router that answered, but the walk never reached the target.
    EXPECT_EQ(result.verdict, EcnPathVerdict::inconclusive);
    EXPECT_EQ(result.hops.size(), 1);
    EXPECT_EQ(result.observedThroughTtl(), 1);
    EXPECT_FALSE(result.reachedTarget);
    EXPECT_EQ(probe->calls.back().ttl, 5);
}

TEST_F(EcnPathWalk, IsUnsupportedRatherThanGuessedWithoutTheQuotedHeader)
{
    // A backend that cannot read what routers quote (the Linux ping socket) would see every mark as gone.
    auto blind = std::make_shared<ScriptedTosProbe>();
    blind->backend = "linux-icmp-dgram";
    blind->quotesHeaders = false;
    blind->answer = quoting({ { 1 } });
    EcnPathCheck check(blind, clock);
    const EcnPathPair pair = test::waitFor(check.runBoth("203.0.113.10"));
    EXPECT_EQ(pair.l4s.verdict, EcnPathVerdict::unsupported);
    // The backend that was there, not a fixed name.
    EXPECT_EQ(pair.l4s.backend, "linux-icmp-dgram");
    EXPECT_FALSE(pair.classic);
    EXPECT_TRUE(blind->calls.empty());

    auto closed = std::make_shared<ScriptedTosProbe>();
    closed->isAvailable = false;
    EcnPathCheck closedCheck(closed, clock);
    const EcnPathResult unavailable = test::waitFor(closedCheck.run("203.0.113.10", EcnCodepoint::ect1));
    EXPECT_EQ(unavailable.verdict, EcnPathVerdict::unsupported);
    EXPECT_EQ(unavailable.backend, "scripted-raw");
    EXPECT_FALSE(unavailable.target);

    auto refused = std::make_shared<ScriptedTosProbe>();
    refused->answer = [](const ScriptedTosProbe::Call &) { return HopReply::failed("IP_TOS refused"); };
    EcnPathCheck refusedCheck(refused, clock);
    const EcnPathResult failed = test::waitFor(refusedCheck.run("203.0.113.10", EcnCodepoint::ect1));
    EXPECT_EQ(failed.verdict, EcnPathVerdict::unsupported);
    EXPECT_EQ(failed.error, "IP_TOS refused");
    EXPECT_EQ(failed.target, "203.0.113.10");

    EcnPathCheck none(nullptr, clock);
    const EcnPathResult noProbe = test::waitFor(none.runTo("203.0.113.10"));
    EXPECT_EQ(noProbe.verdict, EcnPathVerdict::unsupported);
    EXPECT_FALSE(noProbe.backend);
}

TEST_F(EcnPathWalk, AnalysesWhatItHadWhenLaterProbesFail)
{
    auto probe = std::make_shared<ScriptedTosProbe>();
    probe->answer = [](const ScriptedTosProbe::Call &call) {
        return call.ttl == 1 ? test::exceeded("192.0.2.1", 1.0, 2) : HopReply::failed("sendto failed");
    };
    EcnPathCheck check(probe, clock);
    const EcnPathResult result = test::waitFor(check.run("203.0.113.10", EcnCodepoint::ect1));
    EXPECT_EQ(result.verdict, EcnPathVerdict::rewritten);
    EXPECT_FALSE(result.error);
}

TEST(EcnServerAnswer, ReadsTheReflectionServersVerdict)
{
    const Instant at = Instant::fromMilliseconds(9);
    const auto parsed = [&](const char *text) { return EcnServerResult::parse(*json::parse(std::string(text)), at); };
    EXPECT_EQ(parsed(R"j({"negotiated":true,"ectSeen":false,"ceDelivered":2,"family":"ipv6"})j"),
        (EcnServerResult { EcnServerVerdict::stripped, true, QStringLiteral("ipv6"), at }));
    EXPECT_EQ(parsed(R"j({"negotiated":true,"ectSeen":true,"ceDelivered":0,"family":"IPv4"})j"),
        (EcnServerResult { EcnServerVerdict::working, false, std::nullopt, at }));
    EXPECT_EQ(parsed(R"j({"negotiated":false,"ectSeen":true})j"),
        (EcnServerResult { EcnServerVerdict::notRequested, false, std::nullopt, at }));
    EXPECT_FALSE(parsed(R"j({"negotiated":"yes","ectSeen":true})j"));
    EXPECT_FALSE(parsed(R"j({"negotiated":true})j"));
    EXPECT_FALSE(parsed(R"j([true,true])j"));

    const QStringList stripped
        = ecnServerAiEvidenceLines(parsed(R"j({"negotiated":true,"ectSeen":false,"ceDelivered":2,"family":"ipv6"})j"));
    ASSERT_EQ(stripped.size(), 1);
    EXPECT_EQ(stripped[0],
        "ECN over IPv6: this device asked for ECN and the server agreed, but its packets arrived with the mark "
        "removed. "
        "Something between the device and the server clears it. A queue on the way down marked a packet as congested "
        "instead of dropping it.");
    EXPECT_EQ(ecnServerAiEvidenceLines(parsed(R"j({"negotiated":false,"ectSeen":false,"ceDelivered":1})j")),
        QStringList { "ECN: the connection was made without ECN. Usually the operating system does not ask for it; the "
                      "check cannot tell that from a request cleared on the path." });
    EXPECT_TRUE(ecnServerAiEvidenceLines(std::nullopt).isEmpty());
}

TEST(EcnServerCheckRun, AsksOnlyAnAddressItMayUse)
{
    test::FakeClock clock;
    test::HttpTestServer server;
    server.route("GET", "/ecn", [](const test::HttpRequest &) {
        return test::HttpResponse::json(
            200, Json { { "negotiated", true }, { "ectSeen", true }, { "family", "ipv4" } });
    });
    server.route("GET", "/broken", [](const test::HttpRequest &) { return test::HttpResponse::text(200, "{no"); });
    server.route("GET", "/down", [](const test::HttpRequest &) {
        return test::HttpResponse::json(503, Json { { "negotiated", true }, { "ectSeen", true } });
    });
    auto network = std::make_shared<QNetworkAccessManager>();
    const auto check = [&](const QString &address) {
        EcnServerCheck made(address, network, clock);
        return test::waitFor(made.run());
    };
    const auto working = check(server.baseUrl() + "/ecn");
    ASSERT_TRUE(working);
    EXPECT_EQ(working->verdict, EcnServerVerdict::working);
    EXPECT_EQ(working->family, "ipv4");
    EXPECT_EQ(server.requests().back().header("connection"), "close");
    EXPECT_FALSE(check(server.baseUrl() + "/broken"));
    EXPECT_FALSE(check(server.baseUrl() + "/down"));
    const std::size_t asked = server.requests().size();
    // No address, and addresses it must not use in the clear: nothing is sent.
    for (const QString &address : { QString(), QStringLiteral("http://192.0.2.7/ecn"),
             QStringLiteral("ftp://localhost/"), QStringLiteral("not an address") }) {
        SCOPED_TRACE(address.toStdString());
        EXPECT_FALSE(EcnServerCheck(address, network, clock).address());
        EXPECT_FALSE(check(address));
    }
    EXPECT_EQ(server.requests().size(), asked);
    EXPECT_TRUE(EcnServerCheck("https://ecn.example/check", network, clock).address());
}

} // namespace
} // namespace lagwarden
