#include "ui/desktop/account/account_surface.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "l10n/app_locale.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "services/account/account_deletion_service.h"
#include "services/account/desktop_account_service.h"
#include "services/account/http_profile_settings_service.h"
#include "services/home/connection_history_store.h"
#include "state/account/account_controller.h"
#include "state/app_controller.h"
#include "state/settings/preferences_controller.h"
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
#include "ui/design_system/controls/inline_row_action.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/panels/metric_column.h"
#include "ui/design_system/text/text_view.h"
#include "ui/desktop/account/delete_account_flow.h"
#include "ui/desktop/account/teams_surface.h"
#include "ui/desktop/home/dashboard_page.h"
#include "ui/runtime/dialog_layer.h"
#include "ui/runtime/message_bar.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::HttpRequest;
using test::HttpResponse;
using test::ServiceStandIn;

const AppLocalizationsEn en;
const QString emDash = QStringLiteral("\u2014");

ConnectionTestResult storedResult(const test::FakeClock &clock, int hoursAgo)
{
    ConnectionTestResult result;
    result.timestamp = clock.now().addSeconds(-3600LL * hoursAgo);
    result.platform = QStringLiteral("macos");
    result.downloadMbps = 120.0;
    result.uploadMbps = 20.0;
    result.idleLatencyMs = 12.0;
    result.loadedLatencyDownMs = 30.0;
    return result;
}

Json workspace(const char *id, const char *kind, const char *name, const char *role, int used, int limit, bool active,
    Json recent = Json::array())
{
    return Json { { "id", id }, { "kind", kind }, { "name", name }, { "role", role }, { "seatsUsed", used },
        { "seatLimit", limit }, { "isActiveInstallation", active }, { "sharedResults", 7 },
        { "recentResults", std::move(recent) } };
}

Json sharedTest(int index, bool complete)
{
    Json result { { "id", "r" + std::to_string(index) }, { "createdAt", "2026-03-07T09:05:00.000Z" },
        { "downloadMbps", 94.25 + index } };
    if (complete) {
        result["latencyMs"] = 18.5;
        result["bufferbloatGrade"] = "A";
    }
    return result;
}

// The account and teams sections as the shell's host shows them, over a real controller whose account
// clients talk to the service stand-in; the browser is a recorder.
class AccountScreensTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (layer())
            layer()->closeAll();
        page.reset();
        test::drainBackgroundWork();
        controller.reset();
        test::drainBackgroundWork();
    }

    AppController &start(QList<ConnectionTestResult> history = {})
    {
        if (!history.isEmpty()) {
            ConnectionHistoryStore store(dirs.directories(), clock);
            test::waitFor(store.save(std::move(history)));
        }
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        kit.serviceBaseUrl = stand.baseUrl();
        kit.account = withoutSignInConfiguration ? &unconfigured : &account;
        kit.accountDeletion = &deletion;
        kit.profileSettings = &profileSettings;
        controller = test::composeControllers(kit.services(), features);
        EXPECT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) > 0; }));
        EXPECT_TRUE(test::spinUntil([&] { return !controller->isLoading() && !account.isBusy(); }));
        EXPECT_TRUE(test::spinUntil([&] { return !features.preferences->isSyncingPreferences(); }));
        return *controller;
    }

    QWidget &show(DesktopSection section, QSize size = { 1320, 900 })
    {
        page.reset();
        DashboardPage::Options options;
        options.select = [this](DesktopSection chosen) { selected.push_back(chosen); };
        page = std::make_unique<DashboardPage>(features.with(controller.get()), section, std::move(options));
        test::showAt(page.get(), size);
        test::settle();
        return *page;
    }

    template <typename T = QWidget> T *find(const QString &key) const
    {
        T *widget = test::findByKey<T>(page.get(), key);
        EXPECT_NE(widget, nullptr) << key.toStdString();
        return widget;
    }
    bool shown(const QString &key) const { return test::isShownIn(page.get(), key); }
    QString text(const QString &key) const
    {
        const TextView *view = find<TextView>(key);
        return view ? view->text() : QString();
    }
    ActionButton *button(const QString &key) const
    {
        QWidget *widget = find(key);
        if (auto *action = qobject_cast<ActionButton *>(widget))
            return action;
        return widget ? widget->findChild<ActionButton *>() : nullptr;
    }
    DialogLayer *layer() const { return page ? DialogLayer::of(page.get()) : nullptr; }
    QString topDialog() const
    {
        const QWidget *dialog = layer() ? layer()->topDialog() : nullptr;
        return dialog ? dialog->objectName() : QString();
    }
    QString message() const
    {
        const MessageBar *bar = MessageBar::of(page.get());
        return bar->isShowing() ? bar->text() : QString();
    }
    size_t requests(const QString &path, const QByteArray &method) const
    {
        size_t count = 0;
        for (const HttpRequest &request : stand.requestsTo(path))
            count += request.method == method ? 1 : 0;
        return count;
    }
    // Types into the field of the dialog on top, after clearing it.
    void typeInto(const QString &key, const QString &typed)
    {
        auto *edit = find<QLineEdit>(key);
        ASSERT_NE(edit, nullptr);
        edit->clear();
        edit->setFocus();
        test::type(edit, typed);
    }
    // The account screen's delete row, up to the confirmation.
    void openDeletion()
    {
        test::click(find(QStringLiteral("account-delete")));
        ASSERT_EQ(topDialog(), QStringLiteral("delete-account"));
    }
    // Types the word, confirms and waits for the outcome's dialog.
    QString deleteWithWord()
    {
        openDeletion();
        typeInto(QStringLiteral("delete-account-word"), QStringLiteral("delete"));
        test::click(button(QStringLiteral("delete-account-confirm")));
        EXPECT_TRUE(test::spinUntil([&] {
            return topDialog() == QLatin1String("delete-account-done")
                || topDialog() == QLatin1String("delete-account-failed");
        }));
        return topDialog();
    }
    QStringList receiptLines() const
    {
        QStringList lines;
        for (int i = 0; shown(QStringLiteral("delete-account-removed-%1").arg(i)); ++i)
            lines.append(text(QStringLiteral("delete-account-removed-%1").arg(i)));
        return lines;
    }
    void answerDeletion(Json body, int status = 200)
    {
        stand.answer("POST", ServiceStandIn::accountDeletePath,
            [body, status](const HttpRequest &) { return HttpResponse::json(status, body); });
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    ServiceStandIn stand;
    std::shared_ptr<test::FixedIdentityStore> identities = std::make_shared<test::FixedIdentityStore>();
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();
    QList<QUrl> opened;
    bool browserWorks = true;
    DesktopAccountService account { network, stand.baseUrl(), identities, ServiceStandIn::appKey(),
        [this](const QUrl &url) {
            opened.append(url);
            return browserWorks;
        },
        [] { return RequestHeaders {}; }, DesktopAccountTimings { .linkPollInterval = 30ms, .linkPollReads = 100 } };
    // As a build without its app key makes the account client.
    DesktopAccountService unconfigured { network, stand.baseUrl(), identities, QString(),
        [this](const QUrl &url) {
            opened.append(url);
            return true;
        },
        [] { return RequestHeaders {}; } };
    bool withoutSignInConfiguration = false;
    AccountDeletionService deletion { network, stand.baseUrl(), identities, ServiceStandIn::appKey() };
    HttpProfileSettingsService profileSettings { network, stand.baseUrl(), identities, ServiceStandIn::appKey() };
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<DashboardPage> page;
    std::vector<DesktopSection> selected;
};

TEST(DeleteAccountWord, ArmsOnlyForTheWordItself)
{
    const std::pair<const char *, bool> cases[] = {
        { "DELETE", true },
        { "delete", true },
        { "Delete", true },
        { " DELETE ", true },
        { "\tdelete\n", true },
        { "DELETE.", false },
        { "DELET", false },
        { "DELETE IT", false },
        { "", false },
    };
    for (const auto &[typed, armed] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(isDeleteWordArmed(QString::fromUtf8(typed)), armed);
    }
}

TEST(DeleteAccountReceipt, NamesTheRowsItKnowsAndSpellsOutTheOthers)
{
    EXPECT_EQ(deletedRowLine(en, QStringLiteral("speed_test_results"), 12), QStringLiteral("12  saved tests"));
    EXPECT_EQ(deletedRowLine(en, QStringLiteral("auth_user"), 1), QStringLiteral("1  ") + en.accountRowSignInRecord());
    EXPECT_EQ(deletedRowLine(en, QStringLiteral("api_key"), 2), QStringLiteral("2  api key"));
    EXPECT_EQ(deletedRowLine(en, QStringLiteral("a_b_c"), 3), QStringLiteral("3  a b c"));
}

TEST_F(AccountScreensTest, TheTypedWordArmsTheDeleteButtonInCapitals)
{
    stand.completeSignIn();
    start();
    show(DesktopSection::account);
    openDeletion();
    ActionButton *remove = button(QStringLiteral("delete-account-confirm"));
    ASSERT_NE(remove, nullptr);
    EXPECT_FALSE(remove->isEnabled());
    const std::pair<const char *, bool> cases[]
        = { { "delete", true }, { "Delete", true }, { " DELETE ", true }, { "DELETE.", false }, { "DELET", false } };
    for (const auto &[typed, armed] : cases) {
        SCOPED_TRACE(typed);
        typeInto(QStringLiteral("delete-account-word"), QString::fromUtf8(typed));
        // Every letter becomes a capital as it is typed.
        EXPECT_EQ(find<QLineEdit>(QStringLiteral("delete-account-word"))->text(), QString::fromUtf8(typed).toUpper());
        EXPECT_EQ(remove->isEnabled(), armed);
        // A click on the disarmed button does nothing.
        if (!armed) {
            test::click(remove);
            EXPECT_EQ(topDialog(), QStringLiteral("delete-account"));
        }
    }
    typeInto(QStringLiteral("delete-account-word"), QStringLiteral(" DELETE "));
    test::grabPng(page.get(), QStringLiteral("account-delete-confirm-armed"));
    test::click(button(QStringLiteral("delete-account-keep")));
    EXPECT_EQ(layer()->openCount(), 0);
    EXPECT_EQ(requests(ServiceStandIn::accountDeletePath, "POST"), 0u);
}

TEST_F(AccountScreensTest, KeepEscapeAndAClickOutsideSendNoRequest)
{
    stand.completeSignIn();
    start();
    show(DesktopSection::account);
    openDeletion();
    typeInto(QStringLiteral("delete-account-word"), QStringLiteral("DELETE"));
    test::click(button(QStringLiteral("delete-account-keep")));
    EXPECT_EQ(layer()->openCount(), 0);

    // Escape from the field closes it as no.
    openDeletion();
    typeInto(QStringLiteral("delete-account-word"), QStringLiteral("DELETE"));
    test::pressKey(find(QStringLiteral("delete-account-word")), Qt::Key_Escape);
    EXPECT_EQ(layer()->openCount(), 0);

    openDeletion();
    test::clickAt(layer(), QPoint(4, 4));
    EXPECT_EQ(layer()->openCount(), 0);

    // A new confirmation starts empty.
    openDeletion();
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("delete-account-word"))->text(), QString());
    layer()->closeAll();
    test::spinFor(200ms);
    EXPECT_EQ(requests(ServiceStandIn::accountDeletePath, "POST"), 0u);
}

TEST_F(AccountScreensTest, ADeletionShowsTheReceiptWithTheNoticeAfterTheRowsAndClearsTheHistory)
{
    stand.completeSignIn();
    start({ storedResult(clock, 3), storedResult(clock, 2) });
    show(DesktopSection::account);
    // The stand-in answers slowly: the progress dialog stands meanwhile, and nobody can dismiss it.
    stand.answer("POST", ServiceStandIn::accountDeletePath, [](const HttpRequest &) {
        HttpResponse response = HttpResponse::json(200,
            Json { { "receipt",
                Json { { "rows",
                           Json { { "speed_test_results", 12 }, { "app_device", 0 }, { "api_key", 2 },
                               { "auth_user", 1 } } },
                    { "notice", "Backups are erased within 30 days." } } } });
        response.delayBeforeHead = 400ms;
        return response;
    });
    openDeletion();
    typeInto(QStringLiteral("delete-account-word"), QStringLiteral("delete"));
    test::click(button(QStringLiteral("delete-account-confirm")));
    ASSERT_EQ(topDialog(), QStringLiteral("delete-account-progress"));
    test::pressKey(layer(), Qt::Key_Escape);
    test::clickAt(layer(), QPoint(4, 4));
    EXPECT_EQ(topDialog(), QStringLiteral("delete-account-progress"));
    test::grabPng(page.get(), QStringLiteral("account-delete-progress"));

    ASSERT_TRUE(test::spinUntil([&] { return topDialog() == QLatin1String("delete-account-done"); }));
    EXPECT_EQ(layer()->openCount(), 1);
    EXPECT_EQ(requests(ServiceStandIn::accountDeletePath, "POST"), 1u);
    EXPECT_EQ(text(QStringLiteral("delete-account-removed")), en.accountDeletedRemovedLabel());
    EXPECT_EQ(receiptLines(),
        (QStringList { QStringLiteral("12  ") + en.accountRowSavedTests(), QStringLiteral("2  api key"),
            QStringLiteral("1  ") + en.accountRowSignInRecord() }));
    ASSERT_TRUE(shown(QStringLiteral("delete-account-notice")));
    EXPECT_EQ(text(QStringLiteral("delete-account-notice")), QStringLiteral("Backups are erased within 30 days."));
    EXPECT_EQ(find(QStringLiteral("delete-account-notice"))->y(),
        find(QStringLiteral("delete-account-removed-2"))->geometry().bottom() + 1 + 18);
    EXPECT_EQ(button(QStringLiteral("delete-account-done-close"))->labelView()->text(), en.speedRailDone());
    test::grabPng(page.get(), QStringLiteral("account-delete-receipt"));
    EXPECT_TRUE(controller->connectionTest().history().isEmpty());

    test::click(button(QStringLiteral("delete-account-done-close")));
    EXPECT_EQ(layer()->openCount(), 0);
    // The account is gone: the screen follows at the next status read.
    stand.answer("GET", ServiceStandIn::accountStatusPath, [](const HttpRequest &) {
        return HttpResponse::json(
            200, Json { { "isAccountLinked", false }, { "accountEmail", nullptr }, { "workspaces", Json::array() } });
    });
    test::waitFor(features.account->refreshAccountStatus());
    test::settle();
    EXPECT_EQ(text(QStringLiteral("account-line")), en.accountSignedOutTitle().toUpper());
}

TEST_F(AccountScreensTest, AScreenReplacedDuringTheDeletionLeavesNoDialogBehind)
{
    stand.completeSignIn();
    start({ storedResult(clock, 1) });
    stand.answer("POST", ServiceStandIn::accountDeletePath, [](const HttpRequest &) {
        HttpResponse response = HttpResponse::json(200, Json { { "receipt", Json { { "rows", Json::object() } } } });
        response.delayBeforeHead = 400ms;
        return response;
    });
    // The window as the shell holds it: the section's host inside, replaced on a change of section.
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *accountPage = new DashboardPage(features.with(controller.get()), DesktopSection::account, {});
    column->addWidget(accountPage);
    test::showAt(&window, { 1320, 900 });
    test::click(test::findByKey(&window, QStringLiteral("account-delete")));
    auto *word = test::findByKey<QLineEdit>(&window, QStringLiteral("delete-account-word"));
    ASSERT_NE(word, nullptr);
    word->setFocus();
    test::type(word, QStringLiteral("DELETE"));
    test::click(test::findByKey<ActionButton>(&window, QStringLiteral("delete-account-confirm")));
    DialogLayer *windowLayer = DialogLayer::of(&window);
    ASSERT_EQ(windowLayer->topDialog()->objectName(), QStringLiteral("delete-account-progress"));

    delete accountPage;
    column->addWidget(new DashboardPage(features.with(controller.get()), DesktopSection::settings, {}));
    test::settle();
    // The deletion still completes; its progress dialog goes and no result is shown over the new screen.
    ASSERT_TRUE(test::spinUntil([&] { return controller->connectionTest().history().isEmpty(); }));
    ASSERT_TRUE(test::spinUntil([&] { return windowLayer->openCount() == 0; }));
    test::spinFor(200ms);
    EXPECT_EQ(windowLayer->openCount(), 0);
    EXPECT_EQ(requests(ServiceStandIn::accountDeletePath, "POST"), 1u);
}

TEST_F(AccountScreensTest, AReceiptWithoutRemovedRowsSaysNothingWasRemoved)
{
    stand.completeSignIn();
    start();
    show(DesktopSection::account);
    const Json receipts[] = {
        Json { { "receipt", Json { { "rows", Json { { "speed_test_results", 0 }, { "auth_user", 0 } } } } } },
        Json { { "receipt", Json { { "rows", Json::object() }, { "notice", "" } } } },
    };
    for (const Json &receipt : receipts) {
        SCOPED_TRACE(receipt.dump());
        answerDeletion(receipt);
        ASSERT_EQ(deleteWithWord(), QStringLiteral("delete-account-done"));
        EXPECT_EQ(text(QStringLiteral("delete-account-nothing")), en.accountDeletedNothing());
        EXPECT_FALSE(shown(QStringLiteral("delete-account-removed")));
        EXPECT_TRUE(receiptLines().isEmpty());
        // An empty notice adds nothing.
        EXPECT_EQ(test::findByKey(page.get(), QStringLiteral("delete-account-notice")), nullptr);
        test::click(button(QStringLiteral("delete-account-done-close")));
        test::settle();
    }
    EXPECT_EQ(requests(ServiceStandIn::accountDeletePath, "POST"), 2u);
}

TEST_F(AccountScreensTest, AFailedDeletionShowsTheServiceTextAndKeepsTheHistory)
{
    stand.completeSignIn();
    start({ storedResult(clock, 1) });
    show(DesktopSection::account);
    answerDeletion(Json { { "error", "Cancel the subscription first." } }, 409);
    ASSERT_EQ(deleteWithWord(), QStringLiteral("delete-account-failed"));
    EXPECT_EQ(text(QStringLiteral("dialog-title")), en.accountDeleteFailedTitle());
    EXPECT_EQ(text(QStringLiteral("dialog-message")), QStringLiteral("Cancel the subscription first."));
    EXPECT_EQ(controller->connectionTest().history().size(), 1);
    test::grabPng(page.get(), QStringLiteral("account-delete-failed"));
    test::click(button(QStringLiteral("delete-account-failed-close")));
    EXPECT_EQ(layer()->openCount(), 0);
}

TEST_F(AccountScreensTest, ASignInThatCompletesInTheBrowserShowsOnTheOpenScreen)
{
    start();
    show(DesktopSection::account);
    EXPECT_EQ(text(QStringLiteral("account-line")), en.accountSignedOutTitle().toUpper());
    EXPECT_EQ(find<MetricColumn>(QStringLiteral("account-metric-tests"))->props().value, QStringLiteral("0"));
    EXPECT_EQ(find<MetricColumn>(QStringLiteral("account-metric-tests"))->props().interpretation,
        en.overviewInterpNotMeasured());
    EXPECT_EQ(find<MetricColumn>(QStringLiteral("account-metric-linked"))->props().value, en.acctOff());
    EXPECT_TRUE(shown(QStringLiteral("account-data-reason")));
    EXPECT_EQ(text(QStringLiteral("account-data-sync")), en.acctSyncUnavailable());
    ASSERT_TRUE(shown(QStringLiteral("account-sign-in")));
    test::grabPng(page.get(), QStringLiteral("account-signed-out"));

    test::click(button(QStringLiteral("account-sign-in")));
    ASSERT_TRUE(test::spinUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QList<QUrl> { QUrl(ServiceStandIn::signInPage) });
    ASSERT_TRUE(test::spinUntil([&] { return message() == en.deskAccountProtectionOpened(); }));

    stand.completeSignIn(QStringLiteral("ada@example.test"));
    ASSERT_TRUE(test::spinUntil(
        [&] { return text(QStringLiteral("account-line")) == QStringLiteral("SIGNED IN AS ADA@EXAMPLE.TEST"); }));
    EXPECT_FALSE(shown(QStringLiteral("account-sign-in")));
    const MetricColumnProps linked = find<MetricColumn>(QStringLiteral("account-metric-linked"))->props();
    EXPECT_EQ(linked.value, en.acctOn());
    EXPECT_EQ(linked.color, QColor(0x4ADE80));
    EXPECT_EQ(linked.interpretation, en.accountReasonSync());
    EXPECT_FALSE(shown(QStringLiteral("account-data-reason")));
    // The first exchange of preferences follows the link.
    ASSERT_TRUE(test::spinUntil([&] { return features.preferences->preferencesSyncedAt().has_value(); }));
    test::settle();
    EXPECT_TRUE(text(QStringLiteral("account-data-sync")).startsWith(QStringLiteral("Last synced ")));
    test::grabPng(page.get(), QStringLiteral("account-signed-in"));
}

TEST_F(AccountScreensTest, ASignInThatCannotStartLeavesTheAccountScreenAndTellsTheTeamsScreen)
{
    browserWorks = false;
    start();
    show(DesktopSection::account);
    test::click(button(QStringLiteral("account-sign-in")));
    ASSERT_TRUE(test::spinUntil([&] { return account.hasError() && !account.isBusy(); }));
    test::settle();
    EXPECT_TRUE(message().isEmpty());
    EXPECT_EQ(text(QStringLiteral("account-line")), en.accountSignedOutTitle().toUpper());
    EXPECT_TRUE(button(QStringLiteral("account-sign-in"))->isEnabled());

    show(DesktopSection::teams);
    ASSERT_TRUE(shown(QStringLiteral("teams-error")));
    EXPECT_EQ(text(QStringLiteral("teams-error")), DesktopAccountService::browserFailed);
}

// Without the installation identity (its secure store gave no answer in time) nobody knows whether this
// device is linked: both screens say the account is unavailable for now rather than signed out, a sign-in
// tries the identity again and says why it did not start, and once the identity loads all is as ever.
TEST_F(AccountScreensTest, WithoutTheIdentityBothScreensSayTheAccountIsUnavailableForNow)
{
    identities->fail = true;
    start();
    show(DesktopSection::account);
    EXPECT_EQ(text(QStringLiteral("account-line")), en.accountUnavailableTitle().toUpper());
    EXPECT_EQ(find<MetricColumn>(QStringLiteral("account-metric-linked"))->props().value, std::nullopt);
    const int loads = identities->loads;
    test::click(button(QStringLiteral("account-sign-in")));
    ASSERT_TRUE(test::spinUntil([&] { return message() == en.deskAccountIdentityUnavailable(); }));
    EXPECT_EQ(identities->loads, loads + 1);
    EXPECT_TRUE(opened.isEmpty());
    show(DesktopSection::teams);
    ASSERT_TRUE(shown(QStringLiteral("teams-error")));
    EXPECT_EQ(text(QStringLiteral("teams-error")), en.deskAccountIdentityUnavailable());

    identities->fail = false;
    test::waitFor(features.account->loadAccountState());
    test::settle();
    EXPECT_FALSE(shown(QStringLiteral("teams-error")));
    show(DesktopSection::account);
    EXPECT_EQ(text(QStringLiteral("account-line")), en.accountSignedOutTitle().toUpper());
    EXPECT_EQ(find<MetricColumn>(QStringLiteral("account-metric-linked"))->props().value, en.acctOff());
}

TEST_F(AccountScreensTest, WithoutItsSignInConfigurationBothScreensSaySoInTheirLanguage)
{
    withoutSignInConfiguration = true;
    start();
    show(DesktopSection::account);
    (new LocalizationScope(page.get()))->setLocale(AppLocale::fromName("de"));
    test::settle();
    const AppLocalizations german = appStringsFor(AppLocale::fromName("de"), {});
    ASSERT_NE(german.deskAccountMissingConfiguration(), en.deskAccountMissingConfiguration());
    test::click(button(QStringLiteral("account-sign-in")));
    ASSERT_TRUE(test::spinUntil([&] { return unconfigured.hasError(); }));
    test::settle();
    EXPECT_EQ(message(), german.deskAccountMissingConfiguration());

    show(DesktopSection::teams);
    (new LocalizationScope(page.get()))->setLocale(AppLocale::fromName("de"));
    test::settle();
    // The teams screen's own sign-in fails the same way and says so in the same words.
    test::click(button(QStringLiteral("teams-link")));
    test::settle();
    ASSERT_TRUE(shown(QStringLiteral("teams-error")));
    EXPECT_EQ(text(QStringLiteral("teams-error")), german.deskAccountMissingConfiguration());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(requests(ServiceStandIn::linkStartPath, "POST"), 0u);
}

TEST_F(AccountScreensTest, ALinkWithoutAnAddressAndTheTeamsBlock)
{
    stand.answer("GET", ServiceStandIn::accountStatusPath, [](const HttpRequest &) {
        return HttpResponse::json(200,
            Json { { "isAccountLinked", true }, { "accountEmail", nullptr },
                { "workspaces",
                    Json::array({ workspace("h1", "household", "Home", "owner", 2, 6, true),
                        workspace("t1", "team", "Ops crew", "owner", 3, 5, false) }) } });
    });
    start({ storedResult(clock, 1), storedResult(clock, 2) });
    show(DesktopSection::account, { 720, 900 });
    EXPECT_EQ(text(QStringLiteral("account-line")), en.accountLinkedNoEmail().toUpper());
    EXPECT_FALSE(shown(QStringLiteral("account-sign-in")));
    EXPECT_EQ(find<MetricColumn>(QStringLiteral("account-metric-tests"))->props().value, QStringLiteral("2"));
    EXPECT_EQ(
        find<MetricColumn>(QStringLiteral("account-metric-tests"))->props().interpretation, en.acctInterpTestsSaved());
    // The household is passed over: the block names the first team.
    EXPECT_EQ(text(QStringLiteral("account-teams-name")), QStringLiteral("Ops crew"));
    EXPECT_EQ(text(QStringLiteral("account-teams-seats")), QStringLiteral("3 of 5 seats used"));
    EXPECT_EQ(text(QStringLiteral("account-teams-note")), en.acctTeamsSharingNote());
    test::grabPng(page.get(), QStringLiteral("account-linked-narrow"));
    test::click(find(QStringLiteral("account-teams-open")));
    EXPECT_EQ(selected, std::vector<DesktopSection> { DesktopSection::teams });
}

TEST_F(AccountScreensTest, WithoutATeamTheBlockShowsOnlyTheNoteAndTheWayThere)
{
    stand.completeSignIn();
    stand.setWorkspaces(Json::array({ workspace("h1", "household", "Home", "owner", 2, 6, true) }));
    start();
    show(DesktopSection::account);
    EXPECT_FALSE(shown(QStringLiteral("account-teams-name")));
    EXPECT_FALSE(shown(QStringLiteral("account-teams-seats")));
    EXPECT_TRUE(shown(QStringLiteral("account-teams-note")));
    EXPECT_TRUE(shown(QStringLiteral("account-teams-open")));

    show(DesktopSection::teams);
    EXPECT_FALSE(shown(QStringLiteral("teams-workspace-h1")));
    EXPECT_TRUE(shown(QStringLiteral("teams-create")));
    EXPECT_FALSE(shown(QStringLiteral("teams-link")));
}

TEST_F(AccountScreensTest, TheSupportBundleExportSaysWhereItWent)
{
    start();
    show(DesktopSection::account);
    test::click(button(QStringLiteral("account-export-bundle")));
    ASSERT_TRUE(test::spinUntil([&] { return !message().isEmpty(); }));
    ASSERT_TRUE(features.support->supportBundlePath());
    const QFileInfo bundle(*features.support->supportBundlePath());
    EXPECT_EQ(bundle.absolutePath(), QFileInfo(dirs.directories().downloads()).absoluteFilePath());
    EXPECT_EQ(message(), en.deskSupportBundleSaved(bundle.fileName(), QDir::toNativeSeparators(bundle.absolutePath())));
    EXPECT_NE(MessageBar::of(page.get())->actionButton(), nullptr);
}

// Without a linked account there is no account to delete, and so no row that would only fail: the screen
// offers it once an account is linked, in German at both sizes.
class AccountScreenInGerman : public AccountScreensTest, public ::testing::WithParamInterface<QSize> { };

TEST_P(AccountScreenInGerman, DeleteAccountIsOfferedOnlyWithAnAccount)
{
    start();
    show(DesktopSection::account, GetParam());
    (new LocalizationScope(page.get()))->setLocale(AppLocale::fromName("de"));
    test::settle();
    EXPECT_FALSE(shown(QStringLiteral("account-delete")));
    EXPECT_TRUE(shown(QStringLiteral("account-export-bundle")));
    test::grabPng(
        page.get(), QStringLiteral("account_signed_out_de_%1x%2").arg(GetParam().width()).arg(GetParam().height()));

    stand.completeSignIn();
    test::waitFor(features.account->loadAccountState());
    test::settle();
    ASSERT_TRUE(features.account->accountLinked());
    EXPECT_TRUE(shown(QStringLiteral("account-delete")));
    EXPECT_EQ(requests(ServiceStandIn::accountDeletePath, "POST"), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothSizes, AccountScreenInGerman, ::testing::Values(QSize(760, 640), QSize(1440, 900)));

TEST_F(AccountScreensTest, TheTeamsScreenListsTeamsWithTheirButtonsAndRecentTests)
{
    stand.completeSignIn();
    Json recent = Json::array();
    for (int i = 0; i < 5; ++i)
        recent.push_back(sharedTest(i, i != 0));
    stand.setWorkspaces(Json::array({ workspace("a/b?c", "team", "Ops crew", "owner", 1, 5, false, recent),
        workspace("h1", "household", "Home", "owner", 2, 6, false),
        workspace("full", "team", "Full house", "admin", 5, 5, false),
        workspace("mine", "team", "Members only", "member", 2, 9, true) }));
    start();
    show(DesktopSection::teams);

    EXPECT_TRUE(shown(QStringLiteral("teams-workspace-a/b?c")));
    EXPECT_FALSE(shown(QStringLiteral("teams-workspace-h1")));
    EXPECT_EQ(text(QStringLiteral("teams-workspace-a/b?c-seats")), QStringLiteral("1 of 5 seats · owner"));
    EXPECT_EQ(text(QStringLiteral("teams-workspace-a/b?c-shared")), en.deskSharedResults(7));
    EXPECT_EQ(text(QStringLiteral("teams-workspace-mine-shared")), en.deskSharedResultsActiveDevice(7));
    // An owner with seats left may invite; a full workspace's admin sees the button off; a member none.
    EXPECT_TRUE(button(QStringLiteral("teams-invite-a/b?c"))->isEnabled());
    EXPECT_TRUE(shown(QStringLiteral("teams-invite-full")));
    EXPECT_FALSE(button(QStringLiteral("teams-invite-full"))->isEnabled());
    EXPECT_FALSE(shown(QStringLiteral("teams-invite-mine")));
    // The workspace this device shares with already has no use button.
    EXPECT_TRUE(shown(QStringLiteral("teams-use-a/b?c")));
    EXPECT_FALSE(shown(QStringLiteral("teams-use-mine")));

    // Five recent results list three; the one without latency and grade reads a dash for both.
    EXPECT_TRUE(shown(QStringLiteral("teams-workspace-a/b?c-recent")));
    QStringList lines;
    for (int i = 0; shown(QStringLiteral("teams-workspace-a/b?c-recent-%1").arg(i)); ++i)
        lines.append(text(QStringLiteral("teams-workspace-a/b?c-recent-%1").arg(i)));
    const QString at = DashboardPage::_incidentTimestamp(
        Instant::fromDateTime(QDateTime::fromString(QStringLiteral("2026-03-07T09:05:00Z"), Qt::ISODate)));
    EXPECT_EQ(lines,
        (QStringList { en.deskSharedTestSummary(at, QStringLiteral("94.3"), emDash, emDash),
            en.deskSharedTestSummary(at, QStringLiteral("95.3"), QStringLiteral("19"), QStringLiteral("A")),
            en.deskSharedTestSummary(at, QStringLiteral("96.3"), QStringLiteral("19"), QStringLiteral("A")) }));
    EXPECT_FALSE(shown(QStringLiteral("teams-workspace-full-recent")));
    test::grabPng(page.get(), QStringLiteral("teams-workspaces"));

    // The host's list around the screen: 20 px on every side, 12 px in the compact layout.
    const QWidget *teams = find(QStringLiteral("teams-surface"));
    EXPECT_EQ(teams->pos(), QPoint(20, 20));
    features.preferences->setCompactLayout(true);
    test::settle();
    EXPECT_EQ(teams->pos(), QPoint(12, 12));
}

TEST_F(AccountScreensTest, CreateInviteAndUseGoThroughTheStandIn)
{
    stand.completeSignIn();
    stand.setWorkspaces(Json::array({ workspace("a/b?c", "team", "Ops crew", "owner", 1, 5, false) }));
    QList<QByteArray> invited;
    const QString invitations = QStringLiteral("/api/workspaces/a%2Fb%3Fc/invitations");
    stand.answer("POST", invitations, [&invited](const HttpRequest &request) {
        invited.append(request.body);
        return HttpResponse::json(201, Json::object());
    });
    start();
    show(DesktopSection::teams);

    // Create: only spaces keep the prompt open, Cancel answers nothing, a name is sent trimmed.
    test::click(button(QStringLiteral("teams-create")));
    ASSERT_EQ(topDialog(), QStringLiteral("teams-create-dialog"));
    auto *teams = find<TeamsSurface>(QStringLiteral("teams-surface"));
    EXPECT_TRUE(teams->isCreating());
    EXPECT_FALSE(button(QStringLiteral("teams-create"))->isEnabled());
    typeInto(QStringLiteral("teams-create-dialog-text"), QStringLiteral("   "));
    test::click(button(QStringLiteral("teams-create-dialog-continue")));
    EXPECT_EQ(topDialog(), QStringLiteral("teams-create-dialog"));
    test::click(button(QStringLiteral("teams-create-dialog-cancel")));
    EXPECT_EQ(layer()->openCount(), 0);
    ASSERT_TRUE(test::spinUntil([&] { return !teams->isCreating(); }));
    EXPECT_TRUE(button(QStringLiteral("teams-create"))->isEnabled());
    EXPECT_EQ(requests(ServiceStandIn::workspacesPath, "POST"), 0u);

    test::click(button(QStringLiteral("teams-create")));
    typeInto(QStringLiteral("teams-create-dialog-text"), QStringLiteral("  Night shift "));
    test::grabPng(page.get(), QStringLiteral("teams-create-prompt"));
    test::pressKey(find(QStringLiteral("teams-create-dialog-text")), Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return message() == en.deskTeamWorkspaceCreated(); }));
    ASSERT_EQ(stand.bodiesTo(ServiceStandIn::workspacesPath).size(), 1u);
    EXPECT_EQ(stand.bodiesTo(ServiceStandIn::workspacesPath)[0].value("name", Json()), Json("Night shift"));
    ASSERT_TRUE(test::spinUntil([&] { return shown(QStringLiteral("teams-workspace-ws-2")); }));
    EXPECT_EQ(text(QStringLiteral("teams-workspace-ws-2-name")), QStringLiteral("Night shift"));

    // Invite: the id travels as one path segment.
    test::click(button(QStringLiteral("teams-invite-a/b?c")));
    ASSERT_EQ(topDialog(), QStringLiteral("teams-invite-dialog"));
    typeInto(QStringLiteral("teams-invite-dialog-text"), QStringLiteral("bea@example.test"));
    test::click(button(QStringLiteral("teams-invite-dialog-continue")));
    ASSERT_TRUE(test::spinUntil([&] { return message() == en.deskInvitationSent(); }));
    ASSERT_EQ(invited.size(), 1);
    EXPECT_EQ(json::parse(invited[0]).value_or(Json()).value("email", Json()), Json("bea@example.test"));

    // Use on this device: the box then says this device contributes, without the button.
    test::click(button(QStringLiteral("teams-use-a/b?c")));
    ASSERT_TRUE(test::spinUntil([&] { return message() == en.deskDeviceNowShares(QStringLiteral("Ops crew")); }));
    const std::vector<Json> selections = stand.bodiesTo(ServiceStandIn::workspacesPath);
    ASSERT_FALSE(selections.empty());
    EXPECT_EQ(selections.back().value("workspaceId", Json()), Json("a/b?c"));
    ASSERT_TRUE(test::spinUntil([&] { return !shown(QStringLiteral("teams-use-a/b?c")); }));
    EXPECT_EQ(text(QStringLiteral("teams-workspace-a/b?c-shared")), en.deskSharedResultsActiveDevice(7));
}

TEST_F(AccountScreensTest, FailuresShowTheirMessagesAndTheServiceTextStays)
{
    stand.completeSignIn();
    stand.setWorkspaces(Json::array({ workspace("ws-1", "team", "Ops crew", "owner", 1, 5, false) }));
    stand.answer("POST", ServiceStandIn::workspacesPath, [](const HttpRequest &) {
        return HttpResponse::json(403, Json { { "error", "Your plan has no team seats." } });
    });
    stand.answer("POST", QStringLiteral("/api/workspaces/ws-1/invitations"),
        [](const HttpRequest &) { return HttpResponse::json(500, Json::object()); });
    start();
    show(DesktopSection::teams);

    test::click(button(QStringLiteral("teams-create")));
    typeInto(QStringLiteral("teams-create-dialog-text"), QStringLiteral("Night shift"));
    test::click(button(QStringLiteral("teams-create-dialog-continue")));
    ASSERT_TRUE(test::spinUntil([&] { return message() == QStringLiteral("Your plan has no team seats."); }));
    ASSERT_TRUE(shown(QStringLiteral("teams-error")));
    EXPECT_EQ(text(QStringLiteral("teams-error")), QStringLiteral("Your plan has no team seats."));

    test::click(button(QStringLiteral("teams-invite-ws-1")));
    typeInto(QStringLiteral("teams-invite-dialog-text"), QStringLiteral("bea@example.test"));
    test::click(button(QStringLiteral("teams-invite-dialog-continue")));
    ASSERT_TRUE(test::spinUntil([&] { return message() == en.deskInvitationSendFailed(); }));
    EXPECT_TRUE(shown(QStringLiteral("teams-error")));
    test::grabPng(page.get(), QStringLiteral("teams-failure"));
}

TEST_F(AccountScreensTest, WhileAnAccountRequestRunsEveryAccountButtonIsOff)
{
    stand.completeSignIn();
    stand.setWorkspaces(Json::array({ workspace("ws-1", "team", "Ops crew", "owner", 1, 5, false) }));
    stand.answer("PATCH", ServiceStandIn::workspacesPath, [](const HttpRequest &) {
        HttpResponse response = HttpResponse::json(200, Json { { "ok", true } });
        response.delayBeforeHead = 600ms;
        return response;
    });
    start();
    show(DesktopSection::teams);
    test::click(button(QStringLiteral("teams-use-ws-1")));
    ASSERT_TRUE(test::spinUntil([&] { return account.isBusy(); }));
    test::settle();
    for (const char *key : { "teams-create", "teams-invite-ws-1", "teams-use-ws-1" }) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(button(QLatin1String(key))->isEnabled());
    }
    ASSERT_TRUE(test::spinUntil([&] { return !account.isBusy(); }));
    test::settle();
    EXPECT_TRUE(button(QStringLiteral("teams-create"))->isEnabled());
}

TEST_F(AccountScreensTest, SignedOutTheTeamsScreenOffersTheLink)
{
    stand.answer("POST", ServiceStandIn::linkStartPath, [](const HttpRequest &) {
        HttpResponse response = HttpResponse::json(200, Json { { "url", ServiceStandIn::signInPage.toStdString() } });
        response.delayBeforeHead = 400ms;
        return response;
    });
    start();
    show(DesktopSection::teams);
    EXPECT_FALSE(shown(QStringLiteral("teams-create")));
    ASSERT_TRUE(shown(QStringLiteral("teams-link")));
    test::click(button(QStringLiteral("teams-link")));
    ASSERT_TRUE(test::spinUntil([&] { return account.isBusy(); }));
    test::settle();
    EXPECT_FALSE(button(QStringLiteral("teams-link"))->isEnabled());
    ASSERT_TRUE(test::spinUntil([&] { return !opened.isEmpty(); }));
    test::grabPng(page.get(), QStringLiteral("teams-signed-out"));
    // No message follows here.
    EXPECT_TRUE(message().isEmpty());
    // The link poll ends once the sign-in completes, before the test does; the screen then offers the
    // workspaces.
    stand.completeSignIn();
    ASSERT_TRUE(test::spinUntil([&] { return account.isAccountLinked(); }));
    test::settle();
    EXPECT_FALSE(shown(QStringLiteral("teams-link")));
    EXPECT_TRUE(shown(QStringLiteral("teams-create")));
}

} // namespace
} // namespace lagwarden
