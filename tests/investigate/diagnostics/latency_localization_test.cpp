#include <optional>

#include <gtest/gtest.h>

#include "measurement_server.h"
#include "models/investigate/latency_localization_result.h"
#include "services/investigate/latency_localization_service.h"
#include "services/platform/macos_network_platform_adapter.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/recorded_output.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::FakeCommandResponse;
using test::FakeCommandRunner;

const Instant stamp = Instant::fromMilliseconds(1'767'225'600'000);

struct Medians {
    std::optional<double> gatewayIdle, gatewayLoaded, internetIdle, internetLoaded;
};

TEST(ClassifyLatencyLocalization, DecidesWhereTheRiseStarts)
{
    const QString gateway = QStringLiteral("192.168.1.1");
    const QString noise
        = QStringLiteral("The gateway RTT rose but the internet RTT did not, which the two measurements "
                         "should not disagree on \u2014 treating this as noise rather than a real "
                         "localization.");
    const QString nothing
        = QStringLiteral("Neither RTT rose by a meaningful amount under load, so there is nothing to localize.");
    struct Case {
        const char *name;
        Medians medians;
        LocalizationVerdict verdict;
        LocalizationConfidence confidence;
        std::optional<QString> last; // the evidence added by the decision
    };
    const Case cases[] = {
        { "both rose", { 3, 40, 12, 60 }, LocalizationVerdict::localNetwork, LocalizationConfidence::high, {} },
        { "only the internet", { 3, 4, 12, 60 }, LocalizationVerdict::upstream, LocalizationConfidence::high, {} },
        { "only the gateway", { 3, 40, 12, 20 }, LocalizationVerdict::indeterminate, LocalizationConfidence::low,
            noise },
        { "14 ms is no rise", { 10, 24, 20, 34 }, LocalizationVerdict::indeterminate, LocalizationConfidence::medium,
            nothing },
        { "16 ms below 1.5 times idle", { 40, 56, 12, 60 }, LocalizationVerdict::upstream, LocalizationConfidence::high,
            {} },
        { "from 0 to 15 ms", { 0, 15, 12, 60 }, LocalizationVerdict::localNetwork, LocalizationConfidence::high, {} },
        { "an incomplete pair", { 3, 40, 12, std::nullopt }, LocalizationVerdict::indeterminate,
            LocalizationConfidence::low, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LatencyLocalizationResult result = classifyLatencyLocalization(gateway, c.medians.gatewayIdle,
            c.medians.gatewayLoaded, c.medians.internetIdle, c.medians.internetLoaded, stamp);
        EXPECT_EQ(result.verdict, c.verdict);
        EXPECT_EQ(result.confidence, c.confidence);
        EXPECT_EQ(result.gatewayAddress, gateway);
        EXPECT_EQ(result.gatewayIdleMs, c.medians.gatewayIdle);
        EXPECT_EQ(result.internetLoadedMs, c.medians.internetLoaded);
        EXPECT_EQ(result.timestamp, stamp);
        if (c.last) {
            ASSERT_FALSE(result.evidence.isEmpty());
            EXPECT_EQ(result.evidence.back(), *c.last);
        } else {
            EXPECT_FALSE(result.evidence.contains(noise));
            EXPECT_FALSE(result.evidence.contains(nothing));
        }
    }
}

TEST(ClassifyLatencyLocalization, WritesTheEvidenceInOrder)
{
    const LatencyLocalizationResult both
        = classifyLatencyLocalization(QStringLiteral("192.168.1.1"), 3.4, 40.6, 12.0, 11.6, stamp);
    EXPECT_EQ(both.evidence,
        QStringList({ QStringLiteral("Gateway RTT: 3 ms idle \u2192 41 ms under load (+37 ms)."),
            QStringLiteral("Internet RTT (1.1.1.1): 12 ms idle \u2192 12 ms under load (0 ms)."),
            QStringLiteral("The gateway RTT rose but the internet RTT did not, which the two measurements should not "
                           "disagree on \u2014 treating this as noise rather than a real localization.") }));

    // Without a gateway the verdict stays open even though the internet rose.
    const LatencyLocalizationResult noGateway
        = classifyLatencyLocalization(std::nullopt, std::nullopt, std::nullopt, 12.0, 60.0, stamp);
    EXPECT_EQ(noGateway.verdict, LocalizationVerdict::indeterminate);
    EXPECT_EQ(noGateway.confidence, LocalizationConfidence::low);
    EXPECT_EQ(noGateway.evidence,
        QStringList({ QStringLiteral("No default gateway could be discovered, so the local hop could not be pinged."),
            QStringLiteral("Internet RTT (1.1.1.1): 12 ms idle \u2192 60 ms under load (+48 ms).") }));

    const LatencyLocalizationResult silent = classifyLatencyLocalization(
        QStringLiteral("10.0.0.1"), std::nullopt, std::nullopt, std::nullopt, 60.0, stamp);
    EXPECT_EQ(silent.verdict, LocalizationVerdict::indeterminate);
    EXPECT_EQ(silent.confidence, LocalizationConfidence::low);
    EXPECT_EQ(silent.evidence,
        QStringList({ QStringLiteral("The gateway (10.0.0.1) did not answer enough pings to measure \u2014 many "
                                     "routers do not respond to ICMP at all."),
            QStringLiteral("The internet anchor (1.1.1.1) did not answer enough pings to measure.") }));
}

TEST(LatencyLocalizationResultJson, ReadsWhatItWritesAndToleratesEachField)
{
    LatencyLocalizationResult result
        = classifyLatencyLocalization(QStringLiteral("192.168.1.1"), 3.0, 40.0, 12.0, 60.0, stamp);
    EXPECT_EQ(LatencyLocalizationResult::fromJson(result.toJson()), result);

    const auto unknownVerdict = LatencyLocalizationResult::fromJson(Json::parse(
        R"({"timestamp":"2026-01-01T00:00:00.000","verdict":"nowhere","confidence":"sure","evidence":[3,"kept"]})"));
    ASSERT_TRUE(unknownVerdict);
    EXPECT_EQ(unknownVerdict->verdict, LocalizationVerdict::indeterminate);
    EXPECT_EQ(unknownVerdict->confidence, LocalizationConfidence::low);
    EXPECT_EQ(unknownVerdict->evidence, QStringList { QStringLiteral("kept") });
    EXPECT_EQ(LatencyLocalizationResult::fromJson(Json::parse(R"({"verdict":"upstream"})")), std::nullopt);
}

// The localization over the scripted runner with recorded macOS output, loading the in-process
// measurement server.
class LocalizationOverScript : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }

    LatencyLocalizationSettings quick() const
    {
        LatencyLocalizationSettings settings;
        settings.loadDuration = 1s;
        settings.loadSettle = 50ms;
        settings.loadRequestBytes = 65'536;
        return settings;
    }

    std::unique_ptr<LatencyLocalizationService> service(LatencyLocalizationSettings settings)
    {
        return std::make_unique<LatencyLocalizationService>(
            runner, adapter, QString::fromStdString(server.baseUrl()), clock, std::move(settings));
    }

    static QString pingOutput(const QString &target, const QList<double> &rtts)
    {
        QString output = QStringLiteral("PING %1 (%1): 56 data bytes\n").arg(target);
        int sequence = 0;
        for (double rtt : rtts)
            output += QStringLiteral("64 bytes from %1: icmp_seq=%2 ttl=57 time=%3 ms\n")
                          .arg(target)
                          .arg(sequence++)
                          .arg(rtt);
        return output;
    }

    MeasurementServer server;
    test::FakeClock clock;
    std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
    MacosNetworkPlatformAdapter adapter;
};

TEST_F(LocalizationOverScript, PingsTheGatewayAndTheAnchorIdleAndUnderItsOwnLoad)
{
    runner->script(QStringLiteral("/sbin/route"), { "-n", "get", "default" },
        FakeCommandResponse::exits(0, test::recordedOutput(QStringLiteral("macos/route-get-default.txt"))));
    runner->script(QStringLiteral("/sbin/ping"), { "-c", "4", "192.168.1.1" },
        QList<FakeCommandResponse> { FakeCommandResponse::exits(0, pingOutput("192.168.1.1", { 3, 2, 4, 3 })),
            FakeCommandResponse::exits(0, pingOutput("192.168.1.1", { 40, 38, 42, 44 }), {}, 600ms) });
    // The loaded pings take their time, as real ones do, while the load runs.
    // A ping with a lost reply exits with status 2: its round trips count all the same.
    runner->script(QStringLiteral("/sbin/ping"), { "-c", "4", "1.1.1.1" },
        QList<FakeCommandResponse> {
            FakeCommandResponse::exits(2, test::recordedOutput(QStringLiteral("macos/ping-four.txt"))),
            FakeCommandResponse::exits(0, pingOutput("1.1.1.1", { 60, 62, 58, 61 }), {}, 600ms) });

    const auto localization = service(quick());
    const LatencyLocalizationResult result = test::waitFor(localization->localize());
    EXPECT_EQ(result.timestamp, clock.now());
    EXPECT_EQ(result.gatewayAddress, QStringLiteral("192.168.1.1"));
    EXPECT_EQ(result.gatewayIdleMs, 3.0);
    EXPECT_EQ(result.gatewayLoadedMs, 41.0);
    EXPECT_EQ(result.internetIdleMs, 12.3);
    EXPECT_EQ(result.internetLoadedMs, 60.5);
    EXPECT_EQ(result.verdict, LocalizationVerdict::localNetwork);
    EXPECT_EQ(result.confidence, LocalizationConfidence::high);
    for (const test::FakeCommandCall &call : runner->calls())
        EXPECT_EQ(call.timeout, 8s);

    MeasurementServerCounters counters = server.counters();
    // Four streams, each on a connection of its own that it keeps for its next request.
    EXPECT_EQ(counters.connectionsAccepted, 4);
    EXPECT_GE(counters.requests["GET /__down"], 4);
}

TEST_F(LocalizationOverScript, AnInterfaceRouteIsNoGatewayToPing)
{
    runner->script(QStringLiteral("/sbin/route"), { "-n", "get", "default" },
        FakeCommandResponse::exits(0, test::recordedOutput(QStringLiteral("macos/route-get-default-vpn.txt"))));
    runner->script(QStringLiteral("/sbin/ping"), { "-c", "4", "1.1.1.1" },
        FakeCommandResponse::exits(0, pingOutput("1.1.1.1", { 12, 13 })));
    const auto localization = service(quick());
    const LatencyLocalizationResult result = test::waitFor(localization->localize());
    EXPECT_EQ(result.gatewayAddress, std::nullopt);
    EXPECT_EQ(runner->callsOf(QStringLiteral("/sbin/ping")).size(), 2);
    ASSERT_FALSE(result.evidence.isEmpty());
    EXPECT_EQ(result.evidence.front(),
        QStringLiteral("No default gateway could be discovered, so the local hop could not be pinged."));
    EXPECT_EQ(result.internetIdleMs, 12.5);
}

TEST_F(LocalizationOverScript, AGatewayThatIsNotAnAddressNeverReachesPing)
{
    // "link#4" is what macOS prints for a route through an interface; anything else but an address too.
    for (const char *gateway : { "link#4", "-f", "fe80::1%en0" }) {
        SCOPED_TRACE(gateway);
        auto tools = std::make_shared<FakeCommandRunner>();
        tools->script(QStringLiteral("/sbin/route"), { "-n", "get", "default" },
            FakeCommandResponse::exits(0, QStringLiteral("    gateway: %1\n  interface: en0\n").arg(gateway)));
        tools->script(QStringLiteral("/sbin/ping"), { "-c", "4", "1.1.1.1" },
            FakeCommandResponse::exits(0, pingOutput("1.1.1.1", { 12 })));
        LatencyLocalizationService localization(
            tools, adapter, QString::fromStdString(server.baseUrl()), clock, quick());
        const LatencyLocalizationResult result = test::waitFor(localization.localize());
        EXPECT_EQ(result.gatewayAddress, std::nullopt);
        EXPECT_EQ(tools->callsOf(QStringLiteral("/sbin/ping")).size(), 2);
    }
}

TEST_F(LocalizationOverScript, MissingToolsEndAsAbsentMedians)
{
    runner->setUnscripted(FakeCommandResponse::unavailable());
    const auto localization = service(quick());
    const LatencyLocalizationResult result = test::waitFor(localization->localize());
    EXPECT_EQ(result.gatewayAddress, std::nullopt);
    EXPECT_EQ(result.internetIdleMs, std::nullopt);
    EXPECT_EQ(result.internetLoadedMs, std::nullopt);
    EXPECT_EQ(result.verdict, LocalizationVerdict::indeterminate);
    EXPECT_EQ(result.evidence,
        QStringList({ QStringLiteral("No default gateway could be discovered, so the local hop could not be pinged."),
            QStringLiteral("The internet anchor (1.1.1.1) did not answer enough pings to measure.") }));
}

TEST_F(LocalizationOverScript, AGatewayThatTimesOutIsNamed)
{
    runner->script(QStringLiteral("/sbin/route"), { "-n", "get", "default" },
        FakeCommandResponse::exits(0, test::recordedOutput(QStringLiteral("macos/route-get-default.txt"))));
    runner->script(QStringLiteral("/sbin/ping"), { "-c", "4", "192.168.1.1" }, FakeCommandResponse::timesOut());
    runner->script(QStringLiteral("/sbin/ping"), { "-c", "4", "1.1.1.1" },
        FakeCommandResponse::exits(0, pingOutput("1.1.1.1", { 12 })));
    const auto localization = service(quick());
    const LatencyLocalizationResult result = test::waitFor(localization->localize());
    EXPECT_EQ(result.gatewayAddress, QStringLiteral("192.168.1.1"));
    EXPECT_EQ(result.gatewayIdleMs, std::nullopt);
    ASSERT_FALSE(result.evidence.isEmpty());
    EXPECT_TRUE(result.evidence.front().startsWith(QStringLiteral("The gateway (192.168.1.1) did not answer")));
    EXPECT_EQ(result.verdict, LocalizationVerdict::indeterminate);
    EXPECT_EQ(result.confidence, LocalizationConfidence::low);
}

} // namespace
} // namespace lagwarden
