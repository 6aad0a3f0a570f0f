#include "state/app_controller.h"

#include <gtest/gtest.h>

#include "measurement_server.h"
#include "services/fix/macos_command_service.h"
#include "services/platform/macos_network_platform_adapter.h"
#include "state/fix/optimization_controller.h"
#include "state/watch/monitoring_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/short_connection_test.h"
#include "support/simulated_macos.h"
#include "support/stored_change_ledger.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::SimulatedMacos;
using test::SimulatedPrompt;

const QString dnsKey = QStringLiteral("mac-fix:dns:Automatic:Wi-Fi");
const QString connectionKey = QStringLiteral("mac-fix:connection:Automatic:");
const QString hostDnsKey = QStringLiteral("mac:macos-dns-servers");
const QString publicPair = QStringLiteral("1.1.1.1 1.0.0.1");

template <typename T> QString failureOf(QCoro::Task<T> &&task)
{
    try {
        test::waitFor(std::move(task), 60s);
    } catch (const MacosStateError &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromStdString(error.what());
    }
    return QStringLiteral("(no failure)");
}

// The DNS lookups of the tests: each name's time in ms, shared with the test.
struct Lookups {
    double ms = 20.0;
};

QCoro::Task<std::optional<double>> timed(std::shared_ptr<Lookups> lookups, QString)
{
    co_return lookups->ms;
}

// A real controller over the simulated macOS, its connectivity re-test against the measurement-server
// stand-in on 127.0.0.1.
class MacosFixFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.start();
        mac->services = {
            { "Wi-Fi", "en0", true, {} },
            { "Thunderbolt Ethernet", "en1", true, {} },
        };
        mac->pings = { { "", { 5, 12.0 } }, { "en0", { 5, 30.0 } }, { "en1", { 5, 8.0 } } };
    }

    void TearDown() override
    {
        if (controller)
            test::waitFor(controller->changes().settled());
        test::drainBackgroundWork();
        controller.reset();
    }

    AppController &start(std::optional<QByteArray> ledger = std::nullopt)
    {
        if (ledger)
            dirs.writeSupportFile(QStringLiteral("lagwarden/changes.json"), *ledger);
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        kit.macosTools = mac;
        kit.macosNetworkAdapter = &macosAdapter;
        kit.timeDnsLookup = [l = lookups](QString name) { return timed(l, std::move(name)); };
        kit.macosCommandLimits = limits;
        kit.measurementServerUrl = measurementUrl ? *measurementUrl : QString::fromStdString(server.baseUrl());
        kit.connectionTestTimings = test::shortConnectionTestTimings();
        kit.adjustTestConfig = [](ConnectionTestConfig config) { return test::withShortPhases(std::move(config)); };
        controller = test::composeControllers(kit.services(), features);
        EXPECT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) > 0; }));
        test::waitFor(controller->changes().settled());
        test::drainBackgroundWork();
        return *controller;
    }

    static QByteArray ledgerOf(std::initializer_list<std::string> keys)
    {
        std::vector<std::string> entries;
        for (const std::string &key : keys) {
            test::StoredChangeEntry entry;
            entry.key = key;
            entries.push_back(entry.text());
        }
        return test::storedChangeLedger(entries);
    }

    OptimizationController &optimization() const { return *features.optimization; }
    const ChangeEntry *entry(const QString &key) const { return controller->changes().ledger()[key]; }

    MeasurementServer server;
    std::optional<QString> measurementUrl;
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    std::shared_ptr<SimulatedMacos> mac = std::make_shared<SimulatedMacos>();
    std::shared_ptr<Lookups> lookups = std::make_shared<Lookups>();
    MacosCommandLimits limits { 10s, 10min };
    MacosNetworkPlatformAdapter macosAdapter;
    // Before the application controller, which goes first.
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
};

TEST_F(MacosFixFlowTest, StartUpReadsTheCurrentSettingsAndReconciles)
{
    mac->service("Wi-Fi")->dns = { "1.1.1.1", "1.0.0.1" };
    AppController &app
        = start(ledgerOf({ "mac-fix:dns:Automatic:Wi-Fi", "mac-fix:dns:Office:Wi-Fi", "mac:macos-dns-servers" }));
    const QHash<QString, QString> detected { { "macos-dns-servers", publicPair }, { "macos-delayed-ack", "3" } };
    EXPECT_EQ(optimization().detectedMacosSettings(), detected);
    // The entry of another location is left out, so the reconcile leaves it alone.
    EXPECT_EQ(optimization().macosFixValues(), (QHash<QString, QString> { { dnsKey, publicPair } }));
    EXPECT_TRUE(app.changes().reconciled());
    EXPECT_EQ(entry(dnsKey)->status, ChangeStatus::active);
}

TEST_F(MacosFixFlowTest, TheDnsFixGoesFromReviewToALedgerEntryWithBothLatencies)
{
    AppController &app = start();
    const MacosFixReview review = test::waitFor(optimization().reviewMacosFix(MacosFixKind::dns));
    ASSERT_EQ(review.proposed, publicPair);
    mac->onPrompt = [this] {
        EXPECT_TRUE(optimization().isApplyingMacosFix());
        lookups->ms = 11.0;
    };
    const MacosFixResult result = test::waitFor(optimization().applyMacosFix(review));
    EXPECT_EQ(result, (MacosFixResult { std::nullopt, 11.0, 20.0 }));
    EXPECT_FALSE(optimization().isApplyingMacosFix());
    EXPECT_EQ(mac->service("Wi-Fi")->dns, (QStringList { "1.1.1.1", "1.0.0.1" }));
    const ChangeEntry *fixed = entry(dnsKey);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->before, "MISSING");
    EXPECT_EQ(fixed->applied, publicPair);
    EXPECT_EQ(fixed->sources, QList<ChangeSource> { ChangeSource::optimizer });
    EXPECT_EQ(fixed->latency, (ChangeLatency { 20.0, 11.0 }));
    EXPECT_EQ(optimization().macosFixValues().value(dnsKey), publicPair);
    EXPECT_EQ(app.lastError(), std::nullopt);

    // Undo writes the earlier value back, after re-checking the state it was based on.
    const UndoResult undone = test::waitFor(app.changes().undo(dnsKey));
    EXPECT_EQ(undone.undone, QStringList { dnsKey });
    EXPECT_TRUE(mac->service("Wi-Fi")->dns.isEmpty());
    EXPECT_EQ(mac->changesRun.last(), (QStringList { "/usr/sbin/networksetup", "-setdnsservers", "Wi-Fi", "Empty" }));
    EXPECT_EQ(mac->checksSeen.last().size(), 3);
    EXPECT_FALSE(optimization().isApplyingMacosFix());
}

TEST_F(MacosFixFlowTest, TheConnectionFixMovesTheFasterServiceUp)
{
    start();
    const MacosFixReview review = test::waitFor(optimization().reviewMacosFix(MacosFixKind::connection));
    ASSERT_EQ(review.proposed, "[\"Thunderbolt Ethernet\",\"Wi-Fi\"]");
    EXPECT_EQ(review.latency, 30.0);
    mac->onPrompt = [this] {
        // The system moves its default route to the service now first.
        mac->defaultDevice = "en1";
        mac->pings[""] = { 5, 8.0 };
    };
    const MacosFixResult result = test::waitFor(optimization().applyMacosFix(review));
    EXPECT_EQ(result, (MacosFixResult { "Thunderbolt Ethernet", 8.0, 12.0 }));
    const ChangeEntry *fixed = entry(connectionKey);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->sources, QList<ChangeSource> { ChangeSource::betterConnection });
    EXPECT_EQ(fixed->before, "[\"Wi-Fi\",\"Thunderbolt Ethernet\"]");
    EXPECT_EQ(mac->services.first().name, "Thunderbolt Ethernet");
}

TEST_F(MacosFixFlowTest, ApplyingTheSameFixAgainKeepsTheFirstEarlierValue)
{
    mac->services.append({ "USB LAN", "en5", true, {} });
    start();
    mac->onPrompt = [this] { mac->defaultDevice = "en1"; };
    test::waitFor(optimization().applyMacosFix(test::waitFor(optimization().reviewMacosFix(MacosFixKind::connection))));
    const QString first = "[\"Wi-Fi\",\"Thunderbolt Ethernet\",\"USB LAN\"]";
    EXPECT_EQ(entry(connectionKey)->before, first);

    // A faster link appears: the live entry's applied order is the review's current one.
    mac->pings["en5"] = { 5, 1.0 };
    MacosFixReview again = test::waitFor(optimization().reviewMacosFix(MacosFixKind::connection));
    ASSERT_EQ(again.proposed, "[\"USB LAN\",\"Thunderbolt Ethernet\",\"Wi-Fi\"]");
    MacosFixReview stale = again;
    stale.current = first;
    EXPECT_EQ(failureOf(optimization().applyMacosFix(stale)), "Review the existing entry in Changes first.");
    test::waitFor(optimization().applyMacosFix(again));
    EXPECT_EQ(entry(connectionKey)->before, first);
    EXPECT_EQ(entry(connectionKey)->applied, again.proposed);
}

TEST_F(MacosFixFlowTest, AnUndoThatDoesNotReadBackFails)
{
    mac->service("Wi-Fi")->dns = { "1.1.1.1", "1.0.0.1" };
    AppController &app = start(ledgerOf({ "mac-fix:dns:Automatic:Wi-Fi" }));
    // The system takes the change, then puts a server of its own in.
    mac->afterChange = [this] { mac->service("Wi-Fi")->dns = { "192.0.2.53" }; };
    EXPECT_EQ(test::waitFor(app.changes().undo(dnsKey)).failed, QStringList { dnsKey });
    EXPECT_EQ(entry(dnsKey)->failure, "macOS did not report the restored setting.");
    EXPECT_FALSE(optimization().isApplyingMacosFix());
}

TEST_F(MacosFixFlowTest, AppliesRefuseWhatTheyCannotDoSafely)
{
    mac->service("Wi-Fi")->dns = { "1.0.0.1", "1.1.1.1" }; // the host fix's change, changed since
    start(ledgerOf({ "mac:macos-dns-servers" }));
    MacosFixReview dns = test::waitFor(optimization().reviewMacosFix(MacosFixKind::dns));
    EXPECT_EQ(failureOf(optimization().applyMacosFix(dns)), "Resolve the existing DNS change or review DNS again.");
    MacosFixReview nothing = dns;
    nothing.proposed.reset();
    EXPECT_EQ(failureOf(optimization().applyMacosFix(nothing)), "No change was proposed.");

    mac->pings[""] = { 3, 12.0 };
    const MacosFixReview connection = test::waitFor(optimization().reviewMacosFix(MacosFixKind::connection));
    EXPECT_EQ(failureOf(optimization().applyMacosFix(connection)), "Could not measure the current connection.");
    EXPECT_EQ(mac->promptsShown, 0);
    EXPECT_EQ(entry(connectionKey), nullptr);
    EXPECT_FALSE(optimization().isApplyingMacosFix());
}

TEST_F(MacosFixFlowTest, ADeclinedPromptRecordsNothing)
{
    AppController &app = start();
    const MacosFixReview review = test::waitFor(optimization().reviewMacosFix(MacosFixKind::dns));
    mac->prompts = { SimulatedPrompt::decline };
    EXPECT_THROW(test::waitFor(optimization().applyMacosFix(review)), MacosOperationCancelled);
    EXPECT_EQ(entry(dnsKey), nullptr);
    EXPECT_FALSE(optimization().isApplyingMacosFix());
    EXPECT_EQ(app.lastError(), std::nullopt);
}

TEST_F(MacosFixFlowTest, UndoAnswersChangedSinceThenFollowsTheReconcile)
{
    mac->service("Wi-Fi")->dns = { "9.9.9.9" };
    AppController &app = start(ledgerOf({ "mac-fix:dns:Automatic:Wi-Fi" }));
    // The reconcile saw 9.9.9.9: the entry remembers it as its current value, and undo writes back.
    ASSERT_EQ(entry(dnsKey)->status, ChangeStatus::changedSince);
    EXPECT_EQ(test::waitFor(app.changes().undo(dnsKey)).undone, QStringList { dnsKey });
    EXPECT_TRUE(mac->service("Wi-Fi")->dns.isEmpty());
}

TEST_F(MacosFixFlowTest, UndoOfAValueNeitherAppliedNorSeenAnswersChangedSince)
{
    mac->service("Wi-Fi")->dns = { "1.1.1.1", "1.0.0.1" };
    AppController &app = start(ledgerOf({ "mac-fix:dns:Automatic:Wi-Fi" }));
    mac->service("Wi-Fi")->dns = { "9.9.9.9" };
    EXPECT_EQ(test::waitFor(app.changes().undo(dnsKey)).failed, QStringList { dnsKey });
    EXPECT_EQ(entry(dnsKey)->failure, "changed_since");
    EXPECT_EQ(mac->promptsShown, 0);

    // Declined: cancelled, and the flag is clear again.
    mac->service("Wi-Fi")->dns = { "1.1.1.1", "1.0.0.1" };
    mac->prompts = { SimulatedPrompt::decline };
    EXPECT_EQ(test::waitFor(app.changes().undo(dnsKey)).cancelled, QStringList { dnsKey });
    EXPECT_FALSE(optimization().isApplyingMacosFix());
}

// The status of `key` in the ledger file as it is on disk.
std::string storedStatus(const test::TempAppDirectories &dirs, const std::string &key)
{
    const Json ledger = json::parse(dirs.readSupportFile(QStringLiteral("lagwarden/changes.json"))).value_or(Json());
    for (const Json &entry : ledger.value("entries", Json::array()))
        if (entry.value("key", std::string()) == key)
            return entry.value("status", std::string());
    return "(no entry)";
}

TEST_F(MacosFixFlowTest, AnUndoWithNoNetworkServiceToActOnFailsInTheLedgerFile)
{
    // No default route: the host fix's DNS servers cannot be put back, so nothing may read as undone.
    mac->defaultDevice.reset();
    AppController &app = start(ledgerOf({ "mac:macos-dns-servers" }));
    EXPECT_EQ(test::waitFor(app.changes().undo(hostDnsKey)).failed, QStringList { hostDnsKey });
    test::waitFor(app.changes().settled());
    EXPECT_EQ(entry(hostDnsKey)->status, ChangeStatus::couldNotUndo);
    EXPECT_EQ(entry(hostDnsKey)->failure, "Bad state: No active network interface to act on.");
    EXPECT_EQ(storedStatus(dirs, hostDnsKey.toStdString()), "couldNotUndo");
    EXPECT_EQ(mac->promptsShown, 0);
}

TEST_F(MacosFixFlowTest, UndoIsBusyWhileAHostFixHoldsThePromptAndAHangingPromptEnds)
{
    limits.elevated = 300ms;
    mac->service("Wi-Fi")->dns = { "1.1.1.1", "1.0.0.1" };
    AppController &app = start(ledgerOf({ "mac-fix:dns:Automatic:Wi-Fi", "mac:macos-dns-servers" }));
    mac->prompts = { SimulatedPrompt::hang };
    QCoro::Task<void> fix = optimization().applyHostFix("macos-flush-dns");
    ASSERT_TRUE(test::spinUntil([&] { return mac->promptsShown == 1; }));
    EXPECT_EQ(optimization().activeHostFix(), "macos-flush-dns");
    EXPECT_TRUE(features.monitoring->backgroundMonitorSuspended());
    EXPECT_EQ(test::waitFor(app.changes().undo(dnsKey)).failed, QStringList { dnsKey });
    EXPECT_EQ(entry(dnsKey)->failure, "busy");
    EXPECT_EQ(test::waitFor(app.changes().undo(hostDnsKey)).failed, QStringList { hostDnsKey });
    EXPECT_EQ(entry(hostDnsKey)->failure, "busy");
    // A second host fix meanwhile is ignored.
    test::waitFor(optimization().applyHostFix("macos-renew-dhcp"));

    test::waitFor(std::move(fix));
    EXPECT_EQ(optimization().activeHostFix(), std::nullopt);
    EXPECT_FALSE(features.monitoring->backgroundMonitorSuspended());
    EXPECT_EQ(
        app.lastError(), "Applying settings failed: Bad state: Failed applying macos-flush-dns: no answer in time");
    EXPECT_EQ(mac->promptsShown, 1);
    ASSERT_EQ(app.operationTimeline().size(), 1u);
    EXPECT_EQ(app.operationTimeline().front().result, OperationResult::failure);
}

TEST_F(MacosFixFlowTest, TheDnsHostFixKeepsAWorkingChangeAndRecordsIt)
{
    AppController &app = start();
    test::waitFor(optimization().applyHostFix("macos-dns-servers"), 60s);
    EXPECT_EQ(app.lastError(), std::nullopt);
    ASSERT_TRUE(optimization().lastOptimizationOutcome());
    EXPECT_TRUE(optimization().lastOptimizationOutcome()->succeeded());
    const ChangeEntry *fixed = entry(hostDnsKey);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->before, "MISSING");
    EXPECT_EQ(fixed->applied, publicPair);
    EXPECT_EQ(fixed->sources, QList<ChangeSource> { ChangeSource::aiDoctor });
    ASSERT_EQ(fixed->restore.size(), 1u);
    EXPECT_EQ(fixed->restore.front(), (Json { { "value", "MISSING" } }));
    ASSERT_EQ(app.operationTimeline().size(), 1u);
    EXPECT_EQ(app.operationTimeline().front().result, OperationResult::success);
    EXPECT_EQ(telemetry.eventCount(QLatin1String("optimization.completed")), 1);
    EXPECT_EQ(telemetry.eventCount(QLatin1String("optimization.started")), 1);
    // The re-test's result joined the history.
    EXPECT_EQ(app.connectionTest().history().size(), 1);

    // The panel's DNS fix refuses while this change is live; undoing it restores the servers.
    const MacosFixReview review = test::waitFor(optimization().reviewMacosFix(MacosFixKind::dns));
    EXPECT_EQ(review.proposed, std::nullopt);
    EXPECT_EQ(test::waitFor(app.changes().undo(hostDnsKey)).undone, QStringList { hostDnsKey });
    EXPECT_TRUE(mac->service("Wi-Fi")->dns.isEmpty());
}

TEST_F(MacosFixFlowTest, TheReTestRunsBesideAUsersTestWithoutSharingItsService)
{
    AppController &app = start();
    QCoro::Task<void> user = app.connectionTest().runConnectionTest();
    ASSERT_TRUE(app.connectionTest().isTesting());
    test::waitFor(optimization().applyHostFix("macos-flush-dns"), 60s);
    test::waitFor(std::move(user), 60s);
    EXPECT_EQ(app.connectionTest().testError(), std::nullopt);
    EXPECT_EQ(app.lastError(), std::nullopt);
    EXPECT_EQ(app.connectionTest().history().size(), 2);
    EXPECT_TRUE(optimization().lastOptimizationOutcome()->succeeded());
}

TEST_F(MacosFixFlowTest, AHostFixThatLosesTheConnectionIsRolledBack)
{
    // A measurement server that is gone: the re-test fails.
    {
        MeasurementServer gone;
        gone.start();
        measurementUrl = QString::fromStdString(gone.baseUrl());
    }
    AppController &app = start();
    test::waitFor(optimization().applyHostFix("macos-dns-servers"), 60s);
    EXPECT_EQ(app.lastError(), "The connection stopped working after the changes were applied.");
    ASSERT_TRUE(optimization().lastOptimizationOutcome());
    EXPECT_TRUE(optimization().lastOptimizationOutcome()->rolledBack);
    EXPECT_EQ(optimization().lastOptimizationOutcome()->trigger, RollbackTrigger::connectivityLost);
    EXPECT_TRUE(mac->service("Wi-Fi")->dns.isEmpty());
    EXPECT_EQ(mac->promptsShown, 2);
    EXPECT_EQ(entry(hostDnsKey), nullptr);
    ASSERT_EQ(app.operationTimeline().size(), 1u);
    EXPECT_EQ(app.operationTimeline().front().errorMessage, app.lastError());
    EXPECT_EQ(telemetry.eventCount(QLatin1String("optimization.failed")), 1);
}

// A declined prompt changed nothing: no second prompt for a roll-back, no ledger entry and no error, but
// the timeline and the outcome say that the fix was cancelled, and the state file keeps it.
TEST_F(MacosFixFlowTest, ADeclinedHostFixIsRecordedAsCancelledWithoutASecondPrompt)
{
    AppController &app = start();
    mac->prompts = { SimulatedPrompt::decline };
    test::waitFor(optimization().applyHostFix("macos-dns-servers"));
    EXPECT_EQ(mac->promptsShown, 1);
    EXPECT_EQ(app.lastError(), std::nullopt);
    EXPECT_EQ(entry(hostDnsKey), nullptr);
    EXPECT_EQ(optimization().activeHostFix(), std::nullopt);
    EXPECT_FALSE(features.monitoring->backgroundMonitorSuspended());
    ASSERT_TRUE(optimization().lastOptimizationOutcome());
    EXPECT_TRUE(optimization().lastOptimizationOutcome()->cancelled);
    EXPECT_FALSE(optimization().lastOptimizationOutcome()->applied);
    EXPECT_FALSE(optimization().lastOptimizationOutcome()->rolledBack);
    ASSERT_EQ(app.operationTimeline().size(), 1u);
    const OperationEvent &record = app.operationTimeline().front();
    EXPECT_EQ(record.type, OperationType::optimize);
    EXPECT_EQ(record.result, OperationResult::cancelled);
    EXPECT_EQ(record.errorMessage, "The administrator prompt was declined, so nothing was changed.");
    EXPECT_EQ(telemetry.eventCount(QLatin1String("optimization.cancelled")), 1);
    EXPECT_EQ(telemetry.eventCount(QLatin1String("optimization.failed")), 0);
    const std::optional<Json> state = json::parse(dirs.readSupportFile(QStringLiteral("lagwarden/app-state.json")));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->at("operationTimeline").at(0).at("result"), "cancelled");
}

TEST_F(MacosFixFlowTest, HostFixesOfActionsAndOfOtherPlatforms)
{
    mac->service("Wi-Fi")->dns = { "1.1.1.1", "1.0.0.1" };
    AppController &app = start(ledgerOf({ "mac-fix:dns:Automatic:Wi-Fi" }));
    test::waitFor(optimization().applyHostFix("win-rss"));
    test::waitFor(optimization().applyHostFix("macos-delayed-ack"));
    test::waitFor(optimization().applyHostFix("macos-dns-servers")); // the panel's DNS fix is live
    EXPECT_EQ(mac->promptsShown, 0);
    EXPECT_TRUE(app.operationTimeline().empty());

    test::waitFor(optimization().applyHostFix("macos-flush-dns"), 60s);
    EXPECT_EQ(mac->promptsShown, 2);
    EXPECT_EQ(app.lastError(), std::nullopt);
    EXPECT_EQ(app.changes().ledger().entries().size(), 1u);
    ASSERT_EQ(app.operationTimeline().size(), 1u);
    EXPECT_EQ(app.operationTimeline().front().result, OperationResult::success);
}

TEST_F(MacosFixFlowTest, TheTimelineKeepsTheNewestHundred)
{
    AppController &app = start();
    limits.elevated = 10min;
    for (int i = 0; i < 101; ++i) {
        mac->prompts = { SimulatedPrompt::fail };
        test::waitFor(optimization().applyHostFix("macos-renew-dhcp"));
    }
    EXPECT_EQ(app.operationTimeline().size(), 100u);
}

// This machine has none of the macOS tools: the controller over the real runner.
class MacosFixesOnLinux : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (controller)
            test::waitFor(controller->changes().settled());
        test::drainBackgroundWork();
    }

    AppController &start()
    {
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        kit.macosTools = std::make_shared<ProcessDesktopCommandRunner>();
        controller = test::composeControllers(kit.services(), features);
        EXPECT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) > 0; }));
        return *controller;
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
};

// Nothing to act on, nothing elevated.
TEST_F(MacosFixesOnLinux, TheRealRunnerFindsNoServiceAndChangesNothing)
{
    AppController &app = start();
    OptimizationController &fixes = *features.optimization;
    EXPECT_TRUE(fixes.detectedMacosSettings().isEmpty());
    EXPECT_TRUE(app.changes().reconciled());
    for (const MacosFixKind kind : { MacosFixKind::dns, MacosFixKind::connection })
        EXPECT_EQ(failureOf(fixes.reviewMacosFix(kind)), "No supported default network service was found.");
    test::waitFor(fixes.applyHostFix("macos-dns-servers"));
    EXPECT_EQ(app.lastError(),
        "Could not save a restore point, so no changes were made: Bad state: No active network interface to act on.");
}

// A ledger brought to this machine: its macOS setting cannot be put back here, and the ledger on disk
// keeps it as a change that could not be undone.
TEST_F(MacosFixesOnLinux, UndoingAStoredMacosSettingFailsAndTheFileSaysSo)
{
    test::StoredChangeEntry stored;
    stored.key = hostDnsKey.toStdString();
    stored.sources = R"(["aiDoctor"])";
    dirs.writeSupportFile(QStringLiteral("lagwarden/changes.json"), test::storedChangeLedger({ stored }));
    AppController &app = start();
    test::waitFor(app.changes().undoAll());
    test::waitFor(app.changes().settled());
    ASSERT_NE(app.changes().ledger()[hostDnsKey], nullptr);
    EXPECT_EQ(app.changes().ledger()[hostDnsKey]->status, ChangeStatus::couldNotUndo);
    EXPECT_EQ(storedStatus(dirs, stored.key), "couldNotUndo");
}

} // namespace
} // namespace lagwarden
