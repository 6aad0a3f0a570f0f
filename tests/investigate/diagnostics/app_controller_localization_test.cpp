#include "state/app_controller.h"

#include <gtest/gtest.h>

#include "measurement_server.h"
#include "services/home/connection_history_store.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/recording_telemetry.h"
#include "support/short_connection_test.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::FakeCommandResponse;

std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (const auto &item : object.items())
        keys.push_back(item.key());
    return keys;
}

// The user's test over the measurement-server stand-in, followed by the localization over scripted
// route and ping commands.
class ControllerLocalization : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }
    void TearDown() override
    {
        test::drainBackgroundWork();
        controller.reset();
    }

    AppController &start(bool localizes)
    {
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        kit.measurementServerUrl = QString::fromStdString(server.baseUrl());
        kit.connectionTestTimings = test::shortConnectionTestTimings();
        kit.adjustTestConfig = [](ConnectionTestConfig config) { return test::withShortPhases(std::move(config)); };
        kit.commands = commands;
        kit.localizesLatency = localizes;
        kit.latencyLocalization.loadDuration = 300ms;
        kit.latencyLocalization.loadSettle = 20ms;
        kit.latencyLocalization.loadRequestBytes = 65'536;
        controller = test::composeControllers(kit.services(), features);
        EXPECT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) == 1; }));
        return *controller;
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    MeasurementServer server;
    std::shared_ptr<test::FakeCommandRunner> commands = std::make_shared<test::FakeCommandRunner>();
    // Before the application controller, which goes first.
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
};

TEST_F(ControllerLocalization, EveryTestTakesTheLocalizationThatFollowedIt)
{
    // The running platform's route and ping: a gateway, and the same round trips idle and loaded.
    commands->scriptAnyArguments(
        QStringLiteral("ip"), FakeCommandResponse::exits(0, "default via 192.0.2.1 dev eth0\n"));
    commands->scriptAnyArguments(
        QStringLiteral("route"), FakeCommandResponse::exits(0, "    gateway: 192.0.2.1\n  interface: en0\n"));
    commands->scriptAnyArguments(QStringLiteral("ping"),
        FakeCommandResponse::exits(0, "64 bytes from 192.0.2.1: icmp_seq=1 ttl=64 time=5.0 ms\n"));
    AppController &app = start(true);
    test::waitFor(app.connectionTest().runConnectionTest(), 60s);

    ASSERT_EQ(app.connectionTest().history().size(), 1);
    const ConnectionTestResult &result = app.connectionTest().history().last();
    ASSERT_TRUE(result.localization);
    EXPECT_EQ(result.localization->gatewayAddress, QStringLiteral("192.0.2.1"));
    EXPECT_EQ(result.localization->gatewayIdleMs, 5.0);
    EXPECT_EQ(result.localization->internetLoadedMs, 5.0);
    EXPECT_EQ(result.localization->verdict, LocalizationVerdict::indeterminate);
    EXPECT_EQ(result.localization->confidence, LocalizationConfidence::medium);
    // Stored with it.
    ConnectionHistoryStore store(dirs.directories(), clock);
    const QList<ConnectionTestResult> stored = test::waitFor(store.load());
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.front().localization, result.localization);

    // Between the test and its completion, in this order.
    QStringList order;
    for (const auto &event : telemetry.events)
        if (event.name.startsWith(QLatin1String("latency_localization.")) || event.name.startsWith("connection_test."))
            order << event.name;
    EXPECT_EQ(order,
        QStringList({ "connection_test.started", "latency_localization.started", "latency_localization.completed",
            "connection_test.completed" }));
    const auto *completed = telemetry.lastEvent(QLatin1String("latency_localization.completed"));
    ASSERT_NE(completed, nullptr);
    EXPECT_EQ(keysOf(completed->properties), (std::vector<std::string> { "durationMs", "verdict", "confidence" }));
    EXPECT_TRUE(completed->properties["durationMs"].is_number_integer());
    EXPECT_EQ(completed->properties["verdict"], "indeterminate");
    EXPECT_EQ(completed->properties["confidence"], "medium");
    EXPECT_TRUE(telemetry.errors.empty());
}

TEST_F(ControllerLocalization, WithoutTheServiceATestHasNoLocalization)
{
    AppController &app = start(false);
    test::waitFor(app.connectionTest().runConnectionTest(), 60s);
    ASSERT_EQ(app.connectionTest().history().size(), 1);
    EXPECT_FALSE(app.connectionTest().history().last().localization);
    EXPECT_EQ(telemetry.eventCount(QLatin1String("latency_localization.started")), 0);
    EXPECT_TRUE(commands->calls().isEmpty());
}

} // namespace
} // namespace lagwarden
