#include <chrono>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "services/desktop/desktop_command_runner.h"
#include "services/desktop/network_platform_adapter.h"
#include "services/latency_localization_service.h"
#include "support/fake_clock.h"
#include "support/network_test_bed.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::LinkDirection;
using test::NetworkTestBed;

QString text(const Json &arguments, const char *key)
{
    return QString::fromStdString(arguments.at(key).get<std::string>());
}

// Inside a node: a localization with the real tools, the anchor and the measurement server on the target.
LAGWARDEN_BED_ROUTINE(localizeLatency)
{
    test::FakeClock clock;
    LatencyLocalizationSettings settings;
    settings.internetAnchor = text(arguments, "anchor");
    LatencyLocalizationService service(std::make_shared<const ProcessDesktopCommandRunner>(),
        NetworkPlatformAdapters::forTarget(), text(arguments, "server"), clock, settings);
    return test::waitFor(service.localize(), 60s).toJson();
}

class DiagnosticsOnTheBed : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto reason = NetworkTestBed::unavailableReason())
            GTEST_SKIP() << reason->toStdString();
    }

    // The client localizes against the target of a bed whose `queuedLink` holds a queue toward it.
    static Json localizeWithQueueOn(int queuedLink)
    {
        NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
        auto server = bed.startProcess(bed.target(), LAGWARDEN_MEASUREMENT_SERVER, { "--address", "0.0.0.0" });
        const int port = server->readLine().toInt();
        // A slow queue that holds up to 200 ms of traffic: a download fills it at once.
        bed.shapeLink(queuedLink, LinkDirection::towardClient, { "8mbit", 16000, 200 });
        const QString base = QStringLiteral("http://%1:%2").arg(bed.targetAddress()).arg(port);
        const Json result = bed.runInside(bed.client(), "localizeLatency",
            { { "anchor", bed.targetAddress().toStdString() }, { "server", base.toStdString() } });
        EXPECT_EQ(result.at("gatewayAddress"), bed.routerAddress(1).toStdString()) << result.dump();
        return result;
    }
};

TEST_F(DiagnosticsOnTheBed, AQueueBeyondTheGatewayIsUpstream)
{
    const Json result = localizeWithQueueOn(2);
    SCOPED_TRACE(result.dump());
    EXPECT_EQ(result.at("verdict"), "upstream");
    EXPECT_EQ(result.at("confidence"), "high");
    EXPECT_LT(result.at("gatewayLoadedMs").get<double>() - result.at("gatewayIdleMs").get<double>(), 15.0);
    EXPECT_GE(result.at("internetLoadedMs").get<double>() - result.at("internetIdleMs").get<double>(), 15.0);
}

TEST_F(DiagnosticsOnTheBed, AQueueBeforeTheGatewayIsTheLocalNetwork)
{
    const Json result = localizeWithQueueOn(0);
    SCOPED_TRACE(result.dump());
    EXPECT_EQ(result.at("verdict"), "localNetwork");
    EXPECT_EQ(result.at("confidence"), "high");
    EXPECT_GE(result.at("gatewayLoadedMs").get<double>() - result.at("gatewayIdleMs").get<double>(), 15.0);
}

} // namespace
} // namespace lagwarden
