#include "state/app_controller.h"

#include <gtest/gtest.h>

#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

class AppControllerGaming : public ::testing::Test {
protected:
    std::unique_ptr<AppController> startController()
    {
        kit.telemetry = &telemetry;
        auto controller = std::make_unique<AppController>(kit.services());
        EXPECT_TRUE(test::spinUntil([&] {
            return std::any_of(telemetry.events.begin(), telemetry.events.end(),
                [](const auto &event) { return event.name == QLatin1String("app.initialized"); });
        }));
        return controller;
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::ControllerKit kit { dirs.directories(), clock };
};

TEST_F(AppControllerGaming, LoadsTheEndpointConsentAtStartUp)
{
    dirs.writeSupportFile(QStringLiteral("game-endpoint-consent.json"),
        R"({"consent":"granted","decidedAt":"2026-01-01T00:00:00.000Z"})");
    auto controller = startController();
    EXPECT_EQ(controller->gameEndpointConsent(), GameEndpointConsent::granted);
    EXPECT_TRUE(controller->canDiscoverGameServers());
}

TEST_F(AppControllerGaming, IsUndecidedWithoutAConsentFile)
{
    auto controller = startController();
    EXPECT_EQ(controller->gameEndpointConsent(), GameEndpointConsent::undecided);
}

TEST_F(AppControllerGaming, StartsGameDetectionOnceAtStartUp)
{
    auto controller = startController();
    ASSERT_TRUE(test::spinUntil([&] { return kit.processes->listings() == 1; }));
    // A refresh of the app data runs the start-up again, and detection goes on as it was.
    test::waitFor(controller->initialize());
    test::drainBackgroundWork();
    EXPECT_EQ(kit.processes->listings(), 1);
}

} // namespace
} // namespace lagwarden
