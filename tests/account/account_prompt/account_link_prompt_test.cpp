#include "ui/desktop/account/account_link_prompt_card.h"

#include <QNetworkAccessManager>
#include <QTest>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "l10n/generated/app_localizations.h"
#include "models/home/connection_test_result.h"
#include "services/account/desktop_account_service.h"
#include "services/home/connection_history_store.h"
#include "state/account/account_controller.h"
#include "state/app_controller.h"
#include "state/settings/updates_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/identity_fakes.h"
#include "support/recording_telemetry.h"
#include "support/screen_test_kit.h"
#include "support/service_stand_in.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/text/text_view.h"
#include "ui/desktop/home/dashboard_page.h"
#include "ui/desktop/home/home_surface.h"
#include "ui/runtime/message_bar.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::ServiceStandIn;

const AppLocalizationsEn en;
const QString cardKey = QStringLiteral("account-link-prompt");

// A stored result with a rise under load of `rise` ms over a 10 ms idle line.
ConnectionTestResult resultWithRise(const test::FakeClock &clock, double rise)
{
    ConnectionTestResult result;
    result.timestamp = clock.now().addSeconds(-3600);
    result.platform = QStringLiteral("macos");
    result.downloadMbps = 200.0;
    result.uploadMbps = 20.0;
    result.idleLatencyMs = 10.0;
    result.loadedLatencyDownMs = 10.0 + rise;
    result.loadedLatencyUpMs = 10.0 + rise / 2;
    return result;
}

// The shell's host of the home section over a real controller, whose account client talks to the service
// stand-in on 127.0.0.1 and opens the sign-in page in a recording browser.
class AccountLinkPromptTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        page.reset();
        test::drainBackgroundWork();
        controller.reset();
        test::drainBackgroundWork();
    }

    void placeResult(double rise)
    {
        ConnectionHistoryStore store(dirs.directories(), clock);
        test::waitFor(store.save({ resultWithRise(clock, rise) }));
    }

    // A controller over the test's folders, loaded, with Home shown in the shell's host. An account client
    // without its service never loads the account: `waitForAccount` false does not wait for it.
    void start(bool waitForAccount = true)
    {
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        kit.account = account.get();
        controller = test::composeControllers(kit.services(), features);
        ASSERT_TRUE(test::spinUntil(
            [&] { return !controller->isLoading() && (!waitForAccount || features.account->accountLoadedOnce()); }));
        page = std::make_unique<DashboardPage>(features.with(controller.get()), DesktopSection::home,
            DashboardPage::Options { .select = [](DesktopSection) {}, .go = {}, .target = {} });
        test::showAt(page.get(), QSize(1320, 1400));
        test::settle();
    }

    // The account client of one run of the program; a restart makes a new one. A build without its service
    // passes an empty address and key.
    std::unique_ptr<DesktopAccountService> makeAccount(
        std::optional<QString> serviceUrl = std::nullopt, std::optional<QString> appKey = std::nullopt)
    {
        return std::make_unique<DesktopAccountService>(
            network, serviceUrl.value_or(stand.baseUrl()), identities, appKey.value_or(ServiceStandIn::appKey()),
            [this](const QUrl &url) {
                opened.append(url);
                return browserWorks;
            },
            [] { return RequestHeaders {}; }, DesktopAccountTimings { .linkPollInterval = 30ms, .linkPollReads = 40 });
    }

    AccountLinkPromptCard *card() const { return test::findByKey<AccountLinkPromptCard>(page.get(), cardKey); }
    bool cardShown() const
    {
        const QWidget *shown = card();
        return shown && shown->isVisibleTo(page.get());
    }
    ActionButton *button(const char *key) const
    {
        return test::findByKey<ActionButton>(page.get(), QLatin1String(key));
    }
    QString title() const
    {
        return test::findByKey<TextView>(page.get(), QStringLiteral("account-link-prompt-title"))->text();
    }
    size_t linkStarts() const { return stand.requestsTo(ServiceStandIn::linkStartPath).size(); }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    ServiceStandIn stand;
    std::shared_ptr<test::FixedIdentityStore> identities = std::make_shared<test::FixedIdentityStore>();
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();
    QList<QUrl> opened;
    bool browserWorks = true;
    std::unique_ptr<DesktopAccountService> account = makeAccount();
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<DashboardPage> page;
};

TEST_F(AccountLinkPromptTest, TheTitleGivesTheNewestGradeAndTheRiseInWholeMilliseconds)
{
    placeResult(12.5);
    start();
    ASSERT_TRUE(cardShown());
    EXPECT_EQ(title(), en.deskAccountLinkPromptTitleMeasured("A", "13"));
    EXPECT_EQ(title(), "Keep this result: grade A, +13 ms under load");
    EXPECT_EQ(test::findByKey<TextView>(page.get(), QStringLiteral("account-link-prompt-benefits"))->text(),
        en.deskAccountLinkPromptBenefits());
    EXPECT_EQ(button("account-link-prompt-cta")->labelView()->text(), en.deskAccountLinkPromptCta());
    EXPECT_EQ(button("account-link-prompt-dismiss")->labelView()->text(), en.deskAccountLinkPromptNotNow());
    // Home's last row.
    auto *home = page->findChild<HomeSurface *>();
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->prompt(), card());
    // Reported once the card has been on screen, and once per run however often it is rebuilt.
    ASSERT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("account_link.prompt_shown")) == 1; }));
    test::grabPng(card(), QStringLiteral("account-link-prompt"));
    test::grabPng(page.get(), QStringLiteral("account-link-prompt-home"));

    struct Case {
        std::optional<double> rise;
        QString title;
    };
    const Case cases[] = {
        { std::nullopt, en.deskAccountLinkPromptTitle() },
        { 0.0, en.deskAccountLinkPromptTitleMeasured("A+", "0") },
        { 5.0, en.deskAccountLinkPromptTitleMeasured("A+", "5") },
        { 12.5, en.deskAccountLinkPromptTitleMeasured("A", "13") },
        { 12.49, en.deskAccountLinkPromptTitleMeasured("A", "12") },
        { 1000.0, en.deskAccountLinkPromptTitleMeasured("F", "1000") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        const auto result = c.rise ? std::optional(resultWithRise(clock, *c.rise)) : std::nullopt;
        EXPECT_EQ(AccountLinkPromptCard::titleFor(en, result), c.title);
    }
}

// The program built without its service address and app key: a sign-in there answers that the build is
// not configured, so Home does not ask to sign in to keep the result.
TEST_F(AccountLinkPromptTest, NoCardInABuildThatCannotSignIn)
{
    placeResult(89);
    account = makeAccount(QString(), QString());
    start(false);
    EXPECT_FALSE(features.account->shouldAskToLinkAccount());
    EXPECT_EQ(card(), nullptr);
    EXPECT_EQ(page->findChild<HomeSurface *>()->prompt(), nullptr);
}

TEST_F(AccountLinkPromptTest, NoCardWithoutAResult)
{
    start();
    EXPECT_FALSE(features.account->shouldAskToLinkAccount());
    EXPECT_EQ(card(), nullptr);
    test::spinFor(100ms);
    EXPECT_EQ(telemetry.eventCount(QLatin1String("account_link.prompt_shown")), 0);
}

TEST_F(AccountLinkPromptTest, TwoQuickPressesStartOneSignInThatCompletesWhileTheCardIsShown)
{
    placeResult(12.5);
    start();
    ASSERT_TRUE(cardShown());
    ActionButton *cta = button("account-link-prompt-cta");
    QTest::mouseClick(cta, Qt::LeftButton);
    EXPECT_TRUE(card()->isSigningIn());
    EXPECT_FALSE(cta->isEnabled());
    QTest::mouseClick(cta, Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return !card()->isSigningIn(); }));
    EXPECT_EQ(linkStarts(), 1u);
    EXPECT_EQ(opened, QList<QUrl> { QUrl(ServiceStandIn::signInPage) });
    EXPECT_EQ(telemetry.eventCount(QLatin1String("account_link.prompt_accepted")), 1);
    EXPECT_EQ(MessageBar::of(page.get())->text(), en.deskAccountProtectionOpened());
    EXPECT_TRUE(cta->isEnabled());
    EXPECT_TRUE(cardShown());

    // The user signs in in the browser; the link poll sees it and the slot empties.
    stand.completeSignIn();
    ASSERT_TRUE(test::spinUntil([&] { return features.account->accountLinked(); }));
    test::settle();
    EXPECT_FALSE(features.account->shouldAskToLinkAccount());
    ASSERT_TRUE(test::spinUntil([&] { return card() == nullptr; }));
    EXPECT_EQ(
        telemetry.lastEvent(QLatin1String("account_link.completed"))->properties, (Json { { "from", "prompt" } }));
}

TEST_F(AccountLinkPromptTest, ASignInThatDoesNotStartSaysWhy)
{
    placeResult(40);
    browserWorks = false;
    start();
    ASSERT_TRUE(cardShown());
    test::click(button("account-link-prompt-cta"));
    ASSERT_TRUE(test::spinUntil([&] { return !card()->isSigningIn(); }));
    // The account service's own words, while it has some.
    EXPECT_EQ(MessageBar::of(page.get())->text(), DesktopAccountService::browserFailed);
    EXPECT_EQ(telemetry.lastEvent(QLatin1String("account_link.prompt_failed"))->properties,
        (Json { { "reason", "browser_launch" } }));
    EXPECT_TRUE(cardShown());
    EXPECT_TRUE(button("account-link-prompt-cta")->isEnabled());
    test::grabPng(page.get(), QStringLiteral("account-link-prompt-failed"));
}

TEST_F(AccountLinkPromptTest, NotNowRemovesTheCardForGoodAcrossARestart)
{
    placeResult(12.5);
    start();
    ASSERT_TRUE(cardShown());
    test::click(button("account-link-prompt-dismiss"));
    test::settle();
    EXPECT_EQ(card(), nullptr);
    EXPECT_TRUE(features.account->accountLinkPromptDismissed());
    EXPECT_EQ(telemetry.eventCount(QLatin1String("account_link.prompt_dismissed")), 1);
    EXPECT_EQ(linkStarts(), 0u);
    ASSERT_TRUE(test::spinUntil([&] {
        const JsonFileRead file = readJsonFile(dirs.directories().lagwardenFile(QStringLiteral("app-state.json")));
        return file.status == FileReadStatus::ok && file.value.value("accountLinkPromptDismissed", false);
    }));

    // The program again, on the same folders.
    page.reset();
    test::drainBackgroundWork();
    controller.reset();
    account = makeAccount();
    start();
    ASSERT_TRUE(controller->connectionTest().lastResult().has_value());
    EXPECT_FALSE(features.account->shouldAskToLinkAccount());
    EXPECT_EQ(card(), nullptr);
}

TEST(SectionHostTimestamp, LocalDateThenHourAndMinuteInTwoDigitsAndTheYearUnpadded)
{
    struct Case {
        QDate date;
        QTime time;
        const char *text;
    };
    const Case cases[] = {
        { QDate(2025, 3, 7), QTime(9, 5, 59), "2025-03-07 09:05" },
        { QDate(2025, 12, 31), QTime(23, 59), "2025-12-31 23:59" },
        { QDate(2026, 1, 1), QTime(0, 0), "2026-01-01 00:00" },
        { QDate(987, 6, 5), QTime(4, 3), "987-06-05 04:03" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const Instant time = Instant::fromDateTime(QDateTime(c.date, c.time, Qt::LocalTime));
        EXPECT_EQ(DashboardPage::_incidentTimestamp(time), QLatin1String(c.text));
    }
}

} // namespace
} // namespace lagwarden
