#include "ui/desktop/fix/optimizer_permission.h"

#include <QWidget>

#include <gtest/gtest.h>

#include "services/platform/platform_capabilities.h"
#include "state/app_controller.h"
#include "state/fix/optimization_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/screen_test_kit.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/runtime/dialog_layer.h"

namespace lagwarden {
namespace {

QCoro::Task<void> recordApplied(std::vector<bool> *applied, bool on)
{
    applied->push_back(on);
    co_return;
}

class OptimizerPermissionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        controller = test::composeControllers(kit.services(), features);
        ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
        test::showAt(&window, QSize(800, 600));
    }

    // No dialog layer was made on the window, so nothing was shown there.
    bool nothingShown() const { return window.findChildren<DialogLayer *>().isEmpty(); }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    // Before the application controller, which goes first.
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
    QWidget window;
};

TEST_F(OptimizerPermissionTest, AnswersYesAtOnceWithoutAskingForEveryIntent)
{
    ASSERT_EQ(PlatformCapabilities::forTarget(controller->catalog()).platform, TargetPlatform::macos);
    const PersistedAppState before = controller->persisted();
    struct Case {
        const char *intent;
        std::optional<QString> description;
        bool rememberByDefault;
    };
    const Case cases[] = {
        { "changes_undo", std::nullopt, false },
        { "boost", QStringLiteral("Run the boost"), false },
        { "restore", std::nullopt, true },
        { "restore_traffic", QStringLiteral("Stop adaptive traffic"), true },
        { "adaptive_traffic", std::nullopt, false },
        { "", std::nullopt, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.intent);
        EXPECT_TRUE(test::waitFor(ensureOptimizerPermission(
            &window, features.optimization.get(), QString::fromLatin1(c.intent), c.description, c.rememberByDefault)));
        EXPECT_TRUE(nothingShown());
    }
    EXPECT_EQ(controller->persisted(), before);
}

TEST_F(OptimizerPermissionTest, AnElevatedToggleAppliesItsValueOnce)
{
    for (const bool value : { true, false }) {
        SCOPED_TRACE(value);
        std::vector<bool> applied;
        test::waitFor(setElevatedToggle(
            &window, features.optimization.get(), value, [&applied](bool on) { return recordApplied(&applied, on); }));
        EXPECT_EQ(applied, std::vector<bool> { value });
        EXPECT_TRUE(nothingShown());
    }
}

TEST_F(OptimizerPermissionTest, TheAutoBoostOfferDoesNothing)
{
    const PersistedAppState before = controller->persisted();
    test::waitFor(offerAdminForAutoBoost(&window, features.optimization.get()));
    EXPECT_TRUE(nothingShown());
    EXPECT_EQ(controller->persisted(), before);
}

} // namespace
} // namespace lagwarden
