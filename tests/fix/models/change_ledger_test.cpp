#include "models/fix/change_ledger.h"

#include <functional>

#include <gtest/gtest.h>

#include "support/scoped_environment.h"

namespace lagwarden {
namespace {

const Instant t0 = Instant::fromMilliseconds(1'767'225'600'000); // 2026-01-01T00:00:00Z
constexpr qint64 hour = 3'600'000'000;
constexpr qint64 day = 24 * hour;

// Local times are those of a zone two hours ahead of UTC with no daylight saving, whatever the machine's.
const QByteArray twoHoursEast = "XST-2";

ChangeEntry entry(const QString &key, ChangeStatus status, ChangeKind kind = ChangeKind::persistent,
    Instant lastAt = t0, std::optional<QString> applied = QStringLiteral("1.1.1.1 1.0.0.1"),
    std::optional<QString> before = QStringLiteral("MISSING"))
{
    ChangeEntry e;
    e.key = key;
    e.kind = kind;
    e.sources = { ChangeSource::optimizer };
    e.before = std::move(before);
    e.applied = std::move(applied);
    e.status = status;
    e.firstAt = IsoTime { t0 };
    e.lastAt = IsoTime { lastAt };
    if (status == ChangeStatus::undone)
        e.undoneAt = IsoTime { lastAt };
    return e;
}

QStringList keys(const std::vector<ChangeEntry> &entries)
{
    QStringList list;
    for (const ChangeEntry &e : entries)
        list.append(e.key);
    return list;
}

Json parse(const char *text)
{
    return Json::parse(text);
}

TEST(ChangeLedger, RecordingAKeyAgainKeepsItsFirstBeforeAndMovesItToTheEnd)
{
    const ChangeLedger first
        = ChangeLedger()
              .record(t0, QStringLiteral("a"), ChangeKind::persistent, false, ChangeSource::optimizer,
                  QStringLiteral("8.8.8.8"), QStringLiteral("1.1.1.1"))
              .record(t0.addSeconds(1), QStringLiteral("b"), ChangeKind::session, false, ChangeSource::shaper);
    const ChangeLedger failed = first.markCouldNotUndo(QStringLiteral("a"), QStringLiteral("busy"));

    // Again, with another before, a new source and no applied value.
    const ChangeLedger again = failed.record(t0.addSeconds(5), QStringLiteral("a"), ChangeKind::session, true,
        ChangeSource::aiDoctor, QStringLiteral("9.9.9.9"));
    ASSERT_EQ(keys(again.entries()), (QStringList { "b", "a" }));
    const ChangeEntry &a = again.entries().back();
    EXPECT_EQ(a.before, QStringLiteral("8.8.8.8"));
    EXPECT_EQ(a.applied, QStringLiteral("1.1.1.1"));
    EXPECT_EQ(a.kind, ChangeKind::persistent);
    EXPECT_FALSE(a.needsAdmin);
    EXPECT_EQ(a.firstAt, IsoTime { t0 });
    EXPECT_EQ(a.lastAt, IsoTime { t0.addSeconds(5) });
    EXPECT_EQ(a.sources, (QList { ChangeSource::optimizer, ChangeSource::aiDoctor }));
    EXPECT_EQ(a.status, ChangeStatus::active);
    EXPECT_FALSE(a.failure);
    EXPECT_FALSE(a.kept);

    // A source already listed is not repeated; a given applied value replaces the old one.
    const ChangeLedger third = again.record(t0.addSeconds(9), QStringLiteral("a"), ChangeKind::persistent, false,
        ChangeSource::optimizer, std::nullopt, QStringLiteral("1.0.0.1"));
    EXPECT_EQ(third[QStringLiteral("a")]->sources, (QList { ChangeSource::optimizer, ChangeSource::aiDoctor }));
    EXPECT_EQ(third[QStringLiteral("a")]->applied, QStringLiteral("1.0.0.1"));
    // The input ledgers are unchanged.
    EXPECT_EQ(keys(first.entries()), (QStringList { "a", "b" }));
    EXPECT_EQ(failed[QStringLiteral("a")]->status, ChangeStatus::couldNotUndo);
}

TEST(ChangeLedger, RecordingAnUndoneKeyStartsAFreshEntry)
{
    const ChangeLedger undone
        = ChangeLedger({ entry(QStringLiteral("a"), ChangeStatus::undone), entry("b", ChangeStatus::active) });
    const ChangeLedger fresh = undone.record(t0.addSeconds(60), QStringLiteral("a"), ChangeKind::persistent, false,
        ChangeSource::betterConnection, QStringLiteral("new before"), QStringLiteral("x"));
    ASSERT_EQ(keys(fresh.entries()), (QStringList { "b", "a" }));
    const ChangeEntry &a = fresh.entries().back();
    EXPECT_EQ(a.before, QStringLiteral("new before"));
    EXPECT_EQ(a.firstAt, IsoTime { t0.addSeconds(60) });
    EXPECT_EQ(a.sources, QList { ChangeSource::betterConnection });
    EXPECT_EQ(a.status, ChangeStatus::active);
    EXPECT_FALSE(a.undoneAt);
}

TEST(ChangeLedger, SessionSyncRecordsStartedAndEndsStoppedFeatures)
{
    const ChangeLedger ledger({ entry(QStringLiteral("shaper"), ChangeStatus::active, ChangeKind::session) });
    const LiveSessions stopped { { QStringLiteral("shaper"), LiveSession { false } },
        { QStringLiteral("uploadHogs"), LiveSession { false } } };
    const ChangeLedger ended = ledger.syncSessions(stopped, t0.addSeconds(3));
    EXPECT_EQ(ended[QStringLiteral("shaper")]->status, ChangeStatus::undone);
    EXPECT_EQ(ended[QStringLiteral("shaper")]->undoneAt, IsoTime { t0.addSeconds(3) });
    EXPECT_EQ(ended[QStringLiteral("uploadHogs")], nullptr);
    // Nothing to do gives the very same ledger.
    EXPECT_TRUE(ended.syncSessions(stopped, t0.addSeconds(4)).sameAs(ended));

    const LiveSessions running { { QStringLiteral("uploadHogs"),
        LiveSession { true, ChangeSource::shaper, true, ChangeKind::session } } };
    const ChangeLedger started = ended.syncSessions(running, t0.addSeconds(5));
    const ChangeEntry *hogs = started[QStringLiteral("uploadHogs")];
    ASSERT_NE(hogs, nullptr);
    EXPECT_EQ(hogs->kind, ChangeKind::session);
    EXPECT_TRUE(hogs->needsAdmin);
    EXPECT_EQ(hogs->sources, QList { ChangeSource::shaper });
    EXPECT_FALSE(hogs->before);
    // An active session with a live entry is left alone, sources and all.
    const LiveSessions byBoost { { QStringLiteral("uploadHogs"), LiveSession { true, ChangeSource::boost } } };
    EXPECT_TRUE(started.syncSessions(byBoost, t0.addSeconds(6)).sameAs(started));
}

TEST(ChangeLedger, ReconcileComparesReadingsTrimmedAndWithoutCase)
{
    struct Case {
        const char *name;
        ChangeEntry given;
        std::optional<QString> reading; // none: no reading for the key
        ChangeStatus status; // afterwards
        std::optional<QString> current;
        bool rewritten;
    };
    ChangeEntry changed = entry(QStringLiteral("k"), ChangeStatus::changedSince);
    changed.current = QStringLiteral("9.9.9.9");
    ChangeEntry failedEntry = entry(QStringLiteral("k"), ChangeStatus::couldNotUndo);
    failedEntry.failure = QStringLiteral("busy");
    const Case cases[] = {
        { "equal but for a line feed and case", entry("k", ChangeStatus::active), "1.1.1.1 1.0.0.1\n",
            ChangeStatus::active, std::nullopt, false },
        { "equal in other letters", entry("k", ChangeStatus::active, ChangeKind::persistent, t0, "Wi-Fi"), " WI-FI ",
            ChangeStatus::active, std::nullopt, false },
        { "changedSince back to applied", changed, "1.1.1.1 1.0.0.1", ChangeStatus::active, std::nullopt, true },
        { "couldNotUndo at applied stays", failedEntry, "1.1.1.1 1.0.0.1", ChangeStatus::couldNotUndo, std::nullopt,
            false },
        { "before put back", entry("k", ChangeStatus::active), "missing", ChangeStatus::undone, std::nullopt, true },
        { "something else", entry("k", ChangeStatus::active), "9.9.9.9 ", ChangeStatus::changedSince, "9.9.9.9 ",
            true },
        { "couldNotUndo changed by something else", failedEntry, "8.8.4.4", ChangeStatus::changedSince, "8.8.4.4",
            true },
        { "no before is never undone", entry("k", ChangeStatus::active, ChangeKind::persistent, t0, "x", std::nullopt),
            "missing", ChangeStatus::changedSince, "missing", true },
        { "the same other reading again", changed, "9.9.9.9", ChangeStatus::changedSince, "9.9.9.9", false },
        { "another other reading", changed, "9.9.9.10", ChangeStatus::changedSince, "9.9.9.10", true },
        { "current compared exactly", changed, "9.9.9.9 ", ChangeStatus::changedSince, "9.9.9.9 ", true },
        { "no reading", entry("k", ChangeStatus::active), std::nullopt, ChangeStatus::active, std::nullopt, false },
        { "session entries", entry("k", ChangeStatus::active, ChangeKind::session), "9", ChangeStatus::active,
            std::nullopt, false },
        { "no applied value", entry("k", ChangeStatus::active, ChangeKind::persistent, t0, std::nullopt), "9",
            ChangeStatus::active, std::nullopt, false },
        { "undone entries", entry("k", ChangeStatus::undone), "9", ChangeStatus::undone, std::nullopt, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ChangeLedger ledger({ c.given, entry(QStringLiteral("other"), ChangeStatus::active) });
        QHash<QString, QString> readings;
        if (c.reading)
            readings.insert(QStringLiteral("k"), *c.reading);
        const ChangeLedger after = ledger.reconcile(readings, t0.addSeconds(30));
        const ChangeEntry *k = after[QStringLiteral("k")];
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->status, c.status);
        EXPECT_EQ(k->current, c.current);
        EXPECT_EQ(!after.sameAs(ledger), c.rewritten);
        // A rewritten entry moves to the end of the ledger.
        EXPECT_EQ(after.entries().back().key, c.rewritten ? QStringLiteral("k") : QStringLiteral("other"));
        if (c.rewritten) {
            EXPECT_FALSE(k->failure);
        }
        if (c.status == ChangeStatus::undone && c.given.status != ChangeStatus::undone) {
            EXPECT_EQ(k->undoneAt, IsoTime { t0.addSeconds(30) });
        }
    }
}

TEST(ChangeLedger, UndoAllPutsSessionsFirstThenNewestPersistentAndSkipsChangedSince)
{
    const ChangeLedger ledger({
        entry(QStringLiteral("A"), ChangeStatus::active, ChangeKind::persistent, t0.addSeconds(10 * 3600)),
        entry(QStringLiteral("S"), ChangeStatus::active, ChangeKind::session),
        entry(QStringLiteral("B"), ChangeStatus::couldNotUndo, ChangeKind::persistent, t0.addSeconds(11 * 3600)),
        entry(QStringLiteral("C"), ChangeStatus::changedSince),
        entry(QStringLiteral("D"), ChangeStatus::undone),
    });
    const UndoAllPlan plan = ledger.undoAllPlan();
    EXPECT_EQ(keys(plan.entries), (QStringList { "S", "B", "A" }));
    EXPECT_EQ(keys(plan.skipped), QStringList { "C" });
    EXPECT_FALSE(plan.isEmpty());
    EXPECT_FALSE(plan.needsAdmin());

    ChangeEntry admin = entry(QStringLiteral("E"), ChangeStatus::active);
    admin.needsAdmin = true;
    EXPECT_TRUE(ChangeLedger({ admin }).undoAllPlan().needsAdmin());

    const UndoAllPlan onlyChanged
        = ChangeLedger({ entry("C", ChangeStatus::changedSince), entry("D", ChangeStatus::undone) }).undoAllPlan();
    EXPECT_TRUE(onlyChanged.isEmpty());
    EXPECT_EQ(keys(onlyChanged.skipped), QStringList { "C" });
}

TEST(ChangeLedger, PruneDropsEntriesUndoneSevenDaysAgoOrMore)
{
    const Instant now = t0.addMicroseconds(30 * day);
    ChangeEntry exactly = entry(QStringLiteral("7d"), ChangeStatus::undone);
    exactly.undoneAt = IsoTime { now.addMicroseconds(-7 * day) };
    ChangeEntry almost = entry(QStringLiteral("6d23h"), ChangeStatus::undone);
    almost.undoneAt = IsoTime { now.addMicroseconds(-7 * day + hour) };
    ChangeEntry never = entry(QStringLiteral("no undoneAt"), ChangeStatus::undone);
    never.undoneAt.reset();
    ChangeEntry old = entry(QStringLiteral("old but active"), ChangeStatus::active, ChangeKind::persistent,
        now.addMicroseconds(-300 * day));
    const ChangeLedger ledger({ old, exactly, almost, never });
    EXPECT_EQ(keys(ledger.prune(now).entries()), (QStringList { "old but active", "6d23h", "no undoneAt" }));
    EXPECT_TRUE(ledger.prune(now.addMicroseconds(-1))
                    .prune(now.addMicroseconds(-1))
                    .sameAs(ledger.prune(now.addMicroseconds(-1))));
}

TEST(ChangeLedger, CountsAndChipState)
{
    struct Case {
        const char *name;
        std::vector<ChangeStatus> statuses;
        bool extra;
        ChangesChipState chip;
        int active;
        int attention;
        std::optional<int> first; // index of the first entry needing attention
    };
    using S = ChangeStatus;
    const Case cases[] = {
        { "empty", {}, false, ChangesChipState::hidden, 0, 0, std::nullopt },
        { "only undone", { S::undone, S::undone }, false, ChangesChipState::hidden, 0, 0, std::nullopt },
        { "one could not undo", { S::couldNotUndo }, false, ChangesChipState::attention, 1, 1, 0 },
        { "changed since, nothing active", { S::undone, S::changedSince }, false, ChangesChipState::attention, 0, 1,
            1 },
        { "active", { S::active, S::undone, S::active }, false, ChangesChipState::active, 2, 0, std::nullopt },
        { "the extra flag", { S::active }, true, ChangesChipState::attention, 1, 0, std::nullopt },
        { "the extra flag alone", {}, true, ChangesChipState::attention, 0, 0, std::nullopt },
        { "first in ledger order", { S::active, S::changedSince, S::couldNotUndo }, false, ChangesChipState::attention,
            2, 2, 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ChangeEntry> entries;
        for (std::size_t i = 0; i < c.statuses.size(); ++i)
            entries.push_back(entry(QString::number(i), c.statuses[i]));
        const ChangeLedger ledger(entries);
        EXPECT_EQ(ledger.chipState(c.extra), c.chip);
        EXPECT_EQ(ledger.activeCount(), c.active);
        EXPECT_EQ(ledger.attentionCount(), c.attention);
        const ChangeEntry *first = ledger.firstNeedingAttention();
        EXPECT_EQ(first ? std::optional<int>(first->key.toInt()) : std::nullopt, c.first);
    }
}

TEST(ChangeLedger, KeepAndForget)
{
    ChangeEntry failedEntry = entry(QStringLiteral("f"), ChangeStatus::couldNotUndo);
    failedEntry.failure = QStringLiteral("changed_since");
    const ChangeLedger ledger({ failedEntry, entry("a", ChangeStatus::active) });

    const ChangeLedger kept = ledger.keep(QStringLiteral("f"));
    const ChangeEntry &f = kept.entries().back();
    EXPECT_EQ(f.key, QStringLiteral("f"));
    EXPECT_EQ(f.status, ChangeStatus::active);
    EXPECT_TRUE(f.kept);
    EXPECT_FALSE(f.failure);
    for (const char *unchanged : { "a", "missing" }) {
        SCOPED_TRACE(unchanged);
        EXPECT_TRUE(ledger.keep(QString::fromLatin1(unchanged)).sameAs(ledger));
    }

    // A key repeated in a stored file (an undone and an active entry) goes with every entry of it.
    const ChangeLedger twice(
        { entry("x", ChangeStatus::undone), entry("a", ChangeStatus::active), entry("x", ChangeStatus::active) });
    EXPECT_EQ(keys(twice.forget(QStringLiteral("x")).entries()), QStringList { "a" });
    EXPECT_TRUE(twice.forget(QStringLiteral("missing")).sameAs(twice));
    // Recording the live one leaves one entry of the key.
    EXPECT_EQ(
        keys(twice.record(t0, QStringLiteral("x"), ChangeKind::persistent, false, ChangeSource::optimizer).entries()),
        (QStringList { "a", "x" }));
}

TEST(ChangeLedger, RecordLatencySetsThePairOnAnyStatus)
{
    const ChangeLedger ledger({ entry(QStringLiteral("u"), ChangeStatus::undone) });
    const ChangeLedger measured = ledger.recordLatency(QStringLiteral("u"), { 12.5, std::nullopt });
    EXPECT_EQ(measured[QStringLiteral("u")]->latency, (ChangeLatency { 12.5, std::nullopt }));
    EXPECT_TRUE(ledger.recordLatency(QStringLiteral("missing"), { 1.0, 2.0 }).sameAs(ledger));
}

TEST(ChangeLedgerJson, WritesTheFileFormInItsKeyOrder)
{
    test::ScopedTimeZone zone(twoHoursEast);
    ChangeEntry full = entry(QStringLiteral("mac-fix:dns:Automatic:Wi-Fi"), ChangeStatus::undone);
    full.firstAt = IsoTime { t0.addMicroseconds(1234) };
    full.current = QStringLiteral("9.9.9.9");
    full.latency = ChangeLatency { 42.0, std::nullopt };
    full.restore = { Json { { "value", "MISSING" } } };
    full.needsAdmin = true;
    full.failure = QStringLiteral("busy");
    full.kept = true;
    full.sources = { ChangeSource::optimizer, ChangeSource::aiDoctor };
    EXPECT_EQ(json::dump(ChangeLedger({ full }).toJson()),
        QByteArray(R"({"version":1,"entries":[{"key":"mac-fix:dns:Automatic:Wi-Fi","kind":"persistent",)"
                   R"("sources":["optimizer","aiDoctor"],"firstAt":"2026-01-01T02:00:00.001234",)"
                   R"("lastAt":"2026-01-01T02:00:00.000","before":"MISSING","applied":"1.1.1.1 1.0.0.1",)"
                   R"("current":"9.9.9.9","latency":{"before":42.0,"after":null},"restore":[{"value":"MISSING"}],)"
                   R"("needsAdmin":true,"status":"undone","failure":"busy","kept":true,)"
                   R"("undoneAt":"2026-01-01T02:00:00.000"}]})"));

    // Absent optional fields leave their keys out; an empty restore list too.
    ChangeEntry bare
        = entry(QStringLiteral("shaper"), ChangeStatus::active, ChangeKind::session, t0, std::nullopt, std::nullopt);
    bare.sources.clear();
    EXPECT_EQ(json::dump(bare.toJson()),
        QByteArray(R"({"key":"shaper","kind":"session","sources":[],"firstAt":"2026-01-01T02:00:00.000",)"
                   R"("lastAt":"2026-01-01T02:00:00.000","needsAdmin":false,"status":"active","kept":false})"));
}

TEST(ChangeLedgerJson, TimesKeepTheFormTheyWereReadIn)
{
    test::ScopedTimeZone zone(twoHoursEast);
    struct Case {
        const char *stored;
        const char *written;
    };
    const Case cases[] = {
        { "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z" },
        { "2026-01-01T00:00:00.000250Z", "2026-01-01T00:00:00.000250Z" },
        { "2026-01-01T04:30:00+02:00", "2026-01-01T02:30:00.000Z" },
        { "2026-01-01T04:30:00.5-0100", "2026-01-01T05:30:00.500Z" },
        { "2026-01-01T04:30:00.125", "2026-01-01T04:30:00.125" },
        { "2026-01-01", "2026-01-01T00:00:00.000" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        Json stored = parse(R"({"key":"k","kind":"persistent","status":"undone"})");
        stored["firstAt"] = c.stored;
        stored["lastAt"] = c.stored;
        stored["undoneAt"] = c.stored;
        const auto read = ChangeEntry::fromJson(stored);
        ASSERT_TRUE(read);
        const Json written = read->toJson();
        EXPECT_EQ(written.at("firstAt"), c.written);
        EXPECT_EQ(written.at("lastAt"), c.written);
        EXPECT_EQ(written.at("undoneAt"), c.written);
    }
    // A time recorded now is local, without a zone.
    const ChangeLedger recorded
        = ChangeLedger().record(t0, "k", ChangeKind::persistent, false, ChangeSource::optimizer);
    EXPECT_EQ(recorded.entries().front().toJson().at("firstAt"), "2026-01-01T02:00:00.000");
}

TEST(ChangeLedgerJson, AnEntryIsReadOnlyWithItsKeyKindStatusAndTimes)
{
    const char *dropped[] = {
        R"({"kind":"persistent","status":"active","firstAt":"2026-01-01T00:00:00","lastAt":"2026-01-01T00:00:00"})",
        R"({"key":"","kind":"persistent","status":"active","firstAt":"2026-01-01","lastAt":"2026-01-01"})",
        R"({"key":7,"kind":"persistent","status":"active","firstAt":"2026-01-01","lastAt":"2026-01-01"})",
        R"({"key":"k","kind":"Session","status":"active","firstAt":"2026-01-01","lastAt":"2026-01-01"})",
        R"({"key":"k","kind":"persistent","status":"Active","firstAt":"2026-01-01","lastAt":"2026-01-01"})",
        R"({"key":"k","kind":"persistent","status":"reverted","firstAt":"2026-01-01","lastAt":"2026-01-01"})",
        R"({"key":"k","kind":"persistent","status":"active","firstAt":"yesterday","lastAt":"2026-01-01"})",
        R"({"key":"k","kind":"persistent","status":"active","firstAt":"2026-01-01"})",
        R"(["k","persistent"])",
        R"("k")",
    };
    for (const char *text : dropped) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ChangeEntry::fromJson(parse(text)));
    }
}

TEST(ChangeLedgerJson, EachOtherFieldFallsBackOnItsOwn)
{
    struct Case {
        const char *fields; // added to a valid entry
        bool lossy;
        std::function<void(const ChangeEntry &)> check;
    };
    const Case cases[] = {
        { R"("sources":["optimizer","turbo","aiDoctor","optimizer"])", true,
            [](const ChangeEntry &e) {
                EXPECT_EQ(e.sources, (QList { ChangeSource::optimizer, ChangeSource::aiDoctor }));
            } },
        { R"("sources":"optimizer")", true, [](const ChangeEntry &e) { EXPECT_TRUE(e.sources.isEmpty()); } },
        { R"("latency":{"before":-1,"after":12.5})", true,
            [](const ChangeEntry &e) {
                EXPECT_EQ(e.latency, (ChangeLatency { std::nullopt, 12.5 }));
            } },
        { R"("latency":{"before":"12"})", true,
            [](const ChangeEntry &e) {
                EXPECT_EQ(e.latency, (ChangeLatency { std::nullopt, std::nullopt }));
            } },
        { R"("latency":{"before":3,"after":null})", false,
            [](const ChangeEntry &e) {
                EXPECT_EQ(e.latency, (ChangeLatency { 3.0, std::nullopt }));
            } },
        { R"("latency":[1,2])", true, [](const ChangeEntry &e) { EXPECT_FALSE(e.latency); } },
        { R"("restore":[{"value":"MISSING"},3,{"n":1}])", true,
            [](const ChangeEntry &e) {
                EXPECT_EQ(e.restore, (std::vector<Json> { Json { { "value", "MISSING" } }, Json { { "n", 1 } } }));
            } },
        { R"("needsAdmin":"true","kept":1)", false,
            [](const ChangeEntry &e) {
                EXPECT_FALSE(e.needsAdmin);
                EXPECT_FALSE(e.kept);
            } },
        { R"("needsAdmin":true,"kept":true)", false,
            [](const ChangeEntry &e) {
                EXPECT_TRUE(e.needsAdmin);
                EXPECT_TRUE(e.kept);
            } },
        { R"("undoneAt":"soon")", true, [](const ChangeEntry &e) { EXPECT_FALSE(e.undoneAt); } },
        // A text field of another type reads as absent; the entry and the others stay.
        { R"("before":2,"applied":"1.1.1.1","current":["x"],"failure":{"a":1})", true,
            [](const ChangeEntry &e) {
                EXPECT_FALSE(e.before);
                EXPECT_EQ(e.applied, QStringLiteral("1.1.1.1"));
                EXPECT_FALSE(e.current);
                EXPECT_FALSE(e.failure);
            } },
        { R"("before":null,"applied":"x")", false, [](const ChangeEntry &e) { EXPECT_FALSE(e.before); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fields);
        const std::string text = std::string(R"({"key":"k","kind":"persistent","status":"active",)")
            + R"("firstAt":"2026-01-01T00:00:00","lastAt":"2026-01-01T00:00:00",)" + c.fields + "}";
        bool lossy = false;
        const auto read = ChangeEntry::fromJson(Json::parse(text), &lossy);
        ASSERT_TRUE(read);
        EXPECT_EQ(lossy, c.lossy);
        c.check(*read);
    }
}

TEST(ChangeLedgerJson, ALedgerKeepsTheEntriesThatRead)
{
    struct Case {
        const char *document;
        QStringList keys;
        bool lossy;
    };
    const Case cases[] = {
        { R"({"version":1,"entries":[]})", {}, false },
        { R"({})", {}, false },
        { R"({"version":7,"entries":[{"key":"a","kind":"session","status":"active","firstAt":"2026-01-01",)"
          R"("lastAt":"2026-01-01"},{"key":"b"},{"key":"c","kind":"persistent","status":"undone",)"
          R"("firstAt":"2026-01-01","lastAt":"2026-01-01"}]})",
            { "a", "c" }, true },
        { R"({"version":1,"entries":{"a":{}}})", {}, true },
        { R"({"version":1,"entries":[{"key":"a","kind":"session","status":"active","firstAt":"2026-01-01",)"
          R"("lastAt":"2026-01-01","before":5}]})",
            { "a" }, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.document);
        bool lossy = false;
        const ChangeLedger ledger = ChangeLedger::fromJson(parse(c.document), &lossy);
        EXPECT_EQ(keys(ledger.entries()), c.keys);
        EXPECT_EQ(lossy, c.lossy);
    }

    // What was written reads back the same.
    ChangeEntry e = entry(QStringLiteral("mac:macos-dns-servers"), ChangeStatus::couldNotUndo);
    e.failure = QStringLiteral("cancelled");
    e.latency = ChangeLatency { 10.25, 8.0 };
    e.restore = { Json { { "value", "1.1.1.1" } } };
    const ChangeLedger ledger({ e, entry("mac-fix:connection:Home:", ChangeStatus::undone) });
    bool lossy = false;
    EXPECT_EQ(ChangeLedger::fromJson(ledger.toJson(), &lossy).entries(), ledger.entries());
    EXPECT_FALSE(lossy);
}

} // namespace
} // namespace lagwarden
