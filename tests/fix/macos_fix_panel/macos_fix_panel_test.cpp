#include "ui/desktop/fix/macos_fix_panel.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "measurement_server.h"
#include "services/platform/macos_network_platform_adapter.h"
#include "state/app_controller.h"
#include "state/fix/optimization_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/screen_layers.h"
#include "support/screen_test_kit.h"
#include "support/short_connection_test.h"
#include "support/simulated_macos.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::findByKey;
using test::SimulatedPrompt;

QCoro::Task<std::optional<double>> twentyMs(QString)
{
    co_return 20.0;
}

// Both fix panels in a window, over a real controller and the simulated macOS.
class MacosFixPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.start();
        mac->services = { { "Wi-Fi", "en0", true, {} }, { "Thunderbolt Ethernet", "en1", true, {} } };
        mac->pings = { { "", { 5, 12.0 } }, { "en0", { 5, 30.0 } }, { "en1", { 5, 8.0 } } };
    }

    // `host`: a Mac unless the test runs on another system. `state`: the state file; unless a test says
    // otherwise the user turned "Confirm before optimization" off, so that Apply applies at once.
    void start(std::shared_ptr<const DesktopCommandRunner> tools = nullptr, HostPlatform host = HostPlatform::macos(),
        const char *state = R"({"reduceMotion": true, "confirmBeforeOptimization": false})",
        const char *language = "en", QSize size = QSize(720, 760))
    {
        dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), state);
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        kit.host = std::move(host);
        kit.macosTools = tools ? tools : mac;
        kit.macosNetworkAdapter = &adapter;
        kit.timeDnsLookup = twentyMs;
        kit.macosCommandLimits = limits;
        kit.measurementServerUrl = QString::fromStdString(server.baseUrl());
        kit.connectionTestTimings = test::shortConnectionTestTimings();
        kit.adjustTestConfig = [](ConnectionTestConfig config) { return test::withShortPhases(std::move(config)); };
        controller = test::composeControllers(kit.services(), features);
        ASSERT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) > 0; }));
        test::waitFor(controller->changes().settled());
        test::drainBackgroundWork();

        window = std::make_unique<QWidget>();
        // The window's catalog, as the root view places it.
        scope = new LocalizationScope(window.get());
        scope->setLocale(AppLocale::fromName(QString::fromLatin1(language)));
        window->setAutoFillBackground(true);
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, LagwardenColors::background);
        window->setPalette(palette);
        column = new QVBoxLayout(window.get());
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(16);
        column->addStretch(1);
        showPanels();
        test::showAt(window.get(), size);
        test::settle();
    }

    // Both panels made anew, as the fix section makes them when it is entered.
    void showPanels()
    {
        delete connection;
        delete dns;
        connection = new MacosFixPanel(features.optimization.get(), MacosFixKind::connection, window.get());
        dns = new MacosFixPanel(features.optimization.get(), MacosFixKind::dns, window.get());
        column->insertWidget(0, connection);
        column->insertWidget(1, dns);
        test::settle();
    }

    void TearDown() override
    {
        window.reset();
        if (controller)
            test::waitFor(controller->changes().settled());
        test::drainBackgroundWork();
    }

    QStringList linesOf(const MacosFixPanel *panel) const
    {
        QStringList lines;
        for (int i = 0;; ++i) {
            const auto *line = findByKey<TextView>(panel, panel->objectName() + "-line-" + QString::number(i));
            if (!line)
                return lines;
            if (!line->isHidden())
                lines.append(line->text());
        }
    }
    ActionButton *button(const MacosFixPanel *panel, const char *which) const
    {
        auto *action = findByKey<QWidget>(panel, panel->objectName() + "-" + which);
        if (!action || action->isHidden())
            return nullptr;
        return action->findChild<ActionButton *>();
    }
    bool failureShown(const MacosFixPanel *panel) const
    {
        const auto *failure = findByKey<TextView>(panel, panel->objectName() + "-failed");
        return failure && !failure->isHidden();
    }
    void press(MacosFixPanel *panel, const char *which)
    {
        ActionButton *target = button(panel, which);
        ASSERT_NE(target, nullptr) << which;
        test::click(target);
    }
    void finish(MacosFixPanel *panel)
    {
        ASSERT_TRUE(test::spinUntil([&] { return !panel->running(); }, 60s));
        test::settle();
    }

    MeasurementServer server;
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    std::shared_ptr<test::SimulatedMacos> mac = std::make_shared<test::SimulatedMacos>();
    MacosNetworkPlatformAdapter adapter;
    MacosCommandLimits limits { 10s, 10min };
    // Before the application controller, which goes first.
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<QWidget> window;
    LocalizationScope *scope = nullptr;
    QVBoxLayout *column = nullptr;
    QPointer<MacosFixPanel> connection;
    QPointer<MacosFixPanel> dns;
};

TEST_F(MacosFixPanelTest, MeasuresThenAppliesTheDnsFix)
{
    start();
    EXPECT_TRUE(linesOf(dns).isEmpty());
    EXPECT_EQ(button(dns, "apply"), nullptr);
    test::grabPng(window.get(), "macos-fix-panels-initial");

    press(dns, "measure");
    EXPECT_EQ(button(dns, "measure")->labelView()->text(), "Running...");
    EXPECT_FALSE(button(dns, "measure")->isEnabled());
    finish(dns);
    EXPECT_EQ(linesOf(dns),
        (QStringList { "Wi-Fi: Automatic DNS", "Proposed DNS servers: 1.1.1.1 1.0.0.1", "Before: 20 ms" }));
    ASSERT_NE(button(dns, "apply"), nullptr);
    EXPECT_TRUE(button(dns, "apply")->isEnabled());
    test::grabPng(window.get(), "macos-fix-dns-reviewed");

    press(dns, "apply");
    finish(dns);
    EXPECT_EQ(linesOf(dns),
        (QStringList {
            "Wi-Fi: Automatic DNS", "Before: 20 ms", "After: 20 ms", "You can undo this change in Changes." }));
    EXPECT_EQ(button(dns, "apply"), nullptr);
    EXPECT_FALSE(failureShown(dns));
    EXPECT_NE(controller->changes().ledger()[QStringLiteral("mac-fix:dns:Automatic:Wi-Fi")], nullptr);
    test::grabPng(window.get(), "macos-fix-dns-applied");

    // Measuring again clears the result: the pair is set, nothing is proposed.
    press(dns, "measure");
    finish(dns);
    EXPECT_EQ(linesOf(dns),
        (QStringList { "Wi-Fi: 1.1.1.1 1.0.0.1", "No change recommended from these measurements.", "Before: 20 ms" }));
}

TEST_F(MacosFixPanelTest, TheConnectionFixShowsItsSamplesAndTheActiveService)
{
    start();
    press(connection, "measure");
    finish(connection);
    EXPECT_EQ(linesOf(connection),
        (QStringList { "Thunderbolt Ethernet: 8 ms", "Wi-Fi: 30 ms", "Proposed preferred service: Thunderbolt Ethernet",
            "Before: 30 ms" }));
    mac->onPrompt = [this] { mac->defaultDevice = "en1"; };
    press(connection, "apply");
    finish(connection);
    EXPECT_EQ(linesOf(connection),
        (QStringList { "Thunderbolt Ethernet: 8 ms", "Wi-Fi: 30 ms", "Before: 12 ms", "After: 12 ms",
            "Active interface: Thunderbolt Ethernet", "You can undo this change in Changes." }));
    test::grabPng(window.get(), "macos-fix-connection-applied");
}

TEST_F(MacosFixPanelTest, ACancelLeavesThePanelAsItWasAndAFailureShowsOneText)
{
    start();
    press(dns, "measure");
    finish(dns);
    const QStringList reviewed = linesOf(dns);

    mac->prompts = { SimulatedPrompt::decline };
    press(dns, "apply");
    finish(dns);
    EXPECT_EQ(linesOf(dns), reviewed);
    EXPECT_FALSE(failureShown(dns));
    ASSERT_NE(button(dns, "apply"), nullptr);
    EXPECT_TRUE(button(dns, "apply")->isEnabled());

    mac->prompts = { SimulatedPrompt::fail };
    press(dns, "apply");
    finish(dns);
    EXPECT_TRUE(failureShown(dns));
    EXPECT_EQ(findByKey<TextView>(dns, "mac-fix-dns-failed")->text(),
        "Could not complete this step. Check the active network service and any existing entry in Changes, then "
        "measure again.");
    EXPECT_EQ(linesOf(dns), reviewed);
    test::grabPng(window.get(), "macos-fix-dns-failed");
}

TEST_F(MacosFixPanelTest, BothApplyButtonsAreOffWhileOnePanelApplies)
{
    // The prompt is left open until the limit ends it.
    limits.elevated = 3s;
    start();
    press(dns, "measure");
    press(connection, "measure");
    finish(dns);
    finish(connection);
    mac->prompts = { SimulatedPrompt::hang };
    press(dns, "apply");
    ASSERT_TRUE(test::spinUntil([&] { return mac->promptsShown == 1; }));
    test::settle();
    EXPECT_FALSE(button(dns, "apply")->isEnabled());
    EXPECT_FALSE(button(connection, "apply")->isEnabled());
    // The other panel still measures.
    EXPECT_TRUE(button(connection, "measure")->isEnabled());
    press(connection, "measure");
    finish(connection);
    EXPECT_FALSE(button(connection, "apply")->isEnabled());
    test::grabPng(window.get(), "macos-fix-one-applying");

    finish(dns);
    EXPECT_TRUE(failureShown(dns));
    EXPECT_FALSE(features.optimization->isApplyingMacosFix());
    EXPECT_TRUE(button(connection, "apply")->isEnabled());
}

// A Mac whose tools cannot be started: the measurement fails with the panel's one text.
TEST_F(MacosFixPanelTest, WithoutTheMacosToolsTheMeasurementFails)
{
    start(std::make_shared<ProcessDesktopCommandRunner>());
    press(dns, "measure");
    finish(dns);
    EXPECT_TRUE(failureShown(dns));
    EXPECT_TRUE(linesOf(dns).isEmpty());
    EXPECT_EQ(button(dns, "apply"), nullptr);
    EXPECT_TRUE(features.optimization->detectedMacosSettings().isEmpty());
}

// Elsewhere the tools are not there at all: neither fix is offered, each says where it is unavailable and
// why, and the DNS review speaks of this computer rather than a Mac, in the window's language.
TEST_F(MacosFixPanelTest, OnAnotherSystemNeitherFixIsOffered)
{
    start(std::make_shared<ProcessDesktopCommandRunner>(), HostPlatform { QStringLiteral("Linux"), false });
    struct Case {
        const char *locale;
        QString unavailable;
        QString dnsIntro;
    };
    const Case cases[] = {
        { "en", QStringLiteral("Not available on Linux: this uses a tool that only macOS has."),
            QStringLiteral("Measure how quickly this computer resolves names and review a change to Cloudflare DNS. "
                           "DNS lookup times can include cached replies.") },
        { "de", QStringLiteral("Unter Linux nicht verfügbar: Dafür wird ein Werkzeug benötigt, das nur macOS hat."),
            QStringLiteral("Misst, wie schnell dieser Computer Namen auflöst, und prüft einen Wechsel zu Cloudflare "
                           "DNS. DNS-Abfragezeiten können zwischengespeicherte Antworten enthalten.") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale);
        scope->setLocale(AppLocale::fromName(QLatin1String(c.locale)));
        showPanels();
        for (MacosFixPanel *panel : { connection.data(), dns.data() }) {
            SCOPED_TRACE(panel->objectName().toStdString());
            EXPECT_EQ(button(panel, "measure"), nullptr);
            EXPECT_EQ(button(panel, "apply"), nullptr);
            EXPECT_FALSE(failureShown(panel));
            const auto *unavailable = findByKey<TextView>(panel, panel->objectName() + "-unavailable");
            ASSERT_NE(unavailable, nullptr);
            EXPECT_TRUE(unavailable->isVisibleTo(window.get()));
            EXPECT_EQ(unavailable->text(), c.unavailable);
        }
        EXPECT_EQ(findByKey<TextView>(dns, "mac-fix-dns-intro")->text(), c.dnsIntro);
        test::grabPng(window.get(), QStringLiteral("macos-fix-panels-elsewhere-") + QLatin1String(c.locale));
    }
    EXPECT_FALSE(dns->running() || connection->running());
}

// "Confirm before optimization" on (as it is unless the user turns it off): Apply asks first, in the
// window's language, naming the change; a no changes nothing and records nothing, a yes applies.
class MacosFixConfirmation : public MacosFixPanelTest, public ::testing::WithParamInterface<QSize> { };

TEST_P(MacosFixConfirmation, ApplyAsksFirstAndANoChangesNothing)
{
    start(nullptr, HostPlatform::macos(), R"({"reduceMotion": true})", "de", GetParam());
    const AppLocalizations german = appStringsFor(AppLocale::fromName("de"), {});
    press(dns, "measure");
    finish(dns);
    const QStringList reviewed = linesOf(dns);
    const QString key = QStringLiteral("mac-fix:dns:Automatic:Wi-Fi");

    press(dns, "apply");
    QWidget *question = test::openedDialog(window.get(), QStringLiteral("confirm-setting-change"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(findByKey<TextView>(question, "dialog-title")->text(), german.deskConfirmChangeTitle());
    EXPECT_EQ(findByKey<TextView>(question, "dialog-message")->text(),
        german.deskConfirmChangeBody(german.macFixProposedDns() + QStringLiteral(": 1.1.1.1 1.0.0.1")));
    test::grabPng(
        window.get(), QStringLiteral("macos_fix_confirm_de_%1x%2").arg(GetParam().width()).arg(GetParam().height()));
    test::click(findByKey(question, "confirm-setting-change-cancel"));
    finish(dns);
    EXPECT_EQ(linesOf(dns), reviewed);
    EXPECT_FALSE(failureShown(dns));
    EXPECT_EQ(controller->changes().ledger()[key], nullptr);
    ASSERT_NE(button(dns, "apply"), nullptr);
    EXPECT_TRUE(button(dns, "apply")->isEnabled());

    press(dns, "apply");
    question = test::openedDialog(window.get(), QStringLiteral("confirm-setting-change"));
    ASSERT_NE(question, nullptr);
    test::click(findByKey(question, "confirm-setting-change-confirm"));
    finish(dns);
    EXPECT_NE(controller->changes().ledger()[key], nullptr);
    EXPECT_EQ(button(dns, "apply"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothSizes, MacosFixConfirmation, ::testing::Values(QSize(760, 640), QSize(1440, 900)));

} // namespace
} // namespace lagwarden
