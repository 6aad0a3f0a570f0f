#include <QAbstractItemView>
#include <QCborMap>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSysInfo>
#include <QVBoxLayout>

#include <QTest>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "models/app/build_info.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/account/result_upload_service.h"
#include "services/home/connection_history_store.h"
#include "services/platform/platform_capabilities.h"
#include "services/settings/desktop_update_service.h"
#include "services/support/app_telemetry_service.h"
#include "services/this_pc/performance_monitor.h"
#include "state/app_controller.h"
#include "state/settings/language_preference.h"
#include "state/settings/preferences_controller.h"
#include "state/settings/support_controller.h"
#include "state/settings/updates_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/http_test_server.h"
#include "support/read_only_folder.h"
#include "support/screen_layers.h"
#include "support/screen_switches.h"
#include "support/screen_test_kit.h"
#include "support/service_stand_in.h"
#include "support/temp_app_directories.h"
#include "support/update_manifest_stand_in.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/toggle_with_consequence.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/home/dashboard_page.h"
#include "ui/desktop/settings/settings_surface.h"
#include "ui/runtime/dialog_layer.h"
#include "ui/runtime/message_bar.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::findByKey;

const QString manifestPath = QString::fromLatin1(DesktopUpdateService::manifestPath);

AppLocalizations english()
{
    return appStrings(nullptr);
}

// The settings screen in a window of its own with the window's catalog, over a real controller on the
// test's folders: the state, preference and consent files are real files, start at login writes its entry
// under the test's configuration folder, and the update check reads the manifest stand-in over TLS.
class SettingsScreen : public ::testing::Test {
protected:
    SettingsScreen() { publish("0.2.15"); }

    ~SettingsScreen() override
    {
        window.reset();
        controller.reset();
        // Held by the window once it was shown, which took it along.
        delete preference.data();
    }

    // The manifest the update service answers with from now on.
    void publish(const char *latestVersion, std::chrono::milliseconds delay = 0ms)
    {
        // This build's own version is this build: up to date.
        const QString build
            = QLatin1String(latestVersion) == BuildInfo::version() ? BuildInfo::buildNumber() : QStringLiteral("35");
        Json body = test::updateManifest(server.baseUrl(), QString(64, QLatin1Char('a')), latestVersion, build);
        server.route("GET", manifestPath, [body, delay](const test::HttpRequest &) {
            test::HttpResponse response = test::HttpResponse::json(200, body);
            response.delayBeforeHead = delay;
            return response;
        });
    }
    void answerManifest(test::HttpResponse response)
    {
        server.route("GET", manifestPath, [response](const test::HttpRequest &) { return response; });
    }
    int manifestRequests() const
    {
        return int(std::count_if(server.requests().begin(), server.requests().end(),
            [](const test::HttpRequest &request) { return request.path == manifestPath; }));
    }

    // The state file holds `fields` and no start-up test.
    void storeState(Json fields = Json::object())
    {
        fields["runTestOnLaunch"] = false;
        dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), QByteArray::fromStdString(fields.dump()));
    }
    void storeHistory(int count)
    {
        QList<ConnectionTestResult> results;
        for (int index = 0; index < count; ++index) {
            ConnectionTestResult result;
            result.platform = QStringLiteral("macos");
            result.timestamp = clock.now().addSeconds(-60 * (index + 1));
            result.downloadMbps = 90;
            results.prepend(result);
        }
        ConnectionHistoryStore store(dirs.directories(), clock);
        test::waitFor(store.save(results));
    }
    // Start at login as the shipped program has it: its entry in the test's configuration folder.
    void supportStartAtLogin()
    {
        configure = [this](test::ControllerKit &kit) {
            kit.launchAtLogin = LaunchAtLoginService(LaunchAtLoginPlatform::freedesktop,
                QStringLiteral("/opt/lagwarden/lagwarden"), home.path(), configHome());
        };
    }
    QString configHome() const { return home.path() + QStringLiteral("/xdg-config"); }
    QString autostartEntry() const { return configHome() + QStringLiteral("/autostart/com.lagwarden.app.desktop"); }

    // A controller whose start-up has ended; `checked`: its first update check too.
    void start(bool checked = true)
    {
        if (!QFile::exists(dirs.directories().lagwardenFile(QStringLiteral("app-state.json"))))
            storeState();
        test::ControllerKit kit(dirs.directories(), clock);
        // The user's language, which the screen's picker writes; the texts made without a screen follow it.
        preference = new LanguagePreference(dirs.directories(), clock);
        test::waitFor(preference->load());
        kit.catalog = preference->catalog([] { return QList { AppLocale::fromName(QStringLiteral("en")) }; });
        kit.serviceBaseUrl = server.baseUrl();
        kit.updateManifestHosts = { QStringLiteral("127.0.0.1") };
        kit.installerUrl = server.baseUrl();
        // The real switch file; with no service address nothing is ever sent.
        telemetry = std::make_unique<HttpAppTelemetryService>(std::make_shared<QNetworkAccessManager>(), QString(),
            QString(), std::make_shared<FileDesktopBillingIdentityStore>(dirs.directories(), clock),
            HttpAppTelemetryService::defaultPreferenceStore(dirs.directories(), clock), clock, TelemetryRedactor());
        kit.telemetry = telemetry.get();
        if (configure)
            configure(kit);
        AppServices services = kit.services();
        // The program's monitor keeps its sharing switch in its file; it reads no counters here.
        services.app.performanceMonitor = std::make_unique<PerformanceMonitor>(
            telemetry.get(), PerformanceMonitor::defaultSharingStore(dirs.directories(), clock),
            []() -> QCoro::Task<QCborMap> { co_return QCborMap(); }, clock);
        test::waitFor(services.app.performanceMonitor->initialize());
        controller = test::composeControllers(std::move(services), features);
        ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading() && controller->stateLoaded(); }));
        if (checked) {
            ASSERT_TRUE(test::spinUntil([&] { return features.updates->updateResult().has_value(); }));
        }
        // Start at login is read beside the start-up.
        test::drainBackgroundWork();
    }

    void show(QSize size = QSize(1440, 900))
    {
        window = std::make_unique<QWidget>();
        // The process's language preference above the window's views, and the window's catalog following
        // it, as the entry point and the root view place them.
        preference->setParent(window.get());
        scope = new LocalizationScope(window.get());
        followPreference();
        QObject::connect(preference, &LanguagePreference::changed, scope, [this] { followPreference(); });
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        surface = new SettingsSurface(&controller->connectionTest(), features.updates.get(), features.support.get(),
            features.preferences.get(), features.optimization.get(), &controller->performanceMonitor(),
            { controller->hostPlatform(), &controller->catalog(), AppDataRecords::of(features.with(controller.get())) },
            window.get());
        layout->addWidget(surface);
        test::showAt(window.get(), size);
        test::settle();
    }

    void followPreference()
    {
        const auto &chosen = preference->chosenLocale();
        scope->setLocale(chosen ? *chosen : AppLocale::fromName(QStringLiteral("en")));
    }
    // The window's catalog becomes the German one; gives the catalog the screen sees then.
    AppLocalizations switchToGerman()
    {
        scope->setLocale(AppLocale::fromName(QStringLiteral("de")));
        test::settle();
        return appStrings(surface);
    }

    ToggleWithConsequence *toggle(const char *labelKey) const
    {
        auto *found
            = findByKey<ToggleWithConsequence>(window.get(), QStringLiteral("settings-") + QLatin1String(labelKey));
        EXPECT_NE(found, nullptr) << labelKey;
        return found;
    }
    bool shownOn(const char *labelKey) const { return toggle(labelKey)->track()->props().value; }
    QString consequence(const char *labelKey) const { return toggle(labelKey)->consequenceView()->text(); }
    QString text(const QString &key) const
    {
        const auto *found = findByKey<TextView>(window.get(), key);
        EXPECT_NE(found, nullptr) << key.toStdString();
        return found ? found->text() : QString();
    }
    ActionButton *button(const QString &key) const
    {
        QWidget *found = findByKey(window.get(), key);
        EXPECT_NE(found, nullptr) << key.toStdString();
        if (auto *own = qobject_cast<ActionButton *>(found))
            return own;
        return found ? found->findChild<ActionButton *>() : nullptr;
    }
    // Clicks the switch as the user does and lets the change and its refresh run.
    void flip(const char *labelKey)
    {
        test::click(toggle(labelKey));
        test::drainBackgroundWork();
        test::settle();
    }

    DialogLayer *dialogs() const { return DialogLayer::of(window.get()); }
    QWidget *openedDialog(const QString &key) const { return test::openedDialog(window.get(), key); }
    QString messageShown() const { return test::messageShown(window.get()); }
    Json supportJson(const QString &name) const
    {
        const JsonFileRead file = readJsonFile(dirs.directories().supportFile(name));
        return file.status == FileReadStatus::ok && file.value.is_object() ? file.value : Json::object();
    }
    Json savedState() const
    {
        const JsonFileRead file = readJsonFile(dirs.directories().lagwardenFile(QStringLiteral("app-state.json")));
        return file.status == FileReadStatus::ok ? file.value : Json::object();
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    QTemporaryDir home;
    test::HttpTestServer server { test::HttpTestServer::Transport::Tls };
    std::function<void(test::ControllerKit &)> configure;
    std::unique_ptr<HttpAppTelemetryService> telemetry;
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<QWidget> window;
    QPointer<LanguagePreference> preference;
    LocalizationScope *scope = nullptr;
    SettingsSurface *surface = nullptr;
};

// Where the results of the tests go, as the uploads decide it: the sharing switch promises the public
// averages only while that is what happens, as Home's first-run note does.
struct SharingCase {
    const char *name;
    bool service;
    bool account;
    QString (AppLocalizations::*consequence)() const;
};

class SettingsSharingScreen : public SettingsScreen, public ::testing::WithParamInterface<SharingCase> { };

TEST_P(SettingsSharingScreen, TheSharingSwitchSaysWhereResultsGo)
{
    const SharingCase &c = GetParam();
    std::unique_ptr<ResultUploadService> upload;
    if (c.service)
        upload = std::make_unique<ResultUploadService>(
            std::make_shared<QNetworkAccessManager>(), [] { return std::make_shared<QNetworkAccessManager>(); },
            server.baseUrl(), std::make_shared<FileDesktopBillingIdentityStore>(dirs.directories(), clock),
            test::ServiceStandIn::appKey());
    configure = [&upload, linked = c.account](test::ControllerKit &kit) {
        kit.resultSync = upload.get();
        kit.isAccountLinked = [linked] { return linked; };
    };
    start();
    show();
    EXPECT_TRUE(shownOn("settingsContributeTitle"));
    EXPECT_EQ(consequence("settingsContributeTitle"), (english().*c.consequence)());
}

INSTANTIATE_TEST_SUITE_P(Destinations, SettingsSharingScreen,
    ::testing::Values(SharingCase { "no service", false, false, &AppLocalizations::overviewFirstRunNoteNoService },
        SharingCase { "the service", true, false, &AppLocalizations::settingsContributeBody },
        SharingCase { "an account linked", true, true, &AppLocalizations::overviewFirstRunNoteAccount }),
    [](const ::testing::TestParamInfo<SharingCase> &info) {
        QString name = QString::fromLatin1(info.param.name);
        name.remove(QLatin1Char(' '));
        return name.toStdString();
    });

TEST_F(SettingsScreen, EachWiredSwitchChangesTheControllerAndTheFileBehindIt)
{
    supportStartAtLogin();
    start();
    show();

    // The preferences of the state file: each flips in the controller at once and is saved.
    struct StateSwitch {
        const char *labelKey;
        const char *field;
        std::function<bool()> value;
    };
    const PersistedAppState &state = controller->persisted();
    const StateSwitch stateSwitches[] = {
        { "deskTestOnFirstLaunch", "runTestOnLaunch", [&] { return state.runTestOnLaunch; } },
        { "deskAdaptiveConnections", "speedTestAdaptive", [&] { return state.speedTestAdaptive; } },
        { "settingsContributeTitle", "contributeAnonymousResults", [&] { return state.contributeAnonymousResults; } },
        { "deskReduceMotion", "reduceMotion", [&] { return state.reduceMotion; } },
        { "deskCompactLayout", "compactLayout", [&] { return state.compactLayout; } },
    };
    for (const StateSwitch &c : stateSwitches) {
        SCOPED_TRACE(c.labelKey);
        QWidget *before = toggle(c.labelKey);
        const bool was = c.value();
        EXPECT_EQ(shownOn(c.labelKey), was);
        flip(c.labelKey);
        EXPECT_EQ(c.value(), !was);
        EXPECT_EQ(shownOn(c.labelKey), !was);
        EXPECT_TRUE(test::spinUntil([&] { return savedState().value(c.field, was) == !was; }));
        // Refreshed in place: the row the user clicked is the one still shown, and it keeps the focus.
        EXPECT_EQ(toggle(c.labelKey), before);
        EXPECT_TRUE(before->hasFocus());
    }

    // Start at login: the autostart entry.
    EXPECT_FALSE(shownOn("deskLaunchAtLogin"));
    EXPECT_EQ(consequence("deskLaunchAtLogin"), english().deskLaunchAtLoginConsequence());
    flip("deskLaunchAtLogin");
    ASSERT_TRUE(test::spinUntil([&] { return features.preferences->launchAtLoginEnabled(); }));
    test::settle();
    EXPECT_TRUE(shownOn("deskLaunchAtLogin"));
    EXPECT_TRUE(QFile::exists(autostartEntry()));
    EXPECT_EQ(supportJson(QStringLiteral("launch-at-login.json")).value("enabled", false), true);
    flip("deskLaunchAtLogin");
    ASSERT_TRUE(test::spinUntil([&] { return !features.preferences->launchAtLoginEnabled(); }));
    EXPECT_FALSE(QFile::exists(autostartEntry()));

    // Diagnostics: the telemetry switch file.
    EXPECT_TRUE(shownOn("deskSendDiagnostics"));
    EXPECT_EQ(consequence("deskSendDiagnostics"), english().deskDiagnosticsDescription());
    flip("deskSendDiagnostics");
    ASSERT_TRUE(test::spinUntil([&] { return !features.preferences->telemetryEnabled(); }));
    test::settle();
    EXPECT_FALSE(shownOn("deskSendDiagnostics"));
    EXPECT_EQ(supportJson(QStringLiteral("telemetry-preference.json")).value("enabled", true), false);

    // Performance sharing: the monitor's own switch file.
    EXPECT_FALSE(shownOn("performanceShareTitle"));
    flip("performanceShareTitle");
    ASSERT_TRUE(test::spinUntil([&] { return controller->performanceMonitor().isSharing(); }));
    test::settle();
    EXPECT_TRUE(shownOn("performanceShareTitle"));
    EXPECT_EQ(supportJson(QStringLiteral("performance-sharing.json")).value("enabled", false), true);

    EXPECT_EQ(dialogs()->openCount(), 0);
}

TEST_F(SettingsScreen, SharingFollowsTheMonitorWhereverItIsChanged)
{
    start();
    show();
    EXPECT_FALSE(shownOn("performanceShareTitle"));
    // Changed elsewhere (the performance view): the controller hears nothing, the monitor tells its own.
    test::waitFor(controller->performanceMonitor().setSharing(true));
    test::settle();
    EXPECT_TRUE(shownOn("performanceShareTitle"));
    test::waitFor(controller->performanceMonitor().setSharing(false));
    test::settle();
    EXPECT_FALSE(shownOn("performanceShareTitle"));
}

TEST_F(SettingsScreen, BetaFeaturesKeepDiagnosticsOnAndTheSwitchesShowTheStoredValues)
{
    storeState(Json { { "betaFeaturesEnabled", true } });
    dirs.writeSupportFile(QStringLiteral("telemetry-preference.json"), R"({"enabled":false})");
    dirs.writeSupportFile(QStringLiteral("system-event-log-consent.json"), R"({"consent":"granted"})");
    dirs.writeSupportFile(QStringLiteral("network-stack-status-consent.json"), R"({"consent":"denied"})");
    start();
    show();
    const AppLocalizations s = english();

    for (const char *key : { "deskSendDiagnostics", "performanceShareTitle" }) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(shownOn(key));
        EXPECT_EQ(consequence(key), s.betaTelemetryRequired());
        EXPECT_FALSE(toggle(key)->isEnabled());
        flip(key);
        EXPECT_TRUE(shownOn(key));
    }
    EXPECT_TRUE(features.preferences->telemetryEnabled());
    EXPECT_TRUE(controller->performanceMonitor().isSharing());

    // Read, never changed here.
    struct Fixed {
        const char *key;
        bool on;
        QString consequence;
    };
    const Fixed fixed[] = {
        { "deskBetaFeatures", true, s.deskBetaFeaturesWindowsOnly() },
        { "deskSystemLogToggle", true, s.deskSystemLogUnsupported() },
        { "deskStackToggle", false, s.deskStackUnsupportedOther(QStringLiteral("Linux")) },
    };
    for (const Fixed &c : fixed) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(shownOn(c.key), c.on);
        EXPECT_EQ(consequence(c.key), c.consequence);
        EXPECT_FALSE(toggle(c.key)->isEnabled());
        flip(c.key);
        EXPECT_EQ(shownOn(c.key), c.on);
    }
    EXPECT_TRUE(features.preferences->betaFeaturesEnabled());
    EXPECT_EQ(features.preferences->systemEventLogConsent(), MachineConsent::granted);
    EXPECT_EQ(features.preferences->networkStackStatusConsent(), MachineConsent::denied);
}

TEST_F(SettingsScreen, StartAtLoginWhereItCannotBeUsedIsDisabled)
{
    // The kit's start at login names no shipped program: unsupported.
    start();
    show();
    ASSERT_EQ(features.preferences->launchAtLoginSupport(), LaunchAtLoginSupport::unsupported);
    EXPECT_FALSE(toggle("deskLaunchAtLogin")->isEnabled());
    EXPECT_EQ(consequence("deskLaunchAtLogin"), english().deskLaunchAtLoginUnsupported());
    flip("deskLaunchAtLogin");
    EXPECT_FALSE(shownOn("deskLaunchAtLogin"));
    EXPECT_FALSE(QFile::exists(dirs.directories().supportFile(QStringLiteral("launch-at-login.json"))));
}

TEST_F(SettingsScreen, StartAtLoginTurnedOnAutomaticallySaysSo)
{
    supportStartAtLogin();
    dirs.writeSupportFile(
        QStringLiteral("launch-at-login.json"), R"({"enabled":null,"defaultedAt":"2026-12-01T10:00:00.000Z"})");
    start();
    show();
    EXPECT_TRUE(toggle("deskLaunchAtLogin")->isEnabled());
    EXPECT_EQ(consequence("deskLaunchAtLogin"), english().deskLaunchAtLoginDefaulted());
    // Still so once the user has chosen: the time it was defaulted is kept.
    flip("deskLaunchAtLogin");
    ASSERT_TRUE(test::spinUntil([&] { return features.preferences->launchAtLoginEnabled(); }));
    test::settle();
    EXPECT_EQ(consequence("deskLaunchAtLogin"), english().deskLaunchAtLoginDefaulted());
}

TEST_F(SettingsScreen, TheSpeedDialFollowsTheAssignmentUntilTheUserChooses)
{
    dirs.writeSupportFile(QStringLiteral("speed_test_hero_experiment.json"), R"({"assignment":"gauge","chosen":null})");
    start();
    show();
    ASSERT_EQ(controller->connectionTest().speedTestHeroExperiment().chosen, std::nullopt);
    EXPECT_TRUE(shownOn("settingsSpeedDialLabel"));

    flip("settingsSpeedDialLabel");
    EXPECT_EQ(controller->connectionTest().speedTestHeroArm(), SpeedTestHeroArm::phaseList);
    EXPECT_FALSE(shownOn("settingsSpeedDialLabel"));
    EXPECT_TRUE(test::spinUntil([&] {
        return supportJson(QStringLiteral("speed_test_hero_experiment.json")).value("chosen", Json()) == "phase_list";
    }));

    flip("settingsSpeedDialLabel");
    EXPECT_EQ(controller->connectionTest().speedTestHeroExperiment().chosen, SpeedTestHeroArm::gauge);
    EXPECT_TRUE(shownOn("settingsSpeedDialLabel"));
    EXPECT_TRUE(test::spinUntil([&] {
        return supportJson(QStringLiteral("speed_test_hero_experiment.json")).value("chosen", Json()) == "gauge";
    }));
}

TEST_F(SettingsScreen, AChangeThatFailsShowsWhatTheControllerHoldsAndOpensNoDialog)
{
    supportStartAtLogin();
    start();
    show();
    // A file where the autostart folder should be: the entry cannot be written.
    test::writeFixtureFile(configHome() + QStringLiteral("/autostart"), "in the way");
    flip("deskLaunchAtLogin");
    ASSERT_TRUE(test::spinUntil([&] { return features.preferences->launchAtLoginPreference().enabled == true; }));
    test::settle();
    EXPECT_FALSE(features.preferences->launchAtLoginEnabled());
    EXPECT_FALSE(shownOn("deskLaunchAtLogin"));

    // A folder where the telemetry switch file should be: the store keeps the choice for this run.
    QDir().mkpath(dirs.directories().supportFile(QStringLiteral("telemetry-preference.json")));
    flip("deskSendDiagnostics");
    EXPECT_EQ(shownOn("deskSendDiagnostics"), features.preferences->telemetryEnabled());

    // A state folder nobody may write into: the controller holds the new value all the same.
    {
        test::ReadOnlyFolder folder(dirs.directories().lagwardenFolder());
        if (folder.readOnly()) {
            const QByteArray before = dirs.readSupportFile(QStringLiteral("lagwarden/app-state.json"));
            flip("deskReduceMotion");
            EXPECT_EQ(shownOn("deskReduceMotion"), controller->persisted().reduceMotion);
            EXPECT_TRUE(controller->persisted().reduceMotion);
            test::drainBackgroundWork(); // the save that was tried has ended
            EXPECT_EQ(dirs.readSupportFile(QStringLiteral("lagwarden/app-state.json")), before);
        }
    }
    EXPECT_EQ(dialogs()->openCount(), 0);
}

TEST_F(SettingsScreen, WithNoDataTheCountsReadZeroAndTheQuestionStillOpens)
{
    start();
    show();
    const AppLocalizations s = english();
    EXPECT_EQ(text(QStringLiteral("settings-saved-tests-label")), s.accountRowSavedTests());
    for (const char *key :
        { "settings-saved-tests-value", "settings-gaming-sessions-value", "settings-timeline-entries-value" })
        EXPECT_EQ(text(QLatin1String(key)), QStringLiteral("0")) << key;

    test::click(findByKey(window.get(), QStringLiteral("settings-delete-app-data")));
    QWidget *dialog = openedDialog(QStringLiteral("settings-delete-app-data-dialog"));
    ASSERT_NE(dialog, nullptr);
    const auto line = [&](const char *key) {
        const auto *view = findByKey<TextView>(dialog, QLatin1String(key));
        return view ? view->text() : QString();
    };
    EXPECT_EQ(line("settings-delete-body"), s.storageDeleteAppDataBody());
    EXPECT_EQ(line("settings-delete-saved-tests"), QStringLiteral("0 ") + s.accountRowSavedTests());
    EXPECT_EQ(line("settings-delete-gaming-sessions"), QStringLiteral("0 ") + s.storageRowGamingSessions());
    EXPECT_EQ(line("settings-delete-timeline-entries"), QStringLiteral("0 ") + s.storageRowTimelineEntries());
    // What goes besides the counted records, and what stays.
    EXPECT_EQ(line("settings-delete-also"), s.storageDeleteAppDataAlso());
    EXPECT_EQ(line("settings-delete-kept"), s.storageDeleteAppDataKept());
    EXPECT_EQ(line("settings-delete-footer"), s.storageDeleteAppDataFooter());
    EXPECT_EQ(
        findByKey<ActionButton>(dialog, QStringLiteral("settings-delete-app-data-dialog-confirm"))->labelView()->text(),
        s.deskClear());
    dialogs()->closeAll();
}

TEST_F(SettingsScreen, DeletingAllAppDataClearsOnlyOnTheConfirmButton)
{
    storeHistory(2);
    storeState(Json { { "sessionHistory", Json::array({ Json { { "id", "a" } }, Json { { "id", "b" } } }) },
        { "operationTimeline",
            Json::array({ Json {
                { "type", "restore" }, { "result", "success" }, { "startedAt", "2026-12-19T05:00:00.000Z" } } }) } });
    start();
    show();
    // Scope: German, so the Cancel word shows it is the same in every language.
    const AppLocalizations de = switchToGerman();
    ASSERT_EQ(de.localeName(), QStringLiteral("de"));
    EXPECT_EQ(text(QStringLiteral("settings-saved-tests-value")), QStringLiteral("2"));
    EXPECT_EQ(text(QStringLiteral("settings-gaming-sessions-value")), QStringLiteral("2"));
    EXPECT_EQ(text(QStringLiteral("settings-timeline-entries-value")), QStringLiteral("1"));
    const QString historyFile = dirs.directories().supportFile(QStringLiteral("connection_history.json"));
    ASSERT_TRUE(QFile::exists(historyFile));

    enum class Way { cancel, escape, outside };
    for (const Way way : { Way::cancel, Way::escape, Way::outside }) {
        SCOPED_TRACE(int(way));
        test::click(findByKey(window.get(), QStringLiteral("settings-delete-app-data")));
        QWidget *dialog = openedDialog(QStringLiteral("settings-delete-app-data-dialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(qobject_cast<TextView *>(findByKey(dialog, QStringLiteral("settings-delete-saved-tests")))->text(),
            QStringLiteral("2 ") + de.accountRowSavedTests());
        auto *cancel = findByKey<ActionButton>(dialog, QStringLiteral("settings-delete-app-data-dialog-cancel"));
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->labelView()->text(), QStringLiteral("Cancel"));
        switch (way) {
        case Way::cancel:
            test::click(cancel);
            break;
        case Way::escape:
            test::pressKey(window.get(), Qt::Key_Escape);
            break;
        case Way::outside:
            test::clickAt(dialogs(), QPoint(10, 10));
            break;
        }
        ASSERT_TRUE(test::spinUntil([&] { return dialogs()->openCount() == 0; }));
        test::spinFor(30ms);
        EXPECT_FALSE(MessageBar::of(window.get())->isShowing());
        EXPECT_EQ(controller->connectionTest().history().size(), 2);
        EXPECT_TRUE(QFile::exists(historyFile));
    }

    test::click(findByKey(window.get(), QStringLiteral("settings-delete-app-data")));
    QWidget *dialog = openedDialog(QStringLiteral("settings-delete-app-data-dialog"));
    ASSERT_NE(dialog, nullptr);
    test::click(findByKey(dialog, QStringLiteral("settings-delete-app-data-dialog-confirm")));
    EXPECT_EQ(messageShown(), de.deskLocalHistoryCleared());
    EXPECT_FALSE(QFile::exists(historyFile));
    EXPECT_TRUE(controller->connectionTest().history().isEmpty());
    test::settle();
    for (const char *key :
        { "settings-saved-tests-value", "settings-gaming-sessions-value", "settings-timeline-entries-value" })
        EXPECT_EQ(text(QLatin1String(key)), QStringLiteral("0")) << key;
    EXPECT_EQ(savedState().value("sessionHistory", Json()), Json::array());
}

// "Cleared" is said only when everything went: a kind of record that stayed is named instead.
TEST_F(SettingsScreen, ADeletionThatLeavesAKindOfRecordNamesIt)
{
    storeHistory(2);
    // Something that is no file stands where the incidents are kept, so they cannot be deleted.
    ASSERT_TRUE(QDir().mkpath(dirs.directories().supportFile(QStringLiteral("incidents.json"))));
    start();
    show(QSize(760, 640));
    const AppLocalizations de = switchToGerman();
    test::click(findByKey(window.get(), QStringLiteral("settings-delete-app-data")));
    QWidget *dialog = openedDialog(QStringLiteral("settings-delete-app-data-dialog"));
    ASSERT_NE(dialog, nullptr);
    test::spinFor(200ms);
    test::grabPng(window.get(), QStringLiteral("settings_delete_app_data_760x640_de"));
    window->resize(1440, 900);
    test::settle();
    test::spinFor(200ms);
    test::grabPng(window.get(), QStringLiteral("settings_delete_app_data_1440x900_de"));
    test::click(findByKey(dialog, QStringLiteral("settings-delete-app-data-dialog-confirm")));
    EXPECT_EQ(messageShown(), de.deskLocalHistoryNotCleared(de.deskLocalHistoryKindIncidents()));
    test::spinFor(200ms);
    test::grabPng(window.get(), QStringLiteral("settings_delete_app_data_not_cleared_de"));
    // The rest went.
    EXPECT_TRUE(controller->connectionTest().history().isEmpty());
    EXPECT_FALSE(QFile::exists(dirs.directories().supportFile(QStringLiteral("connection_history.json"))));
    ASSERT_TRUE(controller->lastError());
}

// The screen at the narrowest window and a large one, in German.
class SettingsScreenInGerman : public SettingsScreen, public ::testing::WithParamInterface<QSize> {
protected:
    QString sized(const char *name) const
    {
        return QStringLiteral("%1_de_%2x%3").arg(QLatin1String(name)).arg(GetParam().width()).arg(GetParam().height());
    }
};

// The bundle goes where the reports go, the message names the file and the folder, and its action opens
// that folder, or says where it is when nothing opens it; a folder that cannot be written says so.
TEST_P(SettingsScreenInGerman, TheExportSaysWhereTheBundleIsAndOpensItsFolder)
{
    QList<QUrl> opened;
    bool opens = true;
    configure = [&](test::ControllerKit &kit) {
        kit.openUrl = [&](const QUrl &url) {
            opened.append(url);
            return opens;
        };
    };
    start();
    show(GetParam());
    const AppLocalizations german = switchToGerman();
    const QString exports = dirs.directories().downloads();
    const auto bundles = [](const QString &folder) {
        return QDir(folder).entryList({ QStringLiteral("lagwarden-support-*.json") }, QDir::Files);
    };
    test::click(button(QStringLiteral("settings-export-bundle")));
    const QString said = messageShown();
    ASSERT_EQ(bundles(exports).size(), 1);
    EXPECT_TRUE(bundles(dirs.directories().applicationSupport()).isEmpty());
    EXPECT_EQ(features.support->supportBundlePath(), QDir(exports).filePath(bundles(exports).front()));
    EXPECT_EQ(said, german.deskSupportBundleSaved(bundles(exports).front(), QDir::toNativeSeparators(exports)));
    ActionButton *openFolder = MessageBar::of(window.get())->actionButton();
    ASSERT_NE(openFolder, nullptr);
    EXPECT_EQ(openFolder->labelView()->text(), german.deskOpenFolder());
    test::grabPng(window.get(), sized("settings_support_bundle_saved"));
    test::click(openFolder);
    EXPECT_EQ(opened, QList<QUrl> { QUrl::fromLocalFile(exports) });

    // Nothing opens it: the message says where it is.
    opens = false;
    test::click(MessageBar::of(window.get())->actionButton());
    EXPECT_EQ(messageShown(), german.deskFolderNotOpened(QDir::toNativeSeparators(exports)));
    MessageBar::of(window.get())->dismiss();

    test::ReadOnlyFolder folder(exports);
    if (!folder.readOnly())
        GTEST_SKIP() << "this file system lets root write into a read-only folder";
    clock.advanceSeconds(1);
    test::click(button(QStringLiteral("settings-export-bundle")));
    EXPECT_EQ(messageShown(), german.deskCouldNotWriteSupportBundle());
    EXPECT_EQ(MessageBar::of(window.get())->actionButton(), nullptr);
    EXPECT_TRUE(controller->lastError().has_value());
    EXPECT_EQ(bundles(exports).size(), 1);
    EXPECT_EQ(dialogs()->openCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothSizes, SettingsScreenInGerman, ::testing::Values(QSize(760, 640), QSize(1440, 900)));

TEST_F(SettingsScreen, BeforeTheFirstCheckTheUpdateLineSaysNotMeasured)
{
    answerManifest(test::HttpResponse::neverAnswer());
    start(false);
    show();
    ASSERT_FALSE(features.updates->updateResult().has_value());
    EXPECT_EQ(text(QStringLiteral("settings-update-line")), QStringLiteral("Not measured yet."));
}

TEST_F(SettingsScreen, TheUpdateLineShowsEachCheckStartedHere)
{
    start();
    show();
    EXPECT_EQ(text(QStringLiteral("settings-update-line")), english().deskAppUpToDate());

    struct Case {
        const char *name;
        std::function<void()> answer;
        QString line;
    };
    const Case cases[] = {
        { "available", [&] { publish("0.2.16"); }, QStringLiteral("Lagwarden 0.2.16 is available. You have 0.2.15.") },
        { "unavailable", [&] { answerManifest(test::HttpResponse::text(500, "down")); },
            english().deskUpdateUnavailableBadAnswer() },
        { "current", [&] { publish("0.2.15"); }, english().deskAppUpToDate() },
        // Through the real check: an older release, and a newer number over an old build.
        { "older", [&] { publish("0.2.14"); }, english().deskUpdateRefusedNotNewer() },
        { "a newer number over an old build",
            [&] {
                Json body = test::updateManifest(server.baseUrl(), QString(64, QLatin1Char('a')), "9.9.9", "999");
                body["platforms"]["macos"]["url"]
                    = (server.baseUrl() + test::updateReleasePathOf("0.2.10", "20")).toStdString();
                answerManifest(test::HttpResponse::json(200, body));
            },
            english().deskUpdateRefusedOtherBuild() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.answer();
        const int before = manifestRequests();
        test::click(button(QStringLiteral("settings-check-updates")));
        ASSERT_TRUE(test::spinUntil([&] { return button(QStringLiteral("settings-check-updates"))->isEnabled(); }));
        test::settle();
        EXPECT_EQ(manifestRequests(), before + 1);
        EXPECT_EQ(text(QStringLiteral("settings-update-line")), c.line);
    }
    // The line never offers the update itself.
    EXPECT_EQ(dialogs()->openCount(), 0);
}

// "Check for updates" that finds nothing to offer says why, under the button, in German at both sizes:
// the update server's answer, its silence, no build for this system, and a build without an update address.
TEST_P(SettingsScreenInGerman, TheUpdateLineSaysWhyNothingIsOffered)
{
    start();
    show(GetParam());
    const AppLocalizations german = switchToGerman();
    struct Case {
        const char *name;
        std::function<void()> answer;
        QString line;
    };
    const Case cases[] = {
        { "an error status", [&] { answerManifest(test::HttpResponse::text(500, "down")); },
            german.deskUpdateUnavailableBadAnswer() },
        { "no answer", [&] { answerManifest(test::HttpResponse::closeWithoutAnswer()); },
            german.deskUpdateUnavailableUnreachable() },
        { "no build for this system",
            [&] {
                Json body = test::updateManifest(server.baseUrl(), QString(64, QLatin1Char('a')), "0.2.16", "35");
                body["platforms"]["macos"]["signed"] = false;
                answerManifest(test::HttpResponse::json(200, body));
            },
            german.deskUpdateUnavailableNoBuild() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.answer();
        test::click(button(QStringLiteral("settings-check-updates")));
        ASSERT_TRUE(test::spinUntil([&] { return button(QStringLiteral("settings-check-updates"))->isEnabled(); }));
        test::settle();
        EXPECT_EQ(text(QStringLiteral("settings-update-line")), c.line);
    }
    test::grabPng(window.get(), sized("settings_update_reason"));
}

TEST_P(SettingsScreenInGerman, WithoutAnUpdateAddressTheLineSaysSo)
{
    configure = [](test::ControllerKit &kit) { kit.serviceBaseUrl.clear(); };
    start();
    show(GetParam());
    const AppLocalizations german = switchToGerman();
    test::click(button(QStringLiteral("settings-check-updates")));
    ASSERT_TRUE(test::spinUntil([&] { return button(QStringLiteral("settings-check-updates"))->isEnabled(); }));
    test::settle();
    EXPECT_EQ(text(QStringLiteral("settings-update-line")), german.deskUpdateUnavailableNotConfigured());
    EXPECT_EQ(manifestRequests(), 0);
}

TEST_F(SettingsScreen, TwoQuickPressesStartOneCheck)
{
    start();
    show();
    publish("0.2.16", 200ms);
    const int before = manifestRequests();
    ActionButton *check = button(QStringLiteral("settings-check-updates"));
    test::click(check);
    EXPECT_FALSE(check->isEnabled()) << "disabled before the event loop turns again";
    test::click(check);
    ASSERT_TRUE(test::spinUntil([&] { return check->isEnabled(); }));
    EXPECT_EQ(manifestRequests(), before + 1);
    EXPECT_EQ(features.updates->updateResult()->state, DesktopUpdateState::available);
}

TEST_F(SettingsScreen, AboutCapabilitiesAndIntroDescribeThisBuild)
{
    start();
    show();
    const AppLocalizations s = english();
    // The architecture this program runs as, not the macOS build's "universal".
    const QString architecture = QSysInfo::buildCpuArchitecture();
    ASSERT_FALSE(architecture.isEmpty());
    EXPECT_EQ(
        text(QStringLiteral("settings-build-meta")), QStringLiteral("LAGWARDEN 0.2.15 · ") + architecture.toUpper());
    EXPECT_EQ(text(QStringLiteral("settings-intro-headline")), s.settingsIntroHeadline());
    EXPECT_EQ(text(QStringLiteral("settings-heading-settingsGroupTesting-title")), s.settingsGroupTesting().toUpper());
    EXPECT_EQ(text(QStringLiteral("settings-version-value")), QStringLiteral("0.2.15 (34)"));
    EXPECT_EQ(text(QStringLiteral("settings-architecture-value")), architecture);
    // The system it runs on, not the one whose behaviour is in force.
    EXPECT_EQ(text(QStringLiteral("settings-platform-value")), QStringLiteral("Linux"));

    const PlatformCapabilityProfile profile
        = PlatformCapabilities::forHost(controller->catalog(), controller->hostPlatform());
    EXPECT_EQ(text(QStringLiteral("settings-capabilities-title")), s.diagnosticsCapabilityTitle());
    ASSERT_FALSE(profile.states.isEmpty());
    ASSERT_LE(profile.states.size(), 7);
    bool sawUnsupported = false;
    for (int index = 0; index < 7; ++index) {
        SCOPED_TRACE(index);
        const QString key = QStringLiteral("settings-capability-") + QString::number(index);
        auto *icon = findByKey<IconView>(window.get(), key + QStringLiteral("-icon"));
        ASSERT_NE(icon, nullptr);
        if (index >= profile.states.size()) {
            EXPECT_FALSE(icon->isVisibleTo(window.get()));
            continue;
        }
        const CapabilityState &state = profile.states[index];
        EXPECT_EQ(text(key + QStringLiteral("-label")), state.label);
        if (state.availability == CapabilityAvailability::available) {
            EXPECT_EQ(icon->icon(), AppIcon::filled(QStringLiteral("check_circle")));
            EXPECT_EQ(icon->color(), QColor(0x4ADE80));
        } else {
            sawUnsupported = true;
            EXPECT_EQ(icon->icon(), AppIcon::outlined(QStringLiteral("remove_circle_outline")));
            EXPECT_EQ(icon->color(), QColor(0x4A4A55));
        }
        EXPECT_TRUE(IconProvider::has(icon->icon()));
    }
    EXPECT_TRUE(sawUnsupported) << "the macOS profile lists features of other platforms";
    EXPECT_EQ(text(QStringLiteral("settings-capabilities-footer")),
        QStringLiteral("Linux · %1 · build 0.2.15 (34)").arg(architecture));
}

// On a Mac the lines that name the system and the switches that speak of one keep their Mac texts.
TEST_F(SettingsScreen, OnAMacThePlatformLinesAndSwitchesSpeakOfTheMac)
{
    configure = [](test::ControllerKit &kit) { kit.host = HostPlatform::macos(); };
    start();
    show();
    const AppLocalizations s = english();
    EXPECT_EQ(text(QStringLiteral("settings-platform-value")), QStringLiteral("macOS"));
    EXPECT_EQ(text(QStringLiteral("settings-architecture-value")), QStringLiteral("universal"));
    EXPECT_EQ(
        text(QStringLiteral("settings-capabilities-footer")), QStringLiteral("macOS · universal · build 0.2.15 (34)"));
    // The fixes change settings here: the switch is the question's, and it flips and is saved.
    EXPECT_EQ(consequence("deskConfirmBeforeOptimization"), s.settingsConfirmBeforeOptimizationConsequenceOther());
    EXPECT_EQ(consequence("deskStackToggle"), s.deskStackUnsupported());
    ASSERT_TRUE(controller->persisted().confirmBeforeOptimization);
    QWidget *before = toggle("deskConfirmBeforeOptimization");
    flip("deskConfirmBeforeOptimization");
    EXPECT_FALSE(controller->persisted().confirmBeforeOptimization);
    EXPECT_FALSE(shownOn("deskConfirmBeforeOptimization"));
    EXPECT_TRUE(test::spinUntil([&] { return savedState().value("confirmBeforeOptimization", true) == false; }));
    EXPECT_EQ(toggle("deskConfirmBeforeOptimization"), before);
}

// Elsewhere they name the system the program runs on and the architecture it runs as, speak of no other
// system, and say what this system offers rather than what the build lacks, in the user's language.
TEST_F(SettingsScreen, ElsewhereThePlatformLinesAndSwitchesNameThisSystem)
{
    start();
    show();
    struct Case {
        const char *language;
        QString confirm;
        QString stack;
    };
    // Nothing here changes a setting of this computer, so the switch says that there is nothing to ask.
    const Case cases[] = {
        { "en",
            QStringLiteral("Nothing on Linux changes a setting of this computer: the fixes need macOS's own tools, "
                           "so there is nothing to ask about here."),
            QStringLiteral("Lagwarden reads no network status on Linux.") },
        { "de",
            QStringLiteral("Unter Linux ändert nichts eine Einstellung dieses Computers: Die Korrekturen brauchen die "
                           "Werkzeuge von macOS, daher gibt es hier nichts zu bestätigen."),
            QStringLiteral("Lagwarden liest unter Linux keinen Netzwerkstatus.") },
    };
    const QString architecture = QSysInfo::buildCpuArchitecture();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        if (QLatin1String(c.language) == QLatin1String("de"))
            switchToGerman();
        EXPECT_EQ(text(QStringLiteral("settings-platform-value")), QStringLiteral("Linux"));
        EXPECT_EQ(text(QStringLiteral("settings-architecture-value")), architecture);
        EXPECT_TRUE(text(QStringLiteral("settings-build-meta")).endsWith(architecture.toUpper()));
        EXPECT_TRUE(
            text(QStringLiteral("settings-capabilities-footer")).startsWith(QStringLiteral("Linux · ") + architecture));
        EXPECT_EQ(consequence("deskConfirmBeforeOptimization"), c.confirm);
        EXPECT_FALSE(toggle("deskConfirmBeforeOptimization")->isEnabled());
        EXPECT_EQ(consequence("deskStackToggle"), c.stack);
        for (const TextView *view : window->findChildren<TextView *>()) {
            if (view->isVisibleTo(window.get())) {
                EXPECT_FALSE(view->text().contains(QLatin1String("universal"), Qt::CaseInsensitive))
                    << view->text().toStdString();
            }
        }
        test::grabPng(window.get(), QStringLiteral("settings-elsewhere-") + QLatin1String(c.language));
    }
}

// On a Linux desktop without a status area there is no menu-bar item: its row shows it unavailable and
// names the system, and the storage row says what the scan measures there, in the user's language.
TEST_F(SettingsScreen, CapabilityRowsShowWhatThisDesktopLacks)
{
    configure = [](test::ControllerKit &kit) { kit.host = { QStringLiteral("Linux"), false, false }; };
    start();
    show();
    const auto row = [this](int index) {
        const QString key = QStringLiteral("settings-capability-") + QString::number(index);
        const auto *icon = findByKey<IconView>(window.get(), key + QStringLiteral("-icon"));
        EXPECT_NE(icon, nullptr);
        // The label and whether the icon is the filled check of an available row.
        return std::pair { text(key + QStringLiteral("-label")),
            icon && icon->icon() == AppIcon::filled(QStringLiteral("check_circle")) };
    };
    constexpr bool available = true;
    constexpr bool unavailable = false;
    // Rows 3 and 5 of the profile: device care and the menu bar.
    EXPECT_EQ(row(3), std::pair(QStringLiteral("Storage: folder sizes and free space on Linux"), available));
    EXPECT_EQ(row(5), std::pair(QStringLiteral("Menu bar: no status area on this Linux desktop"), unavailable));
    EXPECT_EQ(row(0), std::pair(english().capConnectionTests(), available));
    // The rows follow the language the user chose, as every screen without a window's catalog does.
    test::waitFor(preference->select(QStringLiteral("de")));
    test::settle();
    EXPECT_EQ(row(3), std::pair(QString::fromUtf8("Speicher: unter Linux Ordnergrößen und freier Platz"), available));
    EXPECT_EQ(
        row(5), std::pair(QString::fromUtf8("Menüleiste: kein Statusbereich auf diesem Linux-Desktop"), unavailable));
    test::grabPng(window.get(), QStringLiteral("settings-capabilities-no-status-area-de"));
}

TEST_F(SettingsScreen, ThePickerSwitchesTheWholeScreenToAnotherLanguageAtOnce)
{
    start();
    show();
    auto *list = findByKey<QComboBox>(window.get(), QStringLiteral("language-picker"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isEnabled()) << "the picker found the preference above the window's views";
    // At the top of the third column.
    QWidget *column = findByKey(window.get(), QStringLiteral("settings-column-three"));
    const int pickerTop = list->mapTo(column, QPoint(0, 0)).y();
    EXPECT_LT(pickerTop, findByKey(window.get(), QStringLiteral("settings-heading-settingsSpeedDialGroup"))->y());

    // Chosen as the user does: the list opened, the entry taken with Return.
    const int row = list->findData(QStringLiteral("de"));
    ASSERT_GE(row, 0);
    test::click(list);
    ASSERT_TRUE(list->view()->isVisible()) << "the list did not open";
    list->view()->setCurrentIndex(list->view()->model()->index(row, 0));
    QTest::keyClick(list->view(), Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return preference->selection() == QLatin1String("de"); }));
    test::settle();

    const AppLocalizations de = appStrings(surface);
    ASSERT_EQ(de.localeName(), QStringLiteral("de"));
    EXPECT_NE(de.settingsIntroHeadline(), english().settingsIntroHeadline());
    EXPECT_EQ(text(QStringLiteral("settings-intro-headline")), de.settingsIntroHeadline());
    EXPECT_EQ(text(QStringLiteral("settings-heading-settingsGroupPrivacy-title")), de.settingsGroupPrivacy().toUpper());
    EXPECT_EQ(toggle("deskReduceMotion")->labelView()->text(), de.deskReduceMotion());
    EXPECT_EQ(consequence("settingsSpeedDialLabel"), de.settingsSpeedDialConsequence());
    EXPECT_EQ(text(QStringLiteral("settings-saved-tests-label")), de.accountRowSavedTests());
    EXPECT_EQ(text(QStringLiteral("settings-version-label")), de.deskVersion());
    EXPECT_EQ(text(QStringLiteral("settings-update-line")), de.deskAppUpToDate());
    EXPECT_EQ(text(QStringLiteral("settings-capabilities-title")), de.diagnosticsCapabilityTitle());
    // The capability rows come from the catalog of the chosen language too.
    const QString firstCapability = PlatformCapabilities::forTarget(controller->catalog()).states.front().label;
    EXPECT_EQ(text(QStringLiteral("settings-capability-0-label")), firstCapability);
    EXPECT_NE(firstCapability,
        PlatformCapabilities::forTarget(test::ControllerKit(dirs.directories(), clock).catalog).states.front().label);
    EXPECT_EQ(dirs.readSupportFile(QStringLiteral("language-preference.txt")).trimmed(), QByteArray("de"));
    EXPECT_TRUE(test::switchesAtRest(window.get()));
    test::grabPng(window.get(), QStringLiteral("settings_1440x900_de"));
}

TEST_F(SettingsScreen, TheColumnsStandSideBySideOnAWideWindowAndStackOnANarrowOne)
{
    start();
    show(QSize(1440, 900));
    const auto top = [&](const char *key) {
        QWidget *column = findByKey(window.get(), QLatin1String(key));
        return column->mapTo(window.get(), QPoint(0, 0));
    };
    EXPECT_EQ(top("settings-column-one").y(), top("settings-column-two").y());
    EXPECT_EQ(top("settings-column-two").y(), top("settings-column-three").y());
    EXPECT_LT(top("settings-column-one").x(), top("settings-column-two").x());
    EXPECT_LT(top("settings-column-two").x(), top("settings-column-three").x());
    // The switches' tracks have come to rest.
    EXPECT_TRUE(test::switchesAtRest(window.get()));
    test::grabPng(window.get(), QStringLiteral("settings_1440x900"));

    window->resize(760, 640);
    test::settle();
    EXPECT_GT(top("settings-column-three").y(), top("settings-column-one").y());
    EXPECT_TRUE(test::switchesAtRest(window.get()));
    test::grabPng(window.get(), QStringLiteral("settings_760x640"));

    window->resize(1440, 900);
    flip("deskCompactLayout");
    ASSERT_TRUE(controller->persisted().compactLayout);
    EXPECT_TRUE(toggle("deskTestOnFirstLaunch")->track()->props().compact);
    EXPECT_TRUE(test::switchesAtRest(window.get()));
    test::grabPng(window.get(), QStringLiteral("settings_1440x900_compact"));
}

TEST_F(SettingsScreen, TheSectionHostShowsItInTheSettingsSection)
{
    start();
    window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(window.get());
    auto *page = new DashboardPage(features.with(controller.get()), DesktopSection::settings, {}, window.get());
    layout->addWidget(page);
    test::showAt(window.get(), QSize(1440, 900));
    test::settle();
    EXPECT_NE(findByKey<SettingsSurface>(window.get(), QStringLiteral("settings-surface")), nullptr);
    EXPECT_EQ(findByKey(window.get(), QStringLiteral("section-placeholder-settings")), nullptr);
    EXPECT_NE(findByKey(window.get(), QStringLiteral("settings-check-updates")), nullptr);
}

} // namespace
} // namespace lagwarden
