#include "state/app_controller.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

TEST(AppControllerShell, TheLivePingTargetTakesOnlyTheTwoResolvers)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::ControllerKit kit(dirs.directories(), clock);
    kit.telemetry = &telemetry;
    test::FeatureControllers composed;
    const std::unique_ptr<AppController> madeController = test::composeControllers(kit.services(), composed);
    AppController &controller = *madeController;
    ASSERT_TRUE(test::spinUntil([&] { return !controller.isLoading(); }));
    test::drainBackgroundWork();
    ASSERT_EQ(controller.livePingTarget(), QStringLiteral("8.8.8.8"));

    struct Case {
        const char *address;
        const char *expected; // the target afterwards
        bool announced;
    };
    const Case cases[] = {
        { "9.9.9.9", "8.8.8.8", false },
        { "", "8.8.8.8", false },
        { "1.1.1.1 ", "8.8.8.8", false },
        { "8.8.8.8", "8.8.8.8", false },
        { "1.1.1.1", "1.1.1.1", true },
        { "1.1.1.1", "1.1.1.1", false },
        { "127.0.0.1", "1.1.1.1", false },
        { "8.8.8.8", "8.8.8.8", true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        QSignalSpy changes(&controller, &AppController::changed);
        test::waitFor(controller.setLivePingTarget(QString::fromLatin1(c.address)));
        test::drainBackgroundWork();
        EXPECT_EQ(controller.livePingTarget(), QString::fromLatin1(c.expected));
        EXPECT_EQ(changes.count() > 0, c.announced);
        // What a restart would read.
        const QByteArray saved = dirs.readSupportFile(QStringLiteral("lagwarden/app-state.json"));
        const Json state = Json::parse(saved.cbegin(), saved.cend(), nullptr, false);
        if (c.announced) {
            EXPECT_EQ(state.value("livePingTarget", std::string()), c.expected);
        }
    }
}

} // namespace
} // namespace lagwarden
