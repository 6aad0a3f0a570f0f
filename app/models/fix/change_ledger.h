#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QHash>
#include <QList>
#include <QString>

#include "core/enum_names.h"
#include "core/instant.h"
#include "core/json.h"
#include "models/fix/changes_chip_state.h"

namespace lagwarden {

// Stored by name.
enum class ChangeKind {
    session, // exists while a feature runs; ends when the feature stops
    persistent, // a value written into the system's settings; stays until restored
};

// Who made a change, in the order of the enumeration (stored by name). Sources whose writers do not run
// here are still read, kept and written back.
enum class ChangeSource {
    boost,
    autoBoost,
    optimizer,
    aiDoctor,
    shaper,
    appPriorities,
    betterConnection,
    gameSession,
    earlierVersion,
};

enum class ChangeStatus { active, changedSince, couldNotUndo, undone };

constexpr auto enumNames(ChangeKind)
{
    return std::to_array<EnumName<ChangeKind>>({
        { ChangeKind::session, "session" },
        { ChangeKind::persistent, "persistent" },
    });
}
constexpr auto enumNames(ChangeSource)
{
    return std::to_array<EnumName<ChangeSource>>({
        { ChangeSource::boost, "boost" },
        { ChangeSource::autoBoost, "autoBoost" },
        { ChangeSource::optimizer, "optimizer" },
        { ChangeSource::aiDoctor, "aiDoctor" },
        { ChangeSource::shaper, "shaper" },
        { ChangeSource::appPriorities, "appPriorities" },
        { ChangeSource::betterConnection, "betterConnection" },
        { ChangeSource::gameSession, "gameSession" },
        { ChangeSource::earlierVersion, "earlierVersion" },
    });
}
constexpr auto enumNames(ChangeStatus)
{
    return std::to_array<EnumName<ChangeStatus>>({
        { ChangeStatus::active, "active" },
        { ChangeStatus::changedSince, "changedSince" },
        { ChangeStatus::couldNotUndo, "couldNotUndo" },
        { ChangeStatus::undone, "undone" },
    });
}

// The latency measured before and after a change, in milliseconds; each finite and not below 0.
struct ChangeLatency {
    std::optional<double> before;
    std::optional<double> after;
    friend bool operator==(const ChangeLatency &, const ChangeLatency &) = default;
};

// One change the app made to the machine, or a running feature that counts as one. Immutable: the
// ledger replaces an entry by a changed copy.
struct ChangeEntry {
    QString key; // unique in a ledger; never empty
    ChangeKind kind = ChangeKind::persistent;
    QList<ChangeSource> sources; // in order of first appearance, no repeats
    std::optional<QString> before; // the system's value before the first change; never replaced
    std::optional<QString> applied;
    std::optional<QString> current; // the reading that differs from applied, only while changedSince
    std::optional<ChangeLatency> latency;
    std::vector<Json> restore; // objects the undo needs beyond before
    bool needsAdmin = false;
    ChangeStatus status = ChangeStatus::active;
    std::optional<QString> failure; // why the last undo failed, only while couldNotUndo
    bool kept = false; // the user chose to keep a change that could not be undone
    // Written as local time without a zone, except a time that was read with a zone: that one is written
    // back in UTC, with "Z".
    IsoTime firstAt;
    IsoTime lastAt;
    std::optional<IsoTime> undoneAt;

    // The named changes of a copy; key, kind, before, restore, needsAdmin and firstAt never change.
    struct Changes {
        std::optional<std::optional<QString>> applied;
        std::optional<std::optional<QString>> current;
        std::optional<std::optional<QString>> failure;
        std::optional<bool> kept;
        std::optional<IsoTime> lastAt;
        std::optional<std::optional<ChangeLatency>> latency;
        std::optional<QList<ChangeSource>> sources;
        std::optional<ChangeStatus> status;
        std::optional<std::optional<IsoTime>> undoneAt;
        // Empty current and failure; each wins over a value given for the same field.
        bool clearCurrent = false;
        bool clearFailure = false;
    };
    ChangeEntry copyWith(const Changes &changes) const;

    // The object of "changes.json", keys in the file's order.
    Json toJson() const;

    // None unless an object with a non-empty key, an exact kind and status name and readable firstAt
    // and lastAt. Anything else that does not read (an unknown source, a restore element that is not
    // an object, a text field of another type, a bad latency value) is left out, and `*lossy` set.
    static std::optional<ChangeEntry> fromJson(const Json &json, bool *lossy = nullptr);

    friend bool operator==(const ChangeEntry &, const ChangeEntry &) = default;
};

// The state of one running feature as the ledger sees it, reported at every notification.
struct LiveSession {
    bool active = false;
    ChangeSource source = ChangeSource::shaper;
    bool needsAdmin = false;
    ChangeKind kind = ChangeKind::session;
};
// Handed over in order; each key once.
using LiveSessions = std::vector<std::pair<QString, LiveSession>>;

struct UndoAllPlan {
    std::vector<ChangeEntry> entries; // in the order they are undone
    std::vector<ChangeEntry> skipped; // changedSince entries, left alone, in ledger order

    bool needsAdmin() const;
    // Skipped entries do not count.
    bool isEmpty() const { return entries.empty(); }
};

// The record of every change the app made to the machine: an immutable list ordered by last
// modification, oldest first (every operation that changes an entry moves it to the end). Every
// operation returns a new ledger, or this very ledger (sameAs) when nothing changes; none touches the
// system or the disk, and `now` always comes from the caller.
class ChangeLedger {
public:
    ChangeLedger();
    explicit ChangeLedger(std::vector<ChangeEntry> entries);

    const std::vector<ChangeEntry> &entries() const { return *_entries; }
    bool isEmpty() const { return _entries->empty(); }
    // The same value, not merely equal entries.
    bool sameAs(const ChangeLedger &other) const { return _entries == other._entries; }

    // The entry of the key, any status.
    const ChangeEntry *operator[](const QString &key) const;
    // The entries that are not undone, in ledger order.
    std::vector<ChangeEntry> live() const;
    // The entry of the key unless it is undone.
    const ChangeEntry *_live(const QString &key) const;

    ChangeLedger record(Instant now, const QString &key, ChangeKind kind, bool needsAdmin, ChangeSource source,
        std::optional<QString> before = std::nullopt, std::optional<QString> applied = std::nullopt,
        std::vector<Json> restore = {}) const;
    ChangeLedger syncSessions(const LiveSessions &sessions, Instant now) const;
    ChangeLedger markUndone(const QString &key, Instant now) const;
    // Readings of the system's current values by key; compared trimmed and without regard to case.
    ChangeLedger reconcile(const QHash<QString, QString> &readings, Instant now) const;
    ChangeLedger recordLatency(const QString &key, ChangeLatency latency) const;
    ChangeLedger keep(const QString &key) const;
    ChangeLedger forget(const QString &key) const;
    // Without the entries undone 7 days or more before now.
    ChangeLedger prune(Instant now) const;
    // The entry of the key becomes couldNotUndo with `failure` (not kept); unchanged unless it is live.
    ChangeLedger markCouldNotUndo(const QString &key, const QString &failure) const;

    UndoAllPlan undoAllPlan() const;
    // Entries active or couldNotUndo.
    int activeCount() const;
    // Entries couldNotUndo or changedSince.
    int attentionCount() const;
    const ChangeEntry *firstNeedingAttention() const;
    ChangesChipState chipState(bool extraAttention) const;

    // {"version": 1, "entries": [...]}
    Json toJson() const;
    // Entries that do not read are dropped and the rest keep their order; a document without an
    // "entries" list is the empty ledger. `*lossy` is set when anything of the document was left out.
    static ChangeLedger fromJson(const Json &json, bool *lossy = nullptr);

private:
    // All entries of another key in order, then `entry`.
    ChangeLedger _replace(ChangeEntry entry) const;

    std::shared_ptr<const std::vector<ChangeEntry>> _entries;
};

} // namespace lagwarden
