#include "state/fix/changes_controller.h"

#include <map>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "core/async.h"
#include "services/app_data/file_json_record_store.h"
#include "support/fake_clock.h"
#include "support/read_only_folder.h"
#include "support/recording_telemetry.h"
#include "support/stored_change_ledger.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

const QString ledgerFile = QStringLiteral("lagwarden/changes.json");

std::string storedEntry(const char *key, const char *status, const char *kind = "persistent",
    const char *lastAt = "2026-01-01T10:00:00.000", const char *extra = "")
{
    return test::StoredChangeEntry { key, status, kind, R"(["optimizer"])", lastAt, extra }.text();
}

QByteArray storedLedger(std::initializer_list<std::string> entries)
{
    return test::storedChangeLedger(std::vector<std::string>(entries));
}

// The undoer the optimizer would be: each undo answers from a script (none: undone), after waiting for the
// key's gate when it has one; every call is kept.
struct ScriptedUndoer final : ChangeUndoer {
    std::map<QString, std::optional<QString>> reasons;
    std::map<QString, Completion<void>> gates;
    std::map<QString, QString> throws;
    bool grantAdmin = true;
    int adminAsked = 0;
    QStringList undoCalls;
    // Run inside each undo before it answers.
    std::function<void(const ChangeEntry &)> during;

    QCoro::Task<std::optional<QString>> undoChange(ChangeEntry entry) override
    {
        undoCalls.append(entry.key);
        if (auto gate = gates.find(entry.key); gate != gates.end())
            co_await gate->second.wait();
        if (during)
            during(entry);
        if (auto error = throws.find(entry.key); error != throws.end())
            throw std::runtime_error(error->second.toStdString());
        const auto reason = reasons.find(entry.key);
        co_return reason == reasons.end() ? std::nullopt : reason->second;
    }
    QCoro::Task<bool> requestAdmin() override
    {
        ++adminAsked;
        co_return bool(grantAdmin);
    }
};

class ChangesControllerTest : public ::testing::Test {
protected:
    // A controller over the test's folder; `stored` is what "changes.json" holds before (none: no file).
    void make(std::optional<QByteArray> stored = std::nullopt)
    {
        // A controller made before in the same test finishes its writes first.
        if (controller) {
            test::waitFor(controller->settled());
            test::drainBackgroundWork();
        }
        if (stored)
            dirs.writeSupportFile(ledgerFile, *stored);
        auto store = std::make_unique<FileJsonRecordStore>(dirs.directories(), QStringLiteral("changes.json"), clock);
        store->setWriteObserver([this](const QByteArray &bytes) { writes.append(bytes); });
        controller = std::make_unique<ChangesController>(std::move(store), clock, &telemetry);
        controller->undoThrough(&scripted);
    }
    // The writes still on their way reach the fixture's observer: they end before it goes.
    void TearDown() override
    {
        if (controller)
            test::waitFor(controller->settled());
        test::drainBackgroundWork();
    }

    void makeLoaded(std::optional<QByteArray> stored = std::nullopt)
    {
        make(std::move(stored));
        test::waitFor(controller->load());
    }

    Json fileNow() const
    {
        const QByteArray bytes = dirs.readSupportFile(ledgerFile);
        return Json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    }
    // Status of each entry of the file, in file order.
    static std::vector<std::pair<std::string, std::string>> statuses(const Json &document)
    {
        std::vector<std::pair<std::string, std::string>> list;
        for (const Json &entry : document.value("entries", Json::array()))
            list.emplace_back(entry.value("key", ""), entry.value("status", ""));
        return list;
    }
    QStringList keptAside() const
    {
        return QDir(dirs.directories().lagwardenFolder())
            .entryList({ QStringLiteral("changes.json.unreadable-*") }, QDir::Files);
    }
    QStringList keys() const
    {
        QStringList list;
        for (const ChangeEntry &entry : controller->ledger().entries())
            list.append(entry.key);
        return list;
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock { Instant::fromMilliseconds(1'767'261'600'000) }; // 2026-01-01T10:00:00Z
    ScriptedUndoer scripted;
    test::RecordingTelemetry telemetry;
    QList<QByteArray> writes;
    std::unique_ptr<ChangesController> controller;
};

TEST_F(ChangesControllerTest, LoadingTellsAnEarlierVersionsFileApart)
{
    struct Case {
        const char *name;
        std::optional<QByteArray> stored;
        bool importPending;
    };
    const Case cases[] = {
        { "no file", std::nullopt, true },
        { "an empty object", QByteArray("{}"), true },
        { "an empty ledger", QByteArray(R"({"version":1,"entries":[]})"), false },
        { "not JSON", QByteArray("{\"version\":1,\"entr"), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dirs.directories().lagwardenFile(QStringLiteral("changes.json")));
        make(c.stored);
        QSignalSpy changes(controller.get(), &ChangesController::changed);
        EXPECT_FALSE(controller->loaded());
        test::waitFor(controller->load());
        EXPECT_TRUE(controller->loaded());
        EXPECT_FALSE(controller->reconciled());
        EXPECT_TRUE(controller->ledger().isEmpty());
        EXPECT_EQ(controller->importPending(), c.importPending);
        EXPECT_EQ(changes.count(), 1);
        // Loading writes nothing; a second load is the same one.
        test::waitFor(controller->load());
        test::drainBackgroundWork();
        EXPECT_TRUE(writes.isEmpty());
        EXPECT_EQ(changes.count(), 1);
    }
}

TEST_F(ChangesControllerTest, LoadingPrunesUndoneEntriesAWeekOld)
{
    makeLoaded(storedLedger({
        storedEntry("7d", "undone", "persistent", "2025-12-25T10:00:00.000", R"(,"undoneAt":"2025-12-25T10:00:00Z")"),
        storedEntry(
            "6d23h", "undone", "persistent", "2025-12-25T11:00:00.000", R"(,"undoneAt":"2025-12-25T11:00:00Z")"),
        storedEntry("never", "undone"),
        storedEntry("active", "active"),
    }));
    EXPECT_EQ(keys(), (QStringList { "6d23h", "never", "active" }));
    // Pruning alone is not saved.
    test::drainBackgroundWork();
    EXPECT_TRUE(writes.isEmpty());
}

TEST_F(ChangesControllerTest, AFileThatDoesNotReadWholeIsKeptAsideBeforeTheFirstSave)
{
    struct Case {
        const char *name;
        QByteArray stored;
        QStringList keysAfter; // after one new change
    };
    const Case cases[] = {
        { "not JSON", QByteArray("{\"version\":1,\"entries\":[{\"key\""), { "new" } },
        { "a JSON list", QByteArray(R"([{"key":"a"}])"), { "new" } },
        { "entries not a list", QByteArray(R"({"version":1,"entries":{"a":1}})"), { "new" } },
        { "an entry that does not read",
            storedLedger({ storedEntry("a", "active"), R"({"key":"b","kind":"Session"})" }), { "a", "new" } },
        { "a field of another type",
            storedLedger({ storedEntry("a", "active", "persistent", "2026-01-01T10:00:00.000", R"(,"failure":404)") }),
            { "a", "new" } },
        { "text not UTF-8", QByteArray("{\"version\":1,\"entries\":[],\"x\":\"\xff\"}"), { "new" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dirs.directories().lagwardenFolder()).removeRecursively();
        writes.clear();
        makeLoaded(c.stored);
        EXPECT_TRUE(controller->loaded());
        controller->record(QStringLiteral("new"), ChangeKind::persistent, ChangeSource::optimizer);
        test::waitFor(controller->settled());
        EXPECT_EQ(keys(), c.keysAfter);
        // The old file is beside the new one, as it was.
        const QStringList aside = keptAside();
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(
            test::readFileOrEmpty(dirs.directories().lagwardenFolder() + QLatin1Char('/') + aside.front()), c.stored);
        EXPECT_EQ(statuses(fileNow()).back(), (std::pair<std::string, std::string>("new", "active")));
        // Only once: the next save replaces the file the program wrote itself.
        controller->forget(QStringLiteral("new"));
        test::waitFor(controller->settled());
        EXPECT_EQ(keptAside().size(), 1);
        EXPECT_EQ(writes.size(), 2);
    }
}

TEST_F(ChangesControllerTest, AFileThatCannotBeMovedAsideIsNotOverwritten)
{
    const QByteArray damaged("{\"version\":1,\"entr");
    makeLoaded(damaged);
    {
        test::ReadOnlyFolder locked(dirs.directories().lagwardenFolder());
        if (!locked.readOnly())
            GTEST_SKIP() << "this file system lets root write into a read-only folder";
        controller->record(QStringLiteral("new"), ChangeKind::persistent, ChangeSource::optimizer);
        test::waitFor(controller->settled());
        EXPECT_EQ(dirs.readSupportFile(ledgerFile), damaged);
        EXPECT_TRUE(writes.isEmpty());
        // The change is kept in memory for the next save.
        EXPECT_EQ(keys(), QStringList { "new" });
    }
    controller->record(QStringLiteral("newer"), ChangeKind::persistent, ChangeSource::optimizer);
    test::waitFor(controller->settled());
    EXPECT_EQ(keptAside().size(), 1);
    EXPECT_EQ(statuses(fileNow()).size(), 2u);
}

TEST_F(ChangesControllerTest, ChangesAskedForBeforeTheLoadApplyToWhatTheFileHolds)
{
    make(storedLedger({
        storedEntry("failed", "couldNotUndo", "persistent", "2026-01-01T10:00:00.000", R"(,"failure":"busy")"),
        storedEntry("old", "active"),
        storedEntry("measured", "active"),
    }));
    // Nobody has loaded yet: each change waits for the file.
    controller->record(QStringLiteral("new"), ChangeKind::persistent, ChangeSource::aiDoctor, QStringLiteral("a"),
        QStringLiteral("b"));
    controller->keep(QStringLiteral("failed"));
    controller->forget(QStringLiteral("old"));
    test::waitFor(controller->recordLatency(QStringLiteral("measured"), { 20.0, std::nullopt }));
    EXPECT_TRUE(controller->loaded());
    EXPECT_EQ(keys(), (QStringList { "new", "failed", "measured" }));
    EXPECT_TRUE(controller->ledger()[QStringLiteral("failed")]->kept);
    // recordLatency returned with the file written.
    const Json file = fileNow();
    EXPECT_EQ(statuses(file),
        (std::vector<std::pair<std::string, std::string>> {
            { "new", "active" }, { "failed", "active" }, { "measured", "active" } }));
    EXPECT_EQ(file["entries"][2]["latency"], Json::parse(R"({"before":20.0,"after":null})"));
    EXPECT_TRUE(keptAside().isEmpty());
}

TEST_F(ChangesControllerTest, TwoQuickChangesAreWrittenInTheirOrder)
{
    makeLoaded();
    controller->record(QStringLiteral("a"), ChangeKind::persistent, ChangeSource::optimizer);
    clock.advanceSeconds(1);
    controller->record(QStringLiteral("b"), ChangeKind::session, ChangeSource::shaper);
    test::waitFor(controller->settled());
    ASSERT_EQ(writes.size(), 2);
    EXPECT_EQ(statuses(Json::parse(writes[0].toStdString())),
        (std::vector<std::pair<std::string, std::string>> { { "a", "active" } }));
    EXPECT_EQ(statuses(Json::parse(writes[1].toStdString())),
        (std::vector<std::pair<std::string, std::string>> { { "a", "active" }, { "b", "active" } }));
    EXPECT_EQ(dirs.readSupportFile(ledgerFile), writes[1]);
}

TEST_F(ChangesControllerTest, ALedgerThatEncodesAsBeforeIsNeitherSavedNorAnnounced)
{
    makeLoaded(storedLedger({ storedEntry("mac:macos-dns-servers", "active") }));
    QSignalSpy changes(controller.get(), &ChangesController::changed);
    const QHash<QString, QString> atApplied { { QStringLiteral("mac:macos-dns-servers"),
        QStringLiteral("1.1.1.1 1.0.0.1\n") } };
    controller->reconcile(atApplied);
    EXPECT_TRUE(controller->reconciled());
    EXPECT_EQ(changes.count(), 1); // only the first reconcile itself
    controller->reconcile(atApplied);
    controller->keep(QStringLiteral("mac:macos-dns-servers"));
    controller->forget(QStringLiteral("unknown"));
    controller->syncSessions({ { QStringLiteral("shaper"), LiveSession { false } } });
    test::drainBackgroundWork();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(writes.isEmpty());

    // A real change is saved and announced once.
    controller->reconcile({ { QStringLiteral("mac:macos-dns-servers"), QStringLiteral("9.9.9.9") } });
    test::waitFor(controller->settled());
    EXPECT_EQ(changes.count(), 2);
    ASSERT_EQ(writes.size(), 1);
    EXPECT_EQ(fileNow()["entries"][0]["current"], "9.9.9.9");
}

TEST_F(ChangesControllerTest, SyncAndReconcileBeforeTheLoadDoNothing)
{
    make(storedLedger({ storedEntry("shaper", "active", "session") }));
    QSignalSpy changes(controller.get(), &ChangesController::changed);
    controller->syncSessions({ { QStringLiteral("shaper"), LiveSession { false } } });
    controller->reconcile({ { QStringLiteral("shaper"), QStringLiteral("x") } });
    test::drainBackgroundWork();
    EXPECT_FALSE(controller->loaded());
    EXPECT_FALSE(controller->reconciled());
    EXPECT_TRUE(controller->ledger().isEmpty());
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(writes.isEmpty());
}

TEST_F(ChangesControllerTest, AnUndoAllWithAFailingMiddleEntryLeavesTheFileRightAfterEachStep)
{
    makeLoaded(storedLedger({
        storedEntry("A", "active", "persistent", "2026-01-01T10:00:00.000"),
        storedEntry("B", "active", "persistent", "2026-01-01T09:00:00.000"),
        storedEntry("C", "active", "persistent", "2026-01-01T08:00:00.000"),
        storedEntry("D", "changedSince", "persistent", "2026-01-01T07:00:00.000", R"(,"current":"9.9.9.9")"),
    }));
    scripted.reasons[QStringLiteral("B")] = QStringLiteral("changed_since");
    // What the file holds when each undo starts, after the entries before it.
    std::vector<std::vector<std::pair<std::string, std::string>>> seen;
    scripted.during = [&](const ChangeEntry &) {
        test::waitFor(controller->settled());
        seen.push_back(statuses(fileNow()));
    };
    QSignalSpy changes(controller.get(), &ChangesController::changed);
    const UndoResult result = test::waitFor(controller->undoAll());
    test::waitFor(controller->settled());

    EXPECT_EQ(result, (UndoResult { { "A", "C" }, { "B" }, {} }));
    EXPECT_EQ(scripted.undoCalls, (QStringList { "A", "B", "C" }));
    using Statuses = std::vector<std::pair<std::string, std::string>>;
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], (Statuses { { "B", "active" }, { "C", "active" }, { "D", "changedSince" }, { "A", "undone" } }));
    EXPECT_EQ(
        seen[2], (Statuses { { "C", "active" }, { "D", "changedSince" }, { "A", "undone" }, { "B", "couldNotUndo" } }));
    EXPECT_EQ(statuses(fileNow()),
        (Statuses { { "D", "changedSince" }, { "A", "undone" }, { "B", "couldNotUndo" }, { "C", "undone" } }));
    const Json file = fileNow();
    EXPECT_EQ(file["entries"][2]["failure"], "changed_since");
    EXPECT_EQ(file["entries"][2]["kept"], false);
    EXPECT_EQ(file["entries"][1]["undoneAt"], formatIsoLocal(clock.now()).toStdString());
    EXPECT_TRUE(controller->undoingKeys().isEmpty());
    // The keys were shown as running, and then as done.
    EXPECT_GE(changes.count(), 2);

    ASSERT_EQ(telemetry.events.size(), 1u);
    EXPECT_EQ(telemetry.events[0].name, QStringLiteral("changes.undo"));
    EXPECT_EQ(json::dump(telemetry.events[0].properties),
        QByteArray(R"({"scope":"all","result":"partial","entries":3,"failed":1,"cancelled":0,)"
                   R"("skipped_changed":1,"needs_admin":false})"));
}

TEST_F(ChangesControllerTest, TheUndoOfOneEntryReportsItsOutcome)
{
    struct Case {
        const char *name;
        std::optional<QString> reason; // the host's answer
        std::optional<QString> thrown;
        UndoResult result;
        ChangeStatus status; // of the entry afterwards
        std::optional<QString> failure;
        const char *event;
    };
    const Case cases[] = {
        { "undone", std::nullopt, std::nullopt, { { "k" }, {}, {} }, ChangeStatus::undone, std::nullopt,
            R"({"scope":"entry","result":"ok","skipped_changed":0,"needs_admin":false,"kind":"persistent"})" },
        { "a reason", QStringLiteral("busy"), std::nullopt, { {}, { "k" }, {} }, ChangeStatus::couldNotUndo,
            QStringLiteral("busy"),
            R"({"scope":"entry","result":"failed","skipped_changed":0,"needs_admin":false,"kind":"persistent"})" },
        { "an error", std::nullopt, QStringLiteral("Network settings changed. Review them again."), { {}, { "k" }, {} },
            ChangeStatus::couldNotUndo, QStringLiteral("Network settings changed. Review them again."),
            R"({"scope":"entry","result":"failed","skipped_changed":0,"needs_admin":false,"kind":"persistent"})" },
        // A declined administrator prompt changes nothing: the entry keeps its state.
        { "declined prompt", QStringLiteral("cancelled"), std::nullopt, { {}, {}, { "k" } }, ChangeStatus::active,
            std::nullopt,
            R"({"scope":"entry","result":"cancelled","skipped_changed":0,"needs_admin":false,"kind":"persistent"})" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dirs.directories().lagwardenFolder()).removeRecursively();
        scripted = ScriptedUndoer();
        telemetry.events.clear();
        if (c.reason)
            scripted.reasons[QStringLiteral("k")] = c.reason;
        if (c.thrown)
            scripted.throws[QStringLiteral("k")] = *c.thrown;
        makeLoaded(storedLedger({ storedEntry("k", "active") }));
        EXPECT_EQ(test::waitFor(controller->undo(QStringLiteral("k"))), c.result);
        const ChangeEntry *k = controller->ledger()[QStringLiteral("k")];
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->status, c.status);
        EXPECT_EQ(k->failure, c.failure);
        ASSERT_EQ(telemetry.events.size(), 1u);
        EXPECT_EQ(json::dump(telemetry.events[0].properties), QByteArray(c.event));
        EXPECT_EQ(scripted.adminAsked, 0);
    }
}

TEST_F(ChangesControllerTest, NothingToUndoReturnsAtOnceWithoutAnEvent)
{
    makeLoaded(storedLedger(
        { storedEntry("gone", "undone"), storedEntry("changed", "changedSince"), storedEntry("running", "active") }));
    Completion<void> gate;
    scripted.gates[QStringLiteral("running")] = gate;
    QCoro::Task<UndoResult> first = controller->undo(QStringLiteral("running"));
    EXPECT_TRUE(controller->undoingKeys().contains(QStringLiteral("running")));

    for (const char *key : { "running", "gone", "unknown" }) {
        SCOPED_TRACE(key);
        EXPECT_EQ(test::waitFor(controller->undo(QString::fromLatin1(key))), UndoResult {});
    }
    // Undo-all leaves out the entry whose own undo runs; with only a changed-since entry left it has
    // nothing to do.
    EXPECT_TRUE(controller->undoAllPlan().isEmpty());
    EXPECT_EQ(test::waitFor(controller->undoAll()), UndoResult {});
    EXPECT_TRUE(telemetry.events.empty());

    gate.set();
    EXPECT_EQ(test::waitFor(std::move(first)), (UndoResult { { "running" }, {}, {} }));
    EXPECT_EQ(scripted.undoCalls, QStringList { "running" });
    EXPECT_EQ(telemetry.events.size(), 1u);
}

TEST_F(ChangesControllerTest, UndoAllLeavesOutAnEntryWhoseOwnUndoRuns)
{
    makeLoaded(storedLedger({ storedEntry("single", "active", "persistent", "2026-01-01T10:00:00.000"),
        storedEntry("other", "active", "persistent", "2026-01-01T09:00:00.000") }));
    Completion<void> gate;
    scripted.gates[QStringLiteral("single")] = gate;
    QCoro::Task<UndoResult> single = controller->undo(QStringLiteral("single"));
    ASSERT_EQ(controller->undoAllPlan().entries.size(), 1u);
    EXPECT_EQ(test::waitFor(controller->undoAll()), (UndoResult { { "other" }, {}, {} }));
    EXPECT_TRUE(controller->undoingKeys().contains(QStringLiteral("single")));
    gate.set();
    EXPECT_EQ(test::waitFor(std::move(single)), (UndoResult { { "single" }, {}, {} }));
    EXPECT_EQ(scripted.undoCalls, (QStringList { "single", "other" }));
    EXPECT_TRUE(controller->undoingKeys().isEmpty());
    ASSERT_EQ(telemetry.events.size(), 2u);
    EXPECT_EQ(json::dump(telemetry.events[0].properties),
        QByteArray(R"({"scope":"all","result":"ok","entries":1,"failed":0,"cancelled":0,)"
                   R"("skipped_changed":0,"needs_admin":false})"));
}

TEST_F(ChangesControllerTest, RefusedRightsFailOnlyTheEntriesThatNeedThem)
{
    makeLoaded(storedLedger({
        storedEntry("admin", "active", "persistent", "2026-01-01T10:00:00.000", R"(,"needsAdmin":true)"),
        storedEntry("plain", "active", "persistent", "2026-01-01T09:00:00.000"),
    }));
    scripted.grantAdmin = false;
    EXPECT_EQ(test::waitFor(controller->undoAll()), (UndoResult { { "plain" }, { "admin" }, {} }));
    EXPECT_EQ(scripted.adminAsked, 1);
    EXPECT_EQ(scripted.undoCalls, QStringList { "plain" });
    EXPECT_EQ(controller->ledger()[QStringLiteral("admin")]->failure, QStringLiteral("admin_refused"));
    EXPECT_EQ(json::dump(telemetry.events.back().properties),
        QByteArray(R"({"scope":"all","result":"partial","entries":2,"failed":1,"cancelled":0,)"
                   R"("skipped_changed":0,"needs_admin":true})"));
}

TEST_F(ChangesControllerTest, ADeclinedPromptInAnUndoAllLeavesItsEntryOn)
{
    makeLoaded(storedLedger({ storedEntry("A", "active", "persistent", "2026-01-01T10:00:00.000"),
        storedEntry("B", "couldNotUndo", "persistent", "2026-01-01T09:00:00.000", R"(,"failure":"busy")") }));
    scripted.reasons[QStringLiteral("A")] = QStringLiteral("cancelled");
    scripted.reasons[QStringLiteral("B")] = QStringLiteral("cancelled");
    EXPECT_EQ(test::waitFor(controller->undoAll()), (UndoResult { {}, {}, { "A", "B" } }));
    EXPECT_EQ(controller->ledger()[QStringLiteral("A")]->status, ChangeStatus::active);
    EXPECT_EQ(controller->ledger()[QStringLiteral("B")]->status, ChangeStatus::couldNotUndo);
    EXPECT_EQ(controller->ledger()[QStringLiteral("B")]->failure, QStringLiteral("busy"));
    test::drainBackgroundWork();
    EXPECT_TRUE(writes.isEmpty());
    EXPECT_EQ(json::dump(telemetry.events.back().properties),
        QByteArray(R"({"scope":"all","result":"failed","entries":2,"failed":0,"cancelled":2,)"
                   R"("skipped_changed":0,"needs_admin":false})"));
}

TEST_F(ChangesControllerTest, TheUndoAllRequestIsAOneShotFlag)
{
    makeLoaded();
    QSignalSpy changes(controller.get(), &ChangesController::changed);
    controller->requestUndoAll();
    EXPECT_TRUE(controller->undoAllRequested());
    EXPECT_EQ(changes.count(), 1);
    controller->clearUndoAllRequest();
    EXPECT_FALSE(controller->undoAllRequested());
    EXPECT_EQ(changes.count(), 1);
}

} // namespace
} // namespace lagwarden
