#include "state/settings/updates_controller.h"

#include <QPointer>

#include <gtest/gtest.h>

#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/http_test_server.h"
#include "support/recording_telemetry.h"
#include "support/temp_app_directories.h"
#include "support/update_manifest_stand_in.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

const QString manifestPath = QString::fromLatin1(DesktopUpdateService::manifestPath);

// The update check against the update service over HTTPS on loopback.
class UpdatesControllerTest : public ::testing::Test {
protected:
    Json manifest(const char *latestVersion) const
    {
        return test::updateManifest(server.baseUrl(), QStringLiteral("ab").repeated(32), latestVersion);
    }

    void publish(const Json &body)
    {
        server.route(
            "GET", manifestPath, [body](const test::HttpRequest &) { return test::HttpResponse::json(200, body); });
    }

    std::size_t manifestRequests() const
    {
        return std::size_t(std::count_if(server.requests().begin(), server.requests().end(),
            [](const test::HttpRequest &request) { return request.path == manifestPath; }));
    }

    // Services whose build trusts the test server for the manifest and the installers.
    AppServices services(bool configured = true)
    {
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        if (configured) {
            kit.serviceBaseUrl = server.baseUrl();
            kit.updateManifestHosts = { QStringLiteral("127.0.0.1") };
            kit.installerUrl = server.baseUrl();
        }
        kit.updateTimings.checkInterval = checkInterval;
        return kit.services();
    }

    // The updates controller, started as the application's start-up starts it.
    std::unique_ptr<UpdatesController> makeController(bool configured = true)
    {
        auto controller = std::make_unique<UpdatesController>(std::move(services(configured).updates));
        controller->startChecks();
        return controller;
    }

    void finishStartUp()
    {
        ASSERT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("update_check.completed")) > 0; }));
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::HttpTestServer server { test::HttpTestServer::Transport::Tls };
    std::chrono::milliseconds checkInterval = std::chrono::hours(12);
};

TEST_F(UpdatesControllerTest, StartUpPublishesTheCheckAndAnnouncesIt)
{
    publish(manifest("0.2.16"));
    auto controller = makeController();
    int notifications = 0;
    bool resultAtNotification = false;
    QObject::connect(controller.get(), &UpdatesController::changed, [&] {
        ++notifications;
        resultAtNotification = resultAtNotification || controller->updateResult().has_value();
    });
    finishStartUp();
    ASSERT_TRUE(controller->updateResult());
    EXPECT_EQ(controller->updateResult()->state, DesktopUpdateState::available);
    ASSERT_TRUE(controller->updateResult()->build);
    EXPECT_EQ(controller->updateResult()->build->format, "dmg");
    EXPECT_TRUE(resultAtNotification) << "the screens hear of the result";
    const auto *event = telemetry.lastEvent(QLatin1String("update_check.completed"));
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->properties, (Json { { "state", "available" }, { "hasManifest", true } }));
    EXPECT_EQ(manifestRequests(), 1u);
}

TEST_F(UpdatesControllerTest, AnUnconfiguredBuildPublishesThatTheServiceIsNotTrusted)
{
    publish(manifest("0.2.16"));
    auto controller = makeController(false);
    finishStartUp();
    ASSERT_TRUE(controller->updateResult());
    EXPECT_EQ(controller->updateResult()->state, DesktopUpdateState::unavailable);
    EXPECT_EQ(controller->updateResult()->message, "The update service URL is not trusted.");
    const auto *event = telemetry.lastEvent(QLatin1String("update_check.completed"));
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->properties, (Json { { "state", "unavailable" }, { "hasManifest", false } }));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdatesControllerTest, ACheckThatIsNotPublishedOnlyAnswersItsCaller)
{
    publish(manifest("0.2.16"));
    auto controller = makeController();
    finishStartUp();
    const std::optional<DesktopUpdateResult> published = controller->updateResult();
    const int events = telemetry.eventCount(QLatin1String("update_check.completed"));

    publish(test::updateManifest(server.baseUrl(), QStringLiteral("ab").repeated(32), "0.2.15", "34"));
    int notifications = 0;
    QObject::connect(controller.get(), &UpdatesController::changed, [&] { ++notifications; });
    const DesktopUpdateResult answer = test::waitFor(controller->checkForUpdates(false));
    EXPECT_EQ(answer.state, DesktopUpdateState::current);
    EXPECT_EQ(controller->updateResult(), published);
    EXPECT_EQ(telemetry.eventCount(QLatin1String("update_check.completed")), events);
    EXPECT_EQ(notifications, 0);

    // Published, the same answer replaces the field.
    EXPECT_EQ(test::waitFor(controller->checkForUpdates()).state, DesktopUpdateState::current);
    EXPECT_EQ(controller->updateResult()->state, DesktopUpdateState::current);
    EXPECT_EQ(telemetry.eventCount(QLatin1String("update_check.completed")), events + 1);
    EXPECT_GT(notifications, 0);
}

// A refresh of the app starts the checks again (the entry point's composition runs startChecks at every
// start-up).
TEST_F(UpdatesControllerTest, ARefreshReplacesThePeriodicCheck)
{
    publish(manifest("0.2.16"));
    checkInterval = 100ms;
    auto controller = makeController();
    finishStartUp();
    QPointer<const QTimer> first(controller->updateCheckTimer());
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isActive());
    EXPECT_EQ(first->interval(), 100);

    controller->startChecks();
    EXPECT_TRUE(first.isNull()) << "the earlier timer is gone, so checks do not pile up";
    ASSERT_NE(controller->updateCheckTimer(), nullptr);
    EXPECT_TRUE(controller->updateCheckTimer()->isActive());

    // Each tick checks again.
    const std::size_t before = manifestRequests();
    EXPECT_TRUE(test::spinUntil([&] { return manifestRequests() >= before + 2; }));
}

} // namespace
} // namespace lagwarden
