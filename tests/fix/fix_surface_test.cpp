#include "ui/desktop/fix/optimizer_surface.h"

#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "core/json.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "measurement_server.h"
#include "services/platform/macos_network_platform_adapter.h"
#include "state/app_controller.h"
#include "state/fix/optimization_controller.h"
#include "state/settings/updates_controller.h"
#include "state/shell/shell_state.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/screen_layers.h"
#include "support/screen_test_kit.h"
#include "support/service_stand_in.h"
#include "support/short_connection_test.h"
#include "support/simulated_macos.h"
#include "support/stored_change_ledger.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/fix/changes_panel.h"
#include "ui/desktop/fix/macos_fix_panel.h"
#include "ui/desktop/home/dashboard_page.h"
#include "ui/runtime/focus_node.h"
#include "ui/runtime/message_bar.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::findByKey;

QCoro::Task<std::optional<double>> twentyMs(QString)
{
    co_return 20.0;
}

DesktopTargetRef targetOf(std::optional<DesktopPanel> panel)
{
    return std::make_shared<const DesktopTarget>(DesktopTarget { DesktopSection::fix, panel });
}

// Entries enough to make the screen taller than its window, the third of which needs attention.
QByteArray ledgerWithAttention()
{
    std::vector<test::StoredChangeEntry> entries;
    for (int i = 0; i < 5; ++i)
        entries.push_back({ "win:win-setting-" + std::to_string(i), "undone" });
    entries.push_back({ "win:win-rss", "couldNotUndo", "persistent", R"(["optimizer"])", "2026-01-01T11:00:00.000",
        R"(,"failure":"busy")" });
    return test::storedChangeLedger(entries);
}

// The fix section over a real controller, the simulated macOS and the service stand-in.
class FixSurfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.start();
        mac->services = { { "Wi-Fi", "en0", true, {} }, { "Thunderbolt Ethernet", "en1", true, {} } };
        mac->pings = { { "", { 5, 12.0 } }, { "en0", { 5, 30.0 } }, { "en1", { 5, 8.0 } } };
    }

    // `host`: a Mac unless the test runs on another system. `confirms`: "Confirm before optimization", which
    // the user turned off unless a test says otherwise, so that Apply applies at once.
    void startController(std::optional<QByteArray> ledger = std::nullopt, bool reduceMotion = true,
        HostPlatform host = HostPlatform::macos(), bool confirms = false)
    {
        Json state = Json::object();
        if (reduceMotion)
            state["reduceMotion"] = true;
        state["confirmBeforeOptimization"] = confirms;
        dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), QByteArray::fromStdString(state.dump()));
        if (ledger)
            dirs.writeSupportFile(QStringLiteral("lagwarden/changes.json"), *ledger);
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        kit.serviceBaseUrl = stand.baseUrl();
        kit.host = std::move(host);
        kit.macosTools = mac;
        kit.macosNetworkAdapter = &adapter;
        kit.timeDnsLookup = twentyMs;
        kit.macosCommandLimits = limits;
        kit.measurementServerUrl = QString::fromStdString(server.baseUrl());
        kit.connectionTestTimings = test::shortConnectionTestTimings();
        kit.adjustTestConfig = [](ConnectionTestConfig config) { return test::withShortPhases(std::move(config)); };
        kit.openUrl = [this](const QUrl &url) {
            opened.append(url);
            return true;
        };
        controller = test::composeControllers(kit.services(), features);
        ASSERT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) > 0; }));
        test::waitFor(controller->changes().settled());
        test::drainBackgroundWork();
    }

    FixSurface &show(DesktopTargetRef target = nullptr, QList<HostFixView> fixes = {}, QSize size = { 900, 640 })
    {
        window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        QPointer<OptimizationController> owner(features.optimization.get());
        FixSurface::Options options;
        options.select = [this](DesktopSection section) { selected.append(section); };
        options.target = std::move(target);
        options.hostFixes = std::move(fixes);
        options.applyHostFix = [this, owner](const QString &id) {
            applied.append(id);
            if (owner && applyThroughController)
                detach(owner->applyHostFix(id), QStringLiteral("host fix"));
        };
        options.siteUrl = siteUrl;
        QPointer<AppController> app(controller.get());
        options.openUrl = [app](const QUrl &url) { return app && app->openUrl(url); };
        screen = new FixSurface(&controller->changes(), features.preferences.get(), features.optimization.get(),
            std::move(options), window.get());
        column->addWidget(screen);
        test::showAt(window.get(), size);
        test::settle();
        return *screen;
    }

    void TearDown() override
    {
        window.reset();
        if (controller)
            test::waitFor(controller->changes().settled());
        test::drainBackgroundWork();
    }

    QScrollBar *scrollBar() const { return screen->body()->verticalScrollBar(); }
    // Where the scroll puts `view`: its top at a tenth of the visible height, within the bar's range.
    int landingFor(QWidget *view) const
    {
        const int top = view->mapTo(screen->body()->widget(), QPoint(0, 0)).y();
        return std::clamp(
            top - int(screen->body()->viewport()->height() * 0.1), scrollBar()->minimum(), scrollBar()->maximum());
    }
    QList<QWidget *> rows() const
    {
        QList<QWidget *> children;
        for (const SurfaceRow &row : screen->body()->props().rows)
            children.append(row.child);
        return children;
    }
    ActionButton *applyButton(const QString &operationId) const
    {
        AiSuggestionCard *card = screen->aiSuggestions()->card(operationId);
        return card ? card->button() : nullptr;
    }

    MeasurementServer server;
    test::ServiceStandIn stand;
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    std::shared_ptr<test::SimulatedMacos> mac = std::make_shared<test::SimulatedMacos>();
    MacosNetworkPlatformAdapter adapter;
    MacosCommandLimits limits { 10s, 10min };
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<QWidget> window;
    FixSurface *screen = nullptr;
    QList<DesktopSection> selected;
    QList<QUrl> opened;
    QStringList applied;
    bool applyThroughController = false;
    // The site address the screen is made with, as the entry point hands it on.
    QString siteUrl;
};

TEST_F(FixSurfaceTest, ShowsTheFixPanelsAndThePlatformActions)
{
    startController();
    FixSurface &fix = show();
    // No suggestions and an empty ledger: neither block.
    EXPECT_EQ(rows(), (QList<QWidget *> { fix.connectionPanel(), fix.dnsPanel(), fix.platformActions() }));
    EXPECT_EQ(fix.changesList(), nullptr);
    EXPECT_EQ(fix.anchorOf(DesktopPanel::connection), fix.connectionPanel());
    EXPECT_EQ(fix.anchorOf(DesktopPanel::aiSuggestions), nullptr);
    EXPECT_EQ(fix.anchorOf(DesktopPanel::changes), nullptr);
    test::grabPng(window.get(), QStringLiteral("fix-surface-initial"));

    const AppLocalizations strings = appStrings(screen);
    EXPECT_EQ(
        fix.platformActions()->diagnose()->button()->labelView()->text(), strings.optimizerPlatformActionDiagnose());
    test::click(fix.platformActions()->diagnose()->button());
    EXPECT_EQ(selected, QList<DesktopSection> { DesktopSection::investigate });

    // The guide opens on the site's own page, and only for a web address of the site.
    siteUrl = QStringLiteral("https://site.example");
    test::click(show().platformActions()->guide()->button());
    siteUrl = QStringLiteral("file:///etc");
    test::click(show().platformActions()->guide()->button());
    EXPECT_EQ(opened, QList<QUrl> { QUrl(QStringLiteral("https://site.example/troubleshooting")) });
    // A build without a web site says the guide is not set up instead of doing nothing.
    EXPECT_EQ(MessageBar::of(screen)->text(), strings.vizServiceNotConfigured());
}

// On this machine's system the two macOS fixes keep their place, but neither offers a measurement that
// could only fail: each says it is not available here.
TEST_F(FixSurfaceTest, ElsewhereTheFixPanelsSayTheyAreUnavailableThere)
{
    startController(std::nullopt, true, HostPlatform::running());
    FixSurface &fix = show();
    EXPECT_EQ(rows(), (QList<QWidget *> { fix.connectionPanel(), fix.dnsPanel(), fix.platformActions() }));
    for (const char *key : { "mac-fix-connection", "mac-fix-dns" }) {
        SCOPED_TRACE(key);
        const QString panel = QLatin1String(key);
        EXPECT_FALSE(test::isShownIn(window.get(), panel + QStringLiteral("-measure")));
        EXPECT_FALSE(test::isShownIn(window.get(), panel + QStringLiteral("-apply")));
        const auto *unavailable = findByKey<TextView>(window.get(), panel + QStringLiteral("-unavailable"));
        ASSERT_NE(unavailable, nullptr);
        EXPECT_TRUE(unavailable->isVisibleTo(window.get()));
        EXPECT_EQ(unavailable->text(), QStringLiteral("Not available on Linux: this uses a tool that only macOS has."));
    }
    EXPECT_EQ(findByKey<TextView>(window.get(), QStringLiteral("mac-fix-dns-intro"))->text(),
        appStrings(screen).macFixDnsIntroOther());
    test::grabPng(window.get(), QStringLiteral("fix-surface-elsewhere"));
}

TEST_F(FixSurfaceTest, LandsOnTheChangesWithTheEntryThatNeedsAttention)
{
    startController(ledgerWithAttention());
    const DesktopTargetRef target = targetOf(DesktopPanel::changes);
    FixSurface &fix = show(target, {}, { 900, 480 });
    ChangesList *list = fix.changesList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->objectName(), QStringLiteral("fix-changes-") + QString::number(qHash(*target)));
    // The service's recommendation names the entry of its id.
    ASSERT_NE(list->row(QStringLiteral("win:win-rss")), nullptr);
    EXPECT_EQ(list->row(QStringLiteral("win:win-rss"))->props().name, QStringLiteral("Receive-side scaling"));
    EXPECT_TRUE(list->row(QStringLiteral("win:win-rss"))->props().focused);
    ASSERT_TRUE(test::spinUntil([&] { return list->focusNode()->hasFocus(); }));
    ASSERT_GT(scrollBar()->maximum(), 0);
    EXPECT_EQ(scrollBar()->value(), landingFor(fix.anchorOf(DesktopPanel::changes)));
    EXPECT_GT(scrollBar()->value(), 0);
    test::grabPng(window.get(), QStringLiteral("fix-surface-changes-target"));

    // A notification keeps the list and does not scroll.
    scrollBar()->setValue(0);
    features.shell->toggleOverlay();
    test::settle();
    EXPECT_EQ(fix.changesList(), list);
    EXPECT_EQ(scrollBar()->value(), 0);

    // The same place again, as a new request: a new list, and the scroll again.
    fix.setTarget(targetOf(DesktopPanel::changes));
    test::settle();
    EXPECT_NE(fix.changesList(), list);
    EXPECT_EQ(scrollBar()->value(), landingFor(fix.anchorOf(DesktopPanel::changes)));

    // Another target: a list without a focus entry.
    fix.setTarget(targetOf(DesktopPanel::connection));
    test::settle();
    EXPECT_FALSE(fix.changesList()->row(QStringLiteral("win:win-rss"))->props().focused);
    EXPECT_EQ(scrollBar()->value(), landingFor(fix.connectionPanel()));
}

TEST_F(FixSurfaceTest, AnUndoneEntryStillShowsTheChanges)
{
    startController(test::storedChangeLedger(std::vector<test::StoredChangeEntry> { { "win:win-rss", "undone" } }));
    FixSurface &fix = show(targetOf(DesktopPanel::changes));
    ASSERT_NE(fix.changesList(), nullptr);
    EXPECT_NE(fix.anchorOf(DesktopPanel::changes), nullptr);
    // Nothing needs attention: no focus entry.
    EXPECT_FALSE(fix.changesList()->row(QStringLiteral("win:win-rss"))->props().focused);
}

TEST_F(FixSurfaceTest, TargetsWithoutAPlaceHereDoNotScroll)
{
    startController(ledgerWithAttention());
    FixSurface &fix = show(nullptr, {}, { 900, 480 });
    ASSERT_GT(scrollBar()->maximum(), 0);
    for (const std::optional<DesktopPanel> panel : { std::optional(DesktopPanel::boost), std::optional<DesktopPanel>(),
             std::optional(DesktopPanel::aiSuggestions), std::optional(DesktopPanel::watchReports) }) {
        SCOPED_TRACE(panel ? panelName(*panel).toStdString() : "none");
        scrollBar()->setValue(37);
        fix.setTarget(targetOf(panel));
        test::settle();
        EXPECT_EQ(scrollBar()->value(), 37);
    }
}

TEST_F(FixSurfaceTest, TheScrollIsAnimatedUnlessMotionIsReduced)
{
    startController(ledgerWithAttention(), false);
    FixSurface &fix = show(nullptr, {}, { 900, 480 });
    fix.setTarget(targetOf(DesktopPanel::changes));
    ASSERT_TRUE(test::spinUntil([&] { return fix.isScrolling(); }));
    ASSERT_TRUE(test::spinUntil([&] { return !fix.isScrolling(); }));
    EXPECT_EQ(scrollBar()->value(), landingFor(fix.anchorOf(DesktopPanel::changes)));
}

TEST_F(FixSurfaceTest, SuggestionsAreAppliedOneAtATime)
{
    limits.elevated = 1500ms;
    mac->prompts = { test::SimulatedPrompt::hang };
    startController();
    const QList<HostFixView> fixes {
        { QStringLiteral("macos-flush-dns"), QStringLiteral("Flush the DNS cache"), QStringLiteral("Stale answers.") },
        { QStringLiteral("macos-renew-dhcp"), QStringLiteral("Renew the address"), QStringLiteral("A new lease.") },
    };
    FixSurface &fix = show(targetOf(DesktopPanel::aiSuggestions), fixes);
    EXPECT_EQ(rows().size(), 4);
    EXPECT_EQ(fix.anchorOf(DesktopPanel::aiSuggestions), fix.aiSuggestions());
    ASSERT_NE(findByKey<QWidget>(screen, QStringLiteral("fix-ai-macos-flush-dns")), nullptr);
    ASSERT_NE(findByKey<QWidget>(screen, QStringLiteral("fix-ai-macos-renew-dhcp")), nullptr);
    const AppLocalizations strings = appStrings(screen);
    for (const HostFixView &view : fixes) {
        EXPECT_EQ(applyButton(view.operationId)->labelView()->text(), strings.deskApply());
        EXPECT_TRUE(applyButton(view.operationId)->isEnabled());
    }
    test::grabPng(window.get(), QStringLiteral("fix-surface-suggestions"));

    // The fix runs (its prompt left unanswered): every button waits, the running one says so.
    applyThroughController = true;
    test::click(applyButton(QStringLiteral("macos-renew-dhcp")));
    EXPECT_EQ(applied, QStringList { QStringLiteral("macos-renew-dhcp") });
    ASSERT_TRUE(test::spinUntil([&] { return features.optimization->activeHostFix().has_value(); }));
    test::settle();
    EXPECT_EQ(applyButton(QStringLiteral("macos-renew-dhcp"))->labelView()->text(), strings.deskApplying());
    EXPECT_EQ(applyButton(QStringLiteral("macos-flush-dns"))->labelView()->text(), strings.deskApply());
    EXPECT_FALSE(applyButton(QStringLiteral("macos-renew-dhcp"))->isEnabled());
    EXPECT_FALSE(applyButton(QStringLiteral("macos-flush-dns"))->isEnabled());
    test::grabPng(window.get(), QStringLiteral("fix-surface-suggestion-applying"));
    test::click(applyButton(QStringLiteral("macos-flush-dns")));
    EXPECT_EQ(applied.size(), 1);

    ASSERT_TRUE(test::spinUntil([&] { return !features.optimization->activeHostFix().has_value(); }, 60s));
    test::settle();
    EXPECT_TRUE(applyButton(QStringLiteral("macos-flush-dns"))->isEnabled());
    EXPECT_EQ(applyButton(QStringLiteral("macos-renew-dhcp"))->labelView()->text(), strings.deskApply());

    // No suggestions left: the block goes, and with it its anchor.
    fix.setHostFixes({});
    test::settle();
    EXPECT_EQ(fix.anchorOf(DesktopPanel::aiSuggestions), nullptr);
}

// "Confirm before optimization" on: a suggestion's Apply asks first, in the window's language and naming
// the fix, at both sizes; Cancel hands nothing on, Apply hands the fix to the controller.
class FixSurfaceConfirmation : public FixSurfaceTest, public ::testing::WithParamInterface<QSize> { };

TEST_P(FixSurfaceConfirmation, ASuggestionAsksBeforeItIsApplied)
{
    startController(std::nullopt, true, HostPlatform::macos(), true);
    const QList<HostFixView> fixes {
        { QStringLiteral("macos-flush-dns"), QStringLiteral("DNS-Cache leeren"),
            QStringLiteral("Veraltete Antworten.") },
    };
    show(targetOf(DesktopPanel::aiSuggestions), fixes, GetParam());
    (new LocalizationScope(window.get()))->setLocale(AppLocale::fromName("de"));
    test::settle();
    const AppLocalizations german = appStringsFor(AppLocale::fromName("de"), {});
    test::click(applyButton(QStringLiteral("macos-flush-dns")));
    QWidget *question = test::openedDialog(window.get(), QStringLiteral("confirm-setting-change"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(findByKey<TextView>(question, QStringLiteral("dialog-message"))->text(),
        german.deskConfirmChangeBody(QStringLiteral("DNS-Cache leeren")));
    test::grabPng(window.get(),
        QStringLiteral("fix_suggestion_confirm_de_%1x%2").arg(GetParam().width()).arg(GetParam().height()));
    test::click(findByKey(question, QStringLiteral("confirm-setting-change-cancel")));
    test::settle();
    EXPECT_TRUE(applied.isEmpty());

    test::click(applyButton(QStringLiteral("macos-flush-dns")));
    question = test::openedDialog(window.get(), QStringLiteral("confirm-setting-change"));
    ASSERT_NE(question, nullptr);
    test::click(findByKey(question, QStringLiteral("confirm-setting-change-confirm")));
    ASSERT_TRUE(test::spinUntil([&] { return !applied.isEmpty(); }));
    EXPECT_EQ(applied, QStringList { QStringLiteral("macos-flush-dns") });
}

INSTANTIATE_TEST_SUITE_P(BothSizes, FixSurfaceConfirmation, ::testing::Values(QSize(760, 640), QSize(1440, 900)));

TEST_F(FixSurfaceTest, TheSectionHostShowsTheFixScreenAndTheOutcomeOfAnOptimization)
{
    startController();
    window = std::make_unique<QWidget>();
    auto *column = new QVBoxLayout(window.get());
    DashboardPage::Options options;
    options.select = [this](DesktopSection section) { selected.append(section); };
    options.target = targetOf(DesktopPanel::connection);
    AppControllers controllers = features.with(controller.get());
    controllers.siteUrl = QStringLiteral("https://site.example");
    auto *page = new DashboardPage(controllers, DesktopSection::fix, options, window.get());
    column->addWidget(page);
    test::showAt(window.get(), QSize(900, 640));
    test::settle();
    auto *fix = window->findChild<FixSurface *>();
    ASSERT_NE(fix, nullptr);
    EXPECT_EQ(fix->anchorOf(DesktopPanel::connection), fix->connectionPanel());
    // The guide opens on the page of the site the composition named.
    test::click(fix->platformActions()->guide()->button());
    EXPECT_EQ(opened, QList<QUrl> { QUrl(QStringLiteral("https://site.example/troubleshooting")) });

    // The one optimization this platform runs is refused; its record becomes the message.
    test::waitFor(features.optimization->optimizeNow({}));
    test::settle();
    MessageBar *bar = MessageBar::of(page);
    ASSERT_TRUE(bar->isShowing());
    EXPECT_EQ(bar->text(), QStringLiteral("Optimize failed: Apply is only supported on Windows."));
    EXPECT_EQ(bar->background(), LagwardenColors::danger);
    test::grabPng(window.get(), QStringLiteral("fix-surface-operation-message"));

    // A notification without a new record shows nothing again.
    bar->dismiss();
    features.shell->toggleOverlay();
    test::settle();
    EXPECT_FALSE(bar->isShowing());

    // An assistant's host fix whose administrator prompt is declined says that it was cancelled.
    mac->prompts = { test::SimulatedPrompt::decline };
    test::waitFor(features.optimization->applyHostFix(QStringLiteral("macos-renew-dhcp")), 60s);
    test::settle();
    ASSERT_TRUE(bar->isShowing());
    EXPECT_EQ(bar->text(),
        QStringLiteral("Optimize cancelled: the administrator prompt was declined, so nothing was changed."));
    test::grabPng(window.get(), QStringLiteral("fix-surface-host-fix-cancelled"));
}

} // namespace
} // namespace lagwarden
