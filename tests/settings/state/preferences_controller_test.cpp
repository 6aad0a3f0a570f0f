#include "state/settings/preferences_controller.h"

#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/async.h"
#include "core/atomic_file.h"
#include "services/account/profile_settings_service.h"
#include "services/this_pc/performance_monitor.h"
#include "state/app_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

// The account's copy of the preferences, in memory. Saves can be held until the test lets them answer.
class FakeProfileSettings final : public ProfileSettingsService {
public:
    QString url = QStringLiteral("http://127.0.0.1:9");
    std::optional<ProfileSettingsResult> loadAnswer;
    std::optional<ProfileSettingsResult> saveAnswer;
    bool holdSaves = false;
    int loads = 0;
    std::vector<AppPreferences> saves; // as they arrived
    std::vector<Completion<void>> heldSaves;

    QString baseUrl() const override { return url; }
    QCoro::Task<std::optional<ProfileSettingsResult>> load() override
    {
        ++loads;
        std::optional<ProfileSettingsResult> answer = loadAnswer;
        co_return answer;
    }
    QCoro::Task<std::optional<ProfileSettingsResult>> save(AppPreferences preferences) override
    {
        saves.push_back(preferences);
        if (holdSaves) {
            Completion<void> gate;
            heldSaves.push_back(gate);
            co_await gate.wait();
        }
        std::optional<ProfileSettingsResult> answer = saveAnswer;
        co_return answer;
    }
    void releaseSaves()
    {
        for (Completion<void> &gate : heldSaves)
            gate.set();
    }
};

// A telemetry sink whose switch cannot be written.
class BrokenSwitchTelemetry final : public AppTelemetryService {
public:
    QCoro::Task<void> event(QString, Json, TelemetrySeverity) override { co_return; }
    QCoro::Task<void> error(ReportedError, std::optional<QString>, bool, Json) override { co_return; }
    QCoro::Task<bool> isEnabled() override { co_return false; }
    QCoro::Task<void> setEnabled(bool) override
    {
        throw StoreError(QStringLiteral("telemetry-preference.json"), QStringLiteral("disk full"));
        co_return;
    }
};

// A telemetry sink whose switch reads and error reports wait until the test lets them answer. It counts
// its coroutine frames still alive, so that a test sees each of them run to its end and freed.
class HeldTelemetry final : public AppTelemetryService {
public:
    std::vector<QString> events; // names, in order of arrival
    std::vector<std::string> errorOperations; // the "operation" of each error report
    int switchReads = 0;
    int liveFrames = 0;

    QCoro::Task<void> event(QString name, Json, TelemetrySeverity) override
    {
        events.push_back(std::move(name));
        co_return;
    }
    QCoro::Task<void> error(ReportedError, std::optional<QString>, bool, Json context) override
    {
        const Frame frame(liveFrames);
        errorOperations.push_back(context.value("operation", ""));
        co_await _reportsAnswer.wait();
    }
    QCoro::Task<bool> isEnabled() override
    {
        const Frame frame(liveFrames);
        ++switchReads;
        co_await _readsAnswer.wait();
        co_return true;
    }
    QCoro::Task<void> setEnabled(bool) override { co_return; }

    void answer()
    {
        _readsAnswer.set();
        _reportsAnswer.set();
    }

private:
    struct Frame {
        explicit Frame(int &count)
            : count(count)
        {
            ++count;
        }
        ~Frame() { --count; }
        int &count;
    };
    Completion<void> _readsAnswer;
    Completion<void> _reportsAnswer;
};

// The application controller and the preferences controller beside it, composed as the entry point composes
// them; `->` reaches the preferences controller.
struct Composed {
    test::FeatureControllers features;
    std::unique_ptr<AppController> app;

    PreferencesController *operator->() const { return features.preferences.get(); }
    PreferencesController *get() const { return features.preferences.get(); }
    void reset()
    {
        app.reset();
        features = {};
    }
};

// The controllers over `services`; the application controller starts on the next turn of the event loop.
Composed compose(AppServices services)
{
    Composed composed;
    composed.app = test::composeControllers(std::move(services), composed.features);
    return composed;
}

// Collects what detached work reports as its failure while it lives.
class DetachedFailures {
public:
    DetachedFailures()
    {
        setDetachedErrorHook([this](std::exception_ptr, const QString &context) { contexts.push_back(context); });
    }
    ~DetachedFailures() { setDetachedErrorHook({}); }
    std::vector<QString> contexts;
};

class PreferencesControllerTest : public ::testing::Test {
protected:
    ~PreferencesControllerTest() override
    {
        // Let held pushes answer, so no coroutine outlives the test.
        profileSettings.releaseSaves();
        test::drainBackgroundWork();
    }

    test::ControllerKit inputs(bool linked = true)
    {
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        kit.profileSettings = &profileSettings;
        kit.isAccountLinked = [this, linked] { return linked && accountLinked; };
        return kit;
    }

    Composed started(const test::ControllerKit &given)
    {
        const int initialized = eventNamed("app.initialized");
        Composed controller = compose(given.services());
        EXPECT_TRUE(test::spinUntil([&] { return eventNamed("app.initialized") > initialized; }));
        EXPECT_TRUE(test::spinUntil([&] { return !controller->isSyncingPreferences(); }));
        return controller;
    }
    Composed started() { return started(inputs()); }

    int eventNamed(const char *name) const
    {
        return int(std::count_if(telemetry.events.begin(), telemetry.events.end(),
            [&](const auto &event) { return event.name == QLatin1String(name); }));
    }

    Json savedState() const
    {
        const JsonFileRead file = readJsonFile(dirs.directories().lagwardenFile(QStringLiteral("app-state.json")));
        return file.status == FileReadStatus::ok ? file.value : Json::object();
    }

    void placeState(const QByteArray &json) const
    {
        dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), json);
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    FakeProfileSettings profileSettings;
    bool accountLinked = true;
    // The feature controllers of the last composition; the tests' application controllers go before them.
    test::FeatureControllers features;
};

TEST_F(PreferencesControllerTest, NothingIsExchangedWithoutAnAccountOrAnAddress)
{
    for (const bool linked : { false, true }) {
        SCOPED_TRACE(linked);
        test::TempAppDirectories caseDirs;
        FakeProfileSettings service;
        service.url.clear();
        test::ControllerKit given = inputs(linked);
        given.directories = caseDirs.directories();
        given.profileSettings = linked ? &service : &profileSettings;
        auto controller = started(given);
        EXPECT_FALSE(controller->canSyncPreferences());
        controller->setCompactLayout(true);
        test::waitFor(controller->syncProfilePreferences());
        test::spinFor(std::chrono::milliseconds(20));
        EXPECT_EQ(service.loads + profileSettings.loads, 0);
        EXPECT_TRUE(service.saves.empty());
        EXPECT_TRUE(profileSettings.saves.empty());
        EXPECT_TRUE(controller.app->persisted().compactLayout); // the change itself stays local
    }
    // The entry point of this build hands the controller no profile service at all.
    const test::ControllerKit bare(dirs.directories(), clock);
    const Composed controller = compose(bare.services());
    EXPECT_FALSE(controller->canSyncPreferences());
    ASSERT_TRUE(test::spinUntil([&] { return !controller.app->isLoading(); }));
}

TEST_F(PreferencesControllerTest, TheAccountsStoredPreferencesAreTakenOverAtStart)
{
    placeState(R"({"autoPowerPlan": false, "contributeAnonymousResults": false, "compactLayout": false})");
    const Instant updatedAt = *parseIsoInstant("2026-02-03T04:05:06.789Z");
    profileSettings.loadAnswer = ProfileSettingsResult {
        AppPreferences::fromJson(*json::parse(QByteArray(
            R"({"selectedProfile":"Streaming","speedTestMaxConnections":24.0,"speedTestDurationSeconds":8,
                "autoPowerPlan":true,"compactLayout":true,"notifyNetworkChanges":false})"))),
        true, updatedAt
    };
    auto controller = started();

    EXPECT_EQ(profileSettings.loads, 1);
    EXPECT_TRUE(profileSettings.saves.empty()); // the account had preferences: nothing is pushed
    EXPECT_EQ(controller->preferencesSyncedAt(), updatedAt);
    const PersistedAppState &state = controller.app->persisted();
    EXPECT_EQ(state.selectedProfile, ProfileType::gaming); // "Streaming" is no profile name
    EXPECT_EQ(state.speedTestMaxConnections, 16); // 24.0 is not an integer
    EXPECT_EQ(state.speedTestDurationSeconds, 8);
    EXPECT_FALSE(state.autoPowerPlan); // never taken from the account
    EXPECT_TRUE(state.contributeAnonymousResults); // missing on the account: on
    EXPECT_FALSE(controller->telemetryEnabled()); // missing on the account: off
    EXPECT_FALSE(telemetry.enabled);
    EXPECT_TRUE(state.compactLayout);
    EXPECT_FALSE(state.notifyNetworkChanges);
    // And saved.
    ASSERT_TRUE(test::spinUntil([&] { return savedState().value("compactLayout", false); }));
    EXPECT_EQ(savedState()["notifyNetworkChanges"], false);
    EXPECT_EQ(savedState()["contributeAnonymousResults"], true);
}

TEST_F(PreferencesControllerTest, WithoutStoredPreferencesOursArePushed)
{
    struct Case {
        const char *name;
        std::optional<ProfileSettingsResult> load;
        std::optional<ProfileSettingsResult> pushAnswer;
        std::optional<Instant> syncedAt;
    };
    const Instant pushedAt = *parseIsoInstant("2026-02-03T04:05:06.789Z");
    const Instant now = test::FakeClock().now();
    const Case cases[] = {
        { "nothing stored", ProfileSettingsResult { {}, false, std::nullopt },
            ProfileSettingsResult { {}, true, pushedAt }, pushedAt },
        { "read failed", std::nullopt, ProfileSettingsResult { {}, true, pushedAt }, pushedAt },
        { "answer without a time", std::nullopt, ProfileSettingsResult { {}, true, std::nullopt }, now },
        { "push failed too", std::nullopt, std::nullopt, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempAppDirectories caseDirs;
        FakeProfileSettings service;
        service.loadAnswer = c.load;
        service.saveAnswer = c.pushAnswer;
        caseDirs.writeSupportFile(
            QStringLiteral("lagwarden/app-state.json"), R"({"compactLayout": true, "speedTestMaxConnections": 32})");
        test::ControllerKit given = inputs();
        given.directories = caseDirs.directories();
        given.profileSettings = &service;
        auto controller = started(given);
        ASSERT_EQ(service.saves.size(), 1u);
        EXPECT_EQ(service.saves[0], controller->portablePreferences());
        EXPECT_TRUE(service.saves[0].compactLayout);
        EXPECT_EQ(service.saves[0].speedTestMaxConnections, 32);
        EXPECT_TRUE(service.saves[0].telemetryEnabled);
        EXPECT_EQ(controller->preferencesSyncedAt(), c.syncedAt);
    }
}

TEST_F(PreferencesControllerTest, PushesGoOutOneAtATimeWithTheValuesOfTheirMoment)
{
    profileSettings.loadAnswer = ProfileSettingsResult { {}, true, std::nullopt }; // nothing pushed at start
    profileSettings.saveAnswer = ProfileSettingsResult { {}, true, *parseIsoInstant("2026-05-01T00:00:00.000Z") };
    auto controller = started();
    ASSERT_TRUE(profileSettings.saves.empty());
    profileSettings.holdSaves = true;

    QSignalSpy changes(controller.get(), &PreferencesController::changed);
    controller->setCompactLayout(true);
    EXPECT_EQ(changes.count(), 1); // a screen sees the new value at once
    controller->setReduceMotion(true);
    controller->setSpeedTestAdaptive(false);
    ASSERT_TRUE(test::spinUntil([&] { return !profileSettings.saves.empty(); }));
    test::spinFor(std::chrono::milliseconds(20));
    ASSERT_EQ(profileSettings.saves.size(), 1u); // the others wait for the first answer
    EXPECT_TRUE(profileSettings.saves[0].compactLayout);
    EXPECT_FALSE(profileSettings.saves[0].reduceMotion);

    profileSettings.holdSaves = false;
    profileSettings.releaseSaves();
    ASSERT_TRUE(test::spinUntil([&] { return profileSettings.saves.size() == 3; }));
    EXPECT_TRUE(profileSettings.saves[1].reduceMotion);
    EXPECT_TRUE(profileSettings.saves[1].speedTestAdaptive);
    EXPECT_FALSE(profileSettings.saves[2].speedTestAdaptive);
    EXPECT_TRUE(test::spinUntil([&] { return controller->preferencesSyncedAt().has_value(); }));
    ASSERT_TRUE(test::spinUntil([&] { return savedState().value("speedTestAdaptive", true) == false; }));
    EXPECT_EQ(savedState()["reduceMotion"], true);
}

TEST_F(PreferencesControllerTest, EachSetterChangesItsOwnFieldAndPushes)
{
    profileSettings.loadAnswer = ProfileSettingsResult { {}, true, std::nullopt };
    auto controller = started();
    using Setter = void (PreferencesController::*)(bool);
    struct Case {
        Setter setter;
        bool value;
        bool AppPreferences::*field;
    };
    const Case cases[] = {
        { &PreferencesController::setNotifyConnectionDegraded, false, &AppPreferences::notifyConnectionDegraded },
        { &PreferencesController::setConfirmBeforeOptimization, false, &AppPreferences::confirmBeforeOptimization },
        { &PreferencesController::setSpeedTestAdaptive, false, &AppPreferences::speedTestAdaptive },
        { &PreferencesController::setRunTestOnLaunch, true, &AppPreferences::runTestOnLaunch },
        { &PreferencesController::setCompactLayout, true, &AppPreferences::compactLayout },
        { &PreferencesController::setReduceMotion, true, &AppPreferences::reduceMotion },
        { &PreferencesController::setContributeAnonymousResults, false, &AppPreferences::contributeAnonymousResults },
    };
    for (const Case &c : cases) {
        const AppPreferences before = controller->portablePreferences();
        const size_t pushes = profileSettings.saves.size();
        (controller.get()->*c.setter)(c.value);
        AppPreferences expected = before;
        expected.*c.field = c.value;
        EXPECT_EQ(controller->portablePreferences(), expected);
        ASSERT_TRUE(test::spinUntil([&] { return profileSettings.saves.size() == pushes + 1; }));
        EXPECT_EQ(profileSettings.saves.back(), expected);
    }
}

TEST_F(PreferencesControllerTest, OneExchangeAtATime)
{
    profileSettings.loadAnswer = ProfileSettingsResult { {}, true, std::nullopt };
    accountLinked = false; // no exchange at start
    auto controller = started();
    ASSERT_EQ(profileSettings.loads, 0);
    accountLinked = true;
    auto first = controller->syncProfilePreferences();
    EXPECT_TRUE(controller->isSyncingPreferences());
    auto second = controller->syncProfilePreferences();
    test::waitFor(std::move(second));
    test::waitFor(std::move(first));
    EXPECT_EQ(profileSettings.loads, 1);
    EXPECT_FALSE(controller->isSyncingPreferences());
}

TEST_F(PreferencesControllerTest, BetaFeaturesKeepTelemetryOn)
{
    auto controller = started();
    test::waitFor(controller->setTelemetryEnabled(false));
    EXPECT_FALSE(controller->telemetryEnabled());
    EXPECT_FALSE(telemetry.enabled);

    test::waitFor(controller->setBetaFeaturesEnabled(true));
    EXPECT_TRUE(controller->betaFeaturesEnabled());
    EXPECT_TRUE(controller->telemetryEnabled());
    EXPECT_TRUE(telemetry.enabled);
    EXPECT_EQ(savedState()["betaFeaturesEnabled"], true);

    test::waitFor(controller->setTelemetryEnabled(false));
    EXPECT_TRUE(controller->telemetryEnabled());
    EXPECT_TRUE(telemetry.enabled);

    // Off changes no other switch.
    test::waitFor(controller->setBetaFeaturesEnabled(false));
    EXPECT_FALSE(controller->betaFeaturesEnabled());
    EXPECT_TRUE(controller->telemetryEnabled());
    EXPECT_TRUE(telemetry.enabled);
    EXPECT_EQ(savedState()["betaFeaturesEnabled"], false);
    ASSERT_TRUE(test::spinUntil(
        [&] { return !profileSettings.saves.empty() && profileSettings.saves.back().telemetryEnabled; }));
}

TEST_F(PreferencesControllerTest, BetaFeaturesFromTheStateFileForceTelemetryOnAtStart)
{
    placeState(R"({"betaFeaturesEnabled": true})");
    telemetry.enabled = false;
    accountLinked = false;
    auto controller = started();
    EXPECT_TRUE(controller->betaFeaturesEnabled());
    EXPECT_TRUE(controller->telemetryEnabled());
    EXPECT_TRUE(telemetry.enabled);
}

TEST_F(PreferencesControllerTest, StartUpReadsTheTelemetrySwitch)
{
    telemetry.enabled = false;
    accountLinked = false;
    auto controller = started();
    EXPECT_FALSE(controller->telemetryEnabled());
    EXPECT_FALSE(controller->portablePreferences().telemetryEnabled);
}

TEST_F(PreferencesControllerTest, ASwitchThatCannotBeForcedOnEndsBetaFeatures)
{
    BrokenSwitchTelemetry broken;
    test::ControllerKit given = inputs(false);
    given.telemetry = &broken;
    const Composed controller = compose(given.services());
    ASSERT_TRUE(test::spinUntil([&] { return !controller.app->isLoading(); }));
    test::waitFor(controller->setBetaFeaturesEnabled(true));
    EXPECT_FALSE(controller->betaFeaturesEnabled());
    const std::optional<QString> &lastError = controller.app->lastError();
    ASSERT_TRUE(lastError);
    EXPECT_TRUE(lastError->startsWith(QStringLiteral("Beta diagnostics could not be enabled: ")))
        << lastError->toStdString();
    EXPECT_TRUE(lastError->contains(QStringLiteral("disk full")));
    EXPECT_EQ(savedState()["betaFeaturesEnabled"], false);
}

// The telemetry and beta switches and the sharing setter reach the program's performance monitor, which
// keeps the sharing switch in "performance-sharing.json".
TEST_F(PreferencesControllerTest, TheSwitchesReachThePerformanceMonitor)
{
    const auto noCounters = []() -> QCoro::Task<QCborMap> { co_return QCborMap(); };
    const auto startedWithMonitor = [&](const test::ControllerKit &given) {
        AppServices services = given.services();
        services.app.performanceMonitor = std::make_unique<PerformanceMonitor>(
            &telemetry, PerformanceMonitor::defaultSharingStore(given.directories, clock), noCounters, clock);
        test::waitFor(services.app.performanceMonitor->initialize());
        const int initialized = eventNamed("app.initialized");
        Composed controller = compose(std::move(services));
        EXPECT_TRUE(test::spinUntil([&] { return eventNamed("app.initialized") > initialized; }));
        EXPECT_TRUE(test::spinUntil([&] { return !controller->isSyncingPreferences(); }));
        return controller;
    };
    const auto sharingFile = [&] { return dirs.readSupportFile(QStringLiteral("performance-sharing.json")); };
    accountLinked = false;
    auto controller = startedWithMonitor(inputs());
    PerformanceMonitor &monitor = controller.app->performanceMonitor();
    EXPECT_TRUE(monitor.isTelemetryEnabled());
    EXPECT_FALSE(monitor.isSharing());

    test::waitFor(controller->setTelemetryEnabled(false));
    EXPECT_FALSE(monitor.isTelemetryEnabled());
    test::waitFor(controller->setPerformanceSharingEnabled(true));
    EXPECT_TRUE(monitor.isSharing());
    EXPECT_NE(sharingFile().indexOf("\"enabled\":true"), -1);
    test::waitFor(controller->setPerformanceSharingEnabled(false));
    EXPECT_FALSE(monitor.isSharing());
    EXPECT_NE(sharingFile().indexOf("\"enabled\":false"), -1);

    // Beta features force both on, and their setters cannot turn them off.
    test::waitFor(controller->setBetaFeaturesEnabled(true));
    EXPECT_TRUE(monitor.isTelemetryEnabled());
    EXPECT_TRUE(monitor.isSharing());
    EXPECT_TRUE(monitor.isSampling()); // sharing with telemetry on samples in the background
    EXPECT_NE(sharingFile().indexOf("\"enabled\":true"), -1);
    test::waitFor(controller->setPerformanceSharingEnabled(false));
    test::waitFor(controller->setTelemetryEnabled(false));
    EXPECT_TRUE(monitor.isSharing());
    EXPECT_TRUE(monitor.isTelemetryEnabled());

    // Switching beta features off leaves them as they are.
    test::waitFor(controller->setBetaFeaturesEnabled(false));
    EXPECT_TRUE(monitor.isSharing());
    EXPECT_TRUE(monitor.isTelemetryEnabled());
    test::waitFor(controller->setTelemetryEnabled(false));
    EXPECT_FALSE(monitor.isTelemetryEnabled());
    EXPECT_FALSE(monitor.isSampling());
    controller.reset();

    // The account's preferences hand their telemetry switch to the monitor; beta features from the state
    // file force it and sharing on again.
    for (const bool beta : { false, true }) {
        SCOPED_TRACE(beta);
        test::TempAppDirectories caseDirs;
        caseDirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"),
            beta ? QByteArray(R"({"betaFeaturesEnabled": true})") : QByteArray("{}"));
        telemetry.enabled = true;
        profileSettings.loadAnswer = ProfileSettingsResult {
            AppPreferences::fromJson(*json::parse(QByteArray(R"({"telemetryEnabled":false})"))), true, std::nullopt
        };
        accountLinked = true;
        test::ControllerKit given = inputs();
        given.directories = caseDirs.directories();
        auto applied = startedWithMonitor(given);
        EXPECT_EQ(profileSettings.loads, beta ? 2 : 1);
        EXPECT_EQ(applied.app->performanceMonitor().isTelemetryEnabled(), beta);
        EXPECT_EQ(applied.app->performanceMonitor().isSharing(), beta);
    }
}

// A controller destroyed while its start-up reads are still out: every read it started runs to its end
// and is freed (the leak checker sees a frame left behind), the controller's start-up goes no further,
// and nothing is reported as a failure.
TEST(PreferencesSettingsLoads, AControllerGoneWhileTheyArePendingLeavesNothingBehind)
{
    struct Case {
        const char *name;
        const char *stateFile; // none: no state file
        std::vector<std::string> reports; // the error reports sent before the controller went
    };
    const Case cases[] = {
        { "gone while the loads are awaited", nullptr, {} },
        { "gone while the state file's failure is reported", "{not json", { "load_state" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempAppDirectories dirs;
        test::FakeClock clock;
        HeldTelemetry telemetry;
        DetachedFailures detached;
        if (c.stateFile)
            dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), c.stateFile);
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        Composed controller = compose(kit.services());
        ASSERT_TRUE(test::spinUntil(
            [&] { return telemetry.switchReads == 1 && telemetry.errorOperations.size() == c.reports.size(); }));
        EXPECT_TRUE(controller.app->isLoading());
        EXPECT_EQ(telemetry.liveFrames, int(1 + c.reports.size()));

        controller.reset();
        telemetry.answer();
        EXPECT_TRUE(test::spinUntil([&] { return telemetry.liveFrames == 0; }));
        test::drainBackgroundWork();
        EXPECT_EQ(telemetry.events, std::vector<QString> { QStringLiteral("app.launched") });
        EXPECT_EQ(telemetry.errorOperations, c.reports);
        EXPECT_EQ(detached.contexts, std::vector<QString> {});
    }
}

TEST_F(PreferencesControllerTest, MachineConsentsAreReadAtStartAndTheSystemLogOneIsAsked)
{
    dirs.writeSupportFile(QStringLiteral("network-stack-status-consent.json"), R"({"consent":"granted"})");
    dirs.writeSupportFile(QStringLiteral("system-event-log-consent.json"), R"({"consent":"GRANTED"})");
    accountLinked = false;
    auto controller = started();
    EXPECT_EQ(controller->networkStackStatusConsent(), MachineConsent::granted);
    EXPECT_EQ(controller->systemEventLogConsent(), MachineConsent::undecided);

    QSignalSpy changes(controller.get(), &PreferencesController::changed);
    test::waitFor(controller->setSystemLogConsent(true));
    EXPECT_EQ(controller->systemEventLogConsent(), MachineConsent::granted);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(dirs.readSupportFile(QStringLiteral("system-event-log-consent.json")),
        R"({"consent":"granted","decidedAt":")" + formatIsoUtc(clock.now()).toUtf8() + R"("})");
    EXPECT_FALSE(controller->canCollectSystemEventEvidence());
    EXPECT_EQ(test::waitFor(controller->collectSystemEventEvidence()), std::nullopt);

    test::waitFor(controller->setSystemLogConsent(false));
    EXPECT_EQ(controller->systemEventLogConsent(), MachineConsent::denied);
    EXPECT_TRUE(dirs.readSupportFile(QStringLiteral("system-event-log-consent.json")).contains("\"denied\""));
}

TEST_F(PreferencesControllerTest, TheAdministratorSwitchIsStoredAndReported)
{
    accountLinked = false;
    dirs.writeSupportFile(QStringLiteral("run-as-admin.json"), R"({"enabled":true})");
    auto controller = started();
    EXPECT_FALSE(controller->alwaysRunAsAdmin()); // never read on macOS
    test::waitFor(controller->setAlwaysRunAsAdmin(true));
    EXPECT_TRUE(controller->alwaysRunAsAdmin());
    EXPECT_EQ(dirs.readSupportFile(QStringLiteral("run-as-admin.json")),
        R"({"enabled":true,"updatedAt":")" + formatIsoUtc(clock.now()).toUtf8() + R"("})");
    ASSERT_EQ(eventNamed("elevation.always_admin_changed"), 1);
    EXPECT_EQ(telemetry.events.back().properties, (Json { { "enabled", true } }));
}

TEST_F(PreferencesControllerTest, CloseToTrayIsSavedAsDecided)
{
    accountLinked = false;
    auto controller = started();
    test::waitFor(controller->setCloseToTray(false));
    EXPECT_FALSE(controller.app->persisted().closeToTray);
    EXPECT_TRUE(controller.app->persisted().closeToTrayDecided);
    ASSERT_TRUE(test::spinUntil([&] { return savedState().value("closeToTrayDecided", false); }));
    EXPECT_EQ(savedState()["closeToTray"], false);
}

class PreferencesControllerLaunchAtLoginTest : public PreferencesControllerTest {
protected:
    Composed startedWith(const QString &executable)
    {
        accountLinked = false;
        test::ControllerKit given = inputs();
        given.launchAtLogin = LaunchAtLoginService(
            LaunchAtLoginPlatform::freedesktop, executable, home.path(), home.path() + QStringLiteral("/config"));
        // The stored choice and the entry are read from files, so they are in place by the end of start-up.
        return started(given);
    }
    QString entryPath() const { return home.path() + QStringLiteral("/config/autostart/com.lagwarden.app.desktop"); }
    int loginEventsAfterStart() const { return eventNamed("launch_at_login.set"); }

    QTemporaryDir home;
};

TEST_F(PreferencesControllerLaunchAtLoginTest, SwitchingOnWritesTheEntryAndKeepsWhenItWasDefaulted)
{
    dirs.writeSupportFile(
        QStringLiteral("launch-at-login.json"), R"({"enabled":null,"defaultedAt":"2025-12-01T10:00:00.000Z"})");
    auto controller = startedWith(QStringLiteral("/opt/Apps & \"Q\"/lagwarden"));
    EXPECT_EQ(controller->launchAtLoginSupport(), LaunchAtLoginSupport::supported);
    EXPECT_FALSE(controller->launchAtLoginEnabled());
    EXPECT_EQ(controller->launchAtLoginPreference().enabled, std::nullopt);

    test::waitFor(controller->setLaunchAtLogin(true));
    EXPECT_TRUE(controller->launchAtLoginEnabled());
    EXPECT_TRUE(QFile::exists(entryPath()));
    const LaunchAtLoginPreference expected { true, *parseIsoInstant("2025-12-01T10:00:00.000Z") };
    EXPECT_EQ(controller->launchAtLoginPreference(), expected);
    EXPECT_EQ(dirs.readSupportFile(QStringLiteral("launch-at-login.json")),
        R"({"enabled":true,"defaultedAt":"2025-12-01T10:00:00.000Z"})");
    ASSERT_EQ(loginEventsAfterStart(), 1);
    EXPECT_EQ(telemetry.events.back().properties, (Json { { "enabled", true }, { "applied", true } }));

    // The next run finds the entry in place.
    auto next = startedWith(QStringLiteral("/opt/Apps & \"Q\"/lagwarden"));
    EXPECT_TRUE(test::spinUntil([&] { return next->launchAtLoginEnabled(); }));

    test::waitFor(controller->setLaunchAtLogin(false));
    EXPECT_FALSE(controller->launchAtLoginEnabled());
    EXPECT_FALSE(QFile::exists(entryPath()));
}

TEST_F(PreferencesControllerLaunchAtLoginTest, AChangeThatCannotBeAppliedShowsWhatIsOnDisk)
{
    auto controller = startedWith(QStringLiteral("/opt/lagwarden"));
    // A file where the autostart folder should be.
    writeFileAtomically(home.path() + QStringLiteral("/config/autostart"), "in the way");
    test::waitFor(controller->setLaunchAtLogin(true));
    EXPECT_FALSE(controller->launchAtLoginEnabled());
    EXPECT_EQ(controller->launchAtLoginPreference().enabled, true); // the choice is stored all the same
    ASSERT_EQ(loginEventsAfterStart(), 1);
    EXPECT_EQ(telemetry.events.back().properties, (Json { { "enabled", true }, { "applied", false } }));
}

TEST_F(PreferencesControllerLaunchAtLoginTest, AnUnsupportedExecutableChangesNothing)
{
    auto controller = startedWith(QStringLiteral("/opt/lagwarden-nightly"));
    EXPECT_EQ(controller->launchAtLoginSupport(), LaunchAtLoginSupport::unsupported);
    QSignalSpy changes(controller.get(), &PreferencesController::changed);
    test::waitFor(controller->setLaunchAtLogin(true));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(loginEventsAfterStart(), 0);
    EXPECT_FALSE(QFile::exists(entryPath()));
    EXPECT_EQ(dirs.readSupportFile(QStringLiteral("launch-at-login.json")), QByteArray());
}

} // namespace
} // namespace lagwarden
