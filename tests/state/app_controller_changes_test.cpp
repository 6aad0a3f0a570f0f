#include "state/app_controller.h"
#include "state/shell/shell_state.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "core/json.h"
#include "state/fix/optimization_controller.h"
#include "state/fix/upload_shaper.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/stored_change_ledger.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

const QString ledgerFile = QStringLiteral("lagwarden/changes.json");

std::string storedEntry(const char *key, const char *status, const char *kind = "persistent",
    const char *sources = R"(["optimizer"])", const char *extra = "")
{
    return test::StoredChangeEntry { key, status, kind, sources, "2026-01-01T10:00:00.000", extra }.text();
}

QByteArray storedLedger(std::initializer_list<std::string> entries)
{
    return test::storedChangeLedger(std::vector<std::string>(entries));
}

class AppControllerChangesTest : public ::testing::Test {
protected:
    // A controller that has started up over `ledger` as "changes.json" (none: no file).
    void start(std::optional<QByteArray> ledger = std::nullopt)
    {
        if (ledger)
            dirs.writeSupportFile(ledgerFile, *ledger);
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        controller = test::composeControllers(kit.services(), features);
        ASSERT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) > 0; }));
        test::waitFor(controller->changes().settled());
        test::drainBackgroundWork();
    }

    void TearDown() override
    {
        if (controller)
            test::waitFor(controller->changes().settled());
        test::drainBackgroundWork();
    }

    std::map<std::string, std::string> statusesInFile() const
    {
        const QByteArray bytes = dirs.readSupportFile(ledgerFile);
        const Json document = Json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
        std::map<std::string, std::string> statuses;
        for (const Json &entry : document.value("entries", Json::array()))
            statuses[entry.value("key", "")] = entry.value("status", "");
        return statuses;
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    // Before the application controller, which goes first.
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
};

TEST_F(AppControllerChangesTest, CarriedOverSessionsAreClosedAtTheFirstNotification)
{
    start(storedLedger({
        storedEntry("shaper", "active", "session", R"(["shaper"])"),
        storedEntry("uploadHogs", "active", "session", R"(["shaper","boost"])"),
        storedEntry("mac:macos-dns-servers", "active"),
    }));
    // The limiter never runs here, so its session ends; the boost's caps are on by default and stay.
    EXPECT_FALSE(features.optimization->uploadShaper().running());
    const ChangeLedger &ledger = controller->changes().ledger();
    EXPECT_EQ(ledger[QStringLiteral("shaper")]->status, ChangeStatus::undone);
    EXPECT_EQ(ledger[QStringLiteral("uploadHogs")]->status, ChangeStatus::active);
    EXPECT_EQ(ledger[QStringLiteral("mac:macos-dns-servers")]->status, ChangeStatus::active);
    EXPECT_EQ(statusesInFile(),
        (std::map<std::string, std::string> {
            { "shaper", "undone" }, { "uploadHogs", "active" }, { "mac:macos-dns-servers", "active" } }));
}

TEST_F(AppControllerChangesTest, AnUploadHogsEntryNotMadeByABoostIsClosed)
{
    start(storedLedger({ storedEntry("uploadHogs", "active", "session", R"(["shaper"])") }));
    EXPECT_EQ(controller->changes().ledger()[QStringLiteral("uploadHogs")]->status, ChangeStatus::undone);
    EXPECT_EQ(statusesInFile(), (std::map<std::string, std::string> { { "uploadHogs", "undone" } }));
}

TEST_F(AppControllerChangesTest, ANotificationWithNothingToSyncWritesNothing)
{
    start(storedLedger({ storedEntry("mac:macos-dns-servers", "active") }));
    const QByteArray before = dirs.readSupportFile(ledgerFile);
    QSignalSpy changes(features.shell.get(), &ShellState::changed);
    features.shell->toggleOverlay();
    features.shell->toggleOverlay();
    test::waitFor(controller->changes().settled());
    test::drainBackgroundWork();
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(dirs.readSupportFile(ledgerFile), before);
    // No file is written for a ledger that never changed.
    EXPECT_FALSE(QFileInfo::exists(dirs.directories().lagwardenFile(QStringLiteral("upload-limit.json"))));
}

TEST_F(AppControllerChangesTest, TheChipShowsTheLedgerOnceItWasReconciled)
{
    struct Case {
        const char *name;
        std::optional<QByteArray> ledger;
        ChangesChipState chip;
        int active;
    };
    const Case cases[] = {
        { "no file", std::nullopt, ChangesChipState::hidden, 0 },
        { "only undone", storedLedger({ storedEntry("a", "undone") }), ChangesChipState::hidden, 0 },
        { "active", storedLedger({ storedEntry("a", "active"), storedEntry("b", "active") }), ChangesChipState::active,
            2 },
        { "could not undo",
            storedLedger(
                { storedEntry("a", "couldNotUndo", "persistent", R"(["optimizer"])", R"(,"failure":"busy")") }),
            ChangesChipState::attention, 1 },
        { "changed since",
            storedLedger(
                { storedEntry("a", "changedSince", "persistent", R"(["optimizer"])", R"(,"current":"8.8.8.8")") }),
            ChangesChipState::attention, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (controller)
            TearDown();
        QFile::remove(dirs.directories().lagwardenFile(QStringLiteral("changes.json")));
        start(c.ledger);
        EXPECT_TRUE(controller->changes().reconciled());
        EXPECT_EQ(controller->changesChipState(), c.chip);
        EXPECT_EQ(controller->changes().ledger().activeCount(), c.active);
    }
}

TEST_F(AppControllerChangesTest, TheChipStaysHiddenUntilTheFirstReconcile)
{
    dirs.writeSupportFile(ledgerFile, storedLedger({ storedEntry("a", "active"), storedEntry("b", "active") }));
    test::ControllerKit kit(dirs.directories(), clock);
    kit.telemetry = &telemetry;
    controller = test::composeControllers(kit.services(), features);
    // What the chip showed at every notification of start-up.
    int loadedNotReconciled = 0;
    QObject::connect(controller.get(), &AppController::changed, controller.get(), [&] {
        if (controller->changes().loaded() && !controller->changes().reconciled()) {
            ++loadedNotReconciled;
            EXPECT_EQ(controller->changesChipState(), ChangesChipState::hidden);
        }
    });
    ASSERT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) > 0; }));
    EXPECT_GE(loadedNotReconciled, 1);
    EXPECT_EQ(controller->changesChipState(), ChangesChipState::active);
}

TEST_F(AppControllerChangesTest, EachKindOfKeyIsUndoneByItsOwnRule)
{
    start(storedLedger({
        storedEntry("shaper", "active", "session", R"(["shaper"])"),
        storedEntry("uploadHogs", "active", "session", R"(["boost"])"),
        storedEntry("appPriorities", "active", "session", R"(["appPriorities"])"),
        storedEntry("connectionPriority", "active", "persistent", R"(["betterConnection"])"),
        storedEntry("win:win-tcp-autotuning", "active"),
        storedEntry("loopback-mtu", "active"),
    }));
    ASSERT_TRUE(features.optimization->uploadShaper().settings().alwaysLimitEnabled);
    // "uploadHogs" is undone by turning the per-application caps off.
    EXPECT_EQ(test::waitFor(controller->changes().undo(QStringLiteral("uploadHogs"))),
        (UndoResult { { "uploadHogs" }, {}, {} }));
    EXPECT_FALSE(features.optimization->uploadShaper().settings().alwaysLimitEnabled);

    // Keys of features this build does not have stay in the ledger as could-not-undo.
    for (const char *key : { "appPriorities", "connectionPriority", "win:win-tcp-autotuning", "loopback-mtu" }) {
        SCOPED_TRACE(key);
        EXPECT_EQ(test::waitFor(controller->changes().undo(QString::fromLatin1(key))),
            (UndoResult { {}, { QString::fromLatin1(key) }, {} }));
        const ChangeEntry *entry = controller->changes().ledger()[QString::fromLatin1(key)];
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->status, ChangeStatus::couldNotUndo);
        EXPECT_EQ(entry->failure, QStringLiteral("unknown_change"));
    }
    test::waitFor(controller->changes().settled());
    EXPECT_EQ(statusesInFile()["appPriorities"], "couldNotUndo");
    EXPECT_EQ(statusesInFile()["uploadHogs"], "undone");

    // Every undo that reached the host is reported through the controller's telemetry.
    EXPECT_EQ(telemetry.eventCount(QLatin1String("changes.undo")), 5);
    const auto *last = telemetry.lastEvent(QLatin1String("changes.undo"));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->severity, TelemetrySeverity::info);
    EXPECT_EQ(json::dump(last->properties),
        QByteArray(R"({"scope":"entry","result":"failed","skipped_changed":0,"needs_admin":false,)"
                   R"("kind":"persistent"})"));
}

// The undo function the changes controller is given, reached directly: a running limiter cannot be had
// here, and a "shaper" entry without one is closed at the next notification before anyone could undo it.
TEST_F(AppControllerChangesTest, TheShaperEntryIsUndoneByStoppingTheLimiter)
{
    test::ControllerKit kit(dirs.directories(), clock);
    controller = test::composeControllers(kit.services(), features);
    OptimizationController &undoing = *features.optimization;
    ChangeEntry shaper;
    shaper.key = QStringLiteral("shaper");
    shaper.kind = ChangeKind::session;
    QSignalSpy changes(&undoing, &OptimizationController::changed);
    EXPECT_EQ(test::waitFor(undoing.undoChange(shaper)), std::nullopt);
    EXPECT_FALSE(undoing.uploadShaper().running());
    // The stop is announced like every change of the limiter.
    EXPECT_GE(changes.count(), 1);
    ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
    test::drainBackgroundWork();
}

} // namespace
} // namespace lagwarden
