#include "models/fix/change_ledger.h"

#include <algorithm>
#include <cmath>

namespace lagwarden {

namespace {

constexpr qint64 pruneAfterMicroseconds = 604'800'000'000; // 7 days

const std::shared_ptr<const std::vector<ChangeEntry>> &emptyEntries()
{
    static const auto empty = std::make_shared<const std::vector<ChangeEntry>>();
    return empty;
}

// Trimmed and lower-cased: a reading with a line feed or in another case is the same value.
QString normalised(const QString &value)
{
    return value.trimmed().toLower();
}

bool sameReading(const QString &reading, const QString &value)
{
    return normalised(reading) == normalised(value);
}

bool needsAttention(ChangeStatus status)
{
    return status == ChangeStatus::couldNotUndo || status == ChangeStatus::changedSince;
}

bool countsAsActive(ChangeStatus status)
{
    return status == ChangeStatus::active || status == ChangeStatus::couldNotUndo;
}

// Absent (or null) gives none; text gives the text; anything else gives none and notes the loss.
std::optional<QString> readOptionalText(const Json &json, const char *key, bool *lossy)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string()) {
        *lossy = true;
        return std::nullopt;
    }
    return json::toQString(it->get<std::string>());
}

std::optional<double> readLatencyValue(const Json &latency, const char *key, bool *lossy)
{
    const auto it = latency.find(key);
    if (it == latency.end() || it->is_null())
        return std::nullopt;
    if (it->is_number()) {
        const double value = it->get<double>();
        if (std::isfinite(value) && value >= 0)
            return value;
    }
    *lossy = true;
    return std::nullopt;
}

Json latencyValueJson(const std::optional<double> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Any ISO-8601 date-time; one with an offset is kept in the UTC form.
std::optional<IsoTime> readTime(const Json &json, const char *key)
{
    const auto text = json::readString(json, key);
    std::optional<IsoTime> time = text ? parseIsoTime(*text) : std::nullopt;
    if (time && !time->zone.isLocal())
        time->zone = IsoZone::utc();
    return time;
}

QString timeText(const IsoTime &time)
{
    return formatIso(time.instant, time.zone, IsoFraction::millisecondsOrMicroseconds);
}

} // namespace

ChangeEntry ChangeEntry::copyWith(const Changes &changes) const
{
    ChangeEntry copy = *this;
    if (changes.applied)
        copy.applied = *changes.applied;
    if (changes.current)
        copy.current = *changes.current;
    if (changes.failure)
        copy.failure = *changes.failure;
    if (changes.kept)
        copy.kept = *changes.kept;
    if (changes.lastAt)
        copy.lastAt = *changes.lastAt;
    if (changes.latency)
        copy.latency = *changes.latency;
    if (changes.sources)
        copy.sources = *changes.sources;
    if (changes.status)
        copy.status = *changes.status;
    if (changes.undoneAt)
        copy.undoneAt = *changes.undoneAt;
    if (changes.clearCurrent)
        copy.current.reset();
    if (changes.clearFailure)
        copy.failure.reset();
    return copy;
}

Json ChangeEntry::toJson() const
{
    Json json;
    json["key"] = json::string(key);
    json["kind"] = json::string(nameOf(kind));
    Json names = Json::array();
    for (const ChangeSource source : sources)
        names.push_back(json::string(nameOf(source)));
    json["sources"] = std::move(names);
    json["firstAt"] = json::string(timeText(firstAt));
    json["lastAt"] = json::string(timeText(lastAt));
    if (before)
        json["before"] = json::string(*before);
    if (applied)
        json["applied"] = json::string(*applied);
    if (current)
        json["current"] = json::string(*current);
    if (latency)
        json["latency"]
            = Json { { "before", latencyValueJson(latency->before) }, { "after", latencyValueJson(latency->after) } };
    if (!restore.empty()) {
        Json items = Json::array();
        for (const Json &item : restore)
            items.push_back(item);
        json["restore"] = std::move(items);
    }
    json["needsAdmin"] = needsAdmin;
    json["status"] = json::string(nameOf(status));
    if (failure)
        json["failure"] = json::string(*failure);
    json["kept"] = kept;
    if (undoneAt)
        json["undoneAt"] = json::string(timeText(*undoneAt));
    return json;
}

std::optional<ChangeEntry> ChangeEntry::fromJson(const Json &json, bool *lossy)
{
    bool lost = false;
    if (!json.is_object())
        return std::nullopt;
    const auto key = json::readString(json, "key");
    const auto kindName = json::readString(json, "kind");
    const auto statusName = json::readString(json, "status");
    const auto kind = kindName ? parse<ChangeKind>(*kindName) : std::nullopt;
    const auto status = statusName ? parse<ChangeStatus>(*statusName) : std::nullopt;
    const auto firstAt = readTime(json, "firstAt");
    const auto lastAt = readTime(json, "lastAt");
    if (!key || key->isEmpty() || !kind || !status || !firstAt || !lastAt)
        return std::nullopt;

    ChangeEntry entry;
    entry.key = *key;
    entry.kind = *kind;
    entry.status = *status;
    entry.firstAt = *firstAt;
    entry.lastAt = *lastAt;
    if (const Json *names = json::readArray(json, "sources")) {
        for (const Json &name : *names) {
            const auto source
                = name.is_string() ? parse<ChangeSource>(json::toQString(name.get<std::string>())) : std::nullopt;
            if (!source)
                lost = true;
            else if (!entry.sources.contains(*source))
                entry.sources.append(*source);
        }
    } else if (json.contains("sources")) {
        lost = true;
    }
    if (const Json *items = json::readArray(json, "restore")) {
        for (const Json &item : *items) {
            if (item.is_object())
                entry.restore.push_back(item);
            else
                lost = true;
        }
    } else if (json.contains("restore")) {
        lost = true;
    }
    if (const Json *latency = json::readObject(json, "latency")) {
        entry.latency
            = ChangeLatency { readLatencyValue(*latency, "before", &lost), readLatencyValue(*latency, "after", &lost) };
    } else if (json.contains("latency") && !json.at("latency").is_null()) {
        lost = true;
    }
    // A stored value of another type reads as absent: one damaged field does not cost the entry, nor
    // the rest of the ledger.
    entry.before = readOptionalText(json, "before", &lost);
    entry.applied = readOptionalText(json, "applied", &lost);
    entry.current = readOptionalText(json, "current", &lost);
    entry.failure = readOptionalText(json, "failure", &lost);
    entry.needsAdmin = json::readBool(json, "needsAdmin") == true;
    entry.kept = json::readBool(json, "kept") == true;
    entry.undoneAt = readTime(json, "undoneAt");
    if (!entry.undoneAt && json.contains("undoneAt") && !json.at("undoneAt").is_null())
        lost = true;
    if (lossy && lost)
        *lossy = true;
    return entry;
}

bool UndoAllPlan::needsAdmin() const
{
    return std::any_of(entries.begin(), entries.end(), [](const ChangeEntry &entry) { return entry.needsAdmin; });
}

ChangeLedger::ChangeLedger()
    : _entries(emptyEntries())
{
}

ChangeLedger::ChangeLedger(std::vector<ChangeEntry> entries)
    : _entries(std::make_shared<const std::vector<ChangeEntry>>(std::move(entries)))
{
}

const ChangeEntry *ChangeLedger::operator[](const QString &key) const
{
    for (const ChangeEntry &entry : *_entries)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

std::vector<ChangeEntry> ChangeLedger::live() const
{
    std::vector<ChangeEntry> entries;
    for (const ChangeEntry &entry : *_entries)
        if (entry.status != ChangeStatus::undone)
            entries.push_back(entry);
    return entries;
}

const ChangeEntry *ChangeLedger::_live(const QString &key) const
{
    for (const ChangeEntry &entry : *_entries)
        if (entry.key == key && entry.status != ChangeStatus::undone)
            return &entry;
    return nullptr;
}

ChangeLedger ChangeLedger::_replace(ChangeEntry entry) const
{
    std::vector<ChangeEntry> entries;
    entries.reserve(_entries->size() + 1);
    for (const ChangeEntry &other : *_entries)
        if (other.key != entry.key)
            entries.push_back(other);
    entries.push_back(std::move(entry));
    return ChangeLedger(std::move(entries));
}

ChangeLedger ChangeLedger::record(Instant now, const QString &key, ChangeKind kind, bool needsAdmin,
    ChangeSource source, std::optional<QString> before, std::optional<QString> applied, std::vector<Json> restore) const
{
    const IsoTime at = IsoTime { now };
    const ChangeEntry *existing = _live(key);
    if (!existing) {
        // Replaces an undone entry of the key, which is thereby forgotten.
        ChangeEntry entry;
        entry.key = key;
        entry.kind = kind;
        entry.sources = { source };
        entry.before = std::move(before);
        entry.applied = std::move(applied);
        entry.restore = std::move(restore);
        entry.needsAdmin = needsAdmin;
        entry.status = ChangeStatus::active;
        entry.firstAt = at;
        entry.lastAt = at;
        return _replace(std::move(entry));
    }
    // The first `before` of a change is never overwritten by a later one.
    ChangeEntry::Changes changes;
    QList<ChangeSource> sources = existing->sources;
    if (!sources.contains(source))
        sources.append(source);
    changes.sources = sources;
    if (applied)
        changes.applied = applied;
    changes.clearCurrent = true;
    changes.clearFailure = true;
    changes.status = ChangeStatus::active;
    changes.kept = false;
    changes.lastAt = at;
    return _replace(existing->copyWith(changes));
}

ChangeLedger ChangeLedger::syncSessions(const LiveSessions &sessions, Instant now) const
{
    ChangeLedger ledger = *this;
    for (const auto &[key, session] : sessions) {
        const bool live = ledger._live(key) != nullptr;
        if (session.active && !live)
            ledger = ledger.record(now, key, session.kind, session.needsAdmin, session.source);
        else if (!session.active && live)
            ledger = ledger.markUndone(key, now);
    }
    return ledger;
}

ChangeLedger ChangeLedger::markUndone(const QString &key, Instant now) const
{
    const ChangeEntry *entry = _live(key);
    if (!entry)
        entry = (*this)[key];
    if (!entry)
        return *this;
    ChangeEntry::Changes changes;
    changes.status = ChangeStatus::undone;
    changes.undoneAt = std::optional<IsoTime>(IsoTime { now });
    changes.clearFailure = true;
    changes.clearCurrent = true;
    return _replace(entry->copyWith(changes));
}

ChangeLedger ChangeLedger::reconcile(const QHash<QString, QString> &readings, Instant now) const
{
    ChangeLedger ledger = *this;
    for (const ChangeEntry &entry : *_entries) {
        if (entry.status == ChangeStatus::undone || entry.kind == ChangeKind::session || !entry.applied)
            continue;
        const auto reading = readings.constFind(entry.key);
        if (reading == readings.cend())
            continue;
        if (sameReading(*reading, *entry.applied)) {
            // Back to what was applied; a couldNotUndo entry stays as it is.
            if (entry.status == ChangeStatus::changedSince) {
                ChangeEntry::Changes changes;
                changes.status = ChangeStatus::active;
                changes.clearCurrent = true;
                ledger = ledger._replace(entry.copyWith(changes));
            }
        } else if (entry.before && sameReading(*reading, *entry.before)) {
            // The user or the system put the old value back.
            ledger = ledger.markUndone(entry.key, now);
        } else if (entry.status != ChangeStatus::changedSince || entry.current != *reading) {
            ChangeEntry::Changes changes;
            changes.status = ChangeStatus::changedSince;
            changes.current = std::optional<QString>(*reading);
            changes.clearFailure = true;
            ledger = ledger._replace(entry.copyWith(changes));
        }
    }
    return ledger;
}

ChangeLedger ChangeLedger::recordLatency(const QString &key, ChangeLatency latency) const
{
    const ChangeEntry *entry = (*this)[key];
    if (!entry)
        return *this;
    ChangeEntry::Changes changes;
    changes.latency = std::optional<ChangeLatency>(latency);
    return _replace(entry->copyWith(changes));
}

ChangeLedger ChangeLedger::keep(const QString &key) const
{
    const ChangeEntry *entry = _live(key);
    if (!entry || entry->status != ChangeStatus::couldNotUndo)
        return *this;
    ChangeEntry::Changes changes;
    changes.status = ChangeStatus::active;
    changes.clearFailure = true;
    changes.kept = true;
    return _replace(entry->copyWith(changes));
}

ChangeLedger ChangeLedger::forget(const QString &key) const
{
    if (!(*this)[key])
        return *this;
    std::vector<ChangeEntry> entries;
    for (const ChangeEntry &entry : *_entries)
        if (entry.key != key)
            entries.push_back(entry);
    return ChangeLedger(std::move(entries));
}

ChangeLedger ChangeLedger::prune(Instant now) const
{
    const auto old = [now](const ChangeEntry &entry) {
        return entry.status == ChangeStatus::undone && entry.undoneAt
            && entry.undoneAt->instant.microsecondsTo(now) >= pruneAfterMicroseconds;
    };
    if (std::none_of(_entries->begin(), _entries->end(), old))
        return *this;
    std::vector<ChangeEntry> entries;
    for (const ChangeEntry &entry : *_entries)
        if (!old(entry))
            entries.push_back(entry);
    return ChangeLedger(std::move(entries));
}

ChangeLedger ChangeLedger::markCouldNotUndo(const QString &key, const QString &failure) const
{
    const ChangeEntry *entry = _live(key);
    if (!entry)
        return *this;
    ChangeEntry::Changes changes;
    changes.status = ChangeStatus::couldNotUndo;
    changes.failure = std::optional<QString>(failure);
    changes.kept = false;
    return _replace(entry->copyWith(changes));
}

UndoAllPlan ChangeLedger::undoAllPlan() const
{
    UndoAllPlan plan;
    std::vector<ChangeEntry> persistent;
    for (const ChangeEntry &entry : *_entries) {
        if (entry.status == ChangeStatus::changedSince)
            plan.skipped.push_back(entry);
        else if (entry.status == ChangeStatus::undone)
            continue;
        else if (entry.kind == ChangeKind::session)
            plan.entries.push_back(entry);
        else
            persistent.push_back(entry);
    }
    // Newest first; entries of the same time keep their ledger order.
    std::stable_sort(persistent.begin(), persistent.end(),
        [](const ChangeEntry &a, const ChangeEntry &b) { return a.lastAt.instant > b.lastAt.instant; });
    plan.entries.insert(plan.entries.end(), persistent.begin(), persistent.end());
    return plan;
}

int ChangeLedger::activeCount() const
{
    return int(std::count_if(
        _entries->begin(), _entries->end(), [](const ChangeEntry &entry) { return countsAsActive(entry.status); }));
}

int ChangeLedger::attentionCount() const
{
    return int(std::count_if(
        _entries->begin(), _entries->end(), [](const ChangeEntry &entry) { return needsAttention(entry.status); }));
}

const ChangeEntry *ChangeLedger::firstNeedingAttention() const
{
    for (const ChangeEntry &entry : *_entries)
        if (needsAttention(entry.status))
            return &entry;
    return nullptr;
}

ChangesChipState ChangeLedger::chipState(bool extraAttention) const
{
    if (attentionCount() > 0 || extraAttention)
        return ChangesChipState::attention;
    return activeCount() == 0 ? ChangesChipState::hidden : ChangesChipState::active;
}

Json ChangeLedger::toJson() const
{
    Json entries = Json::array();
    for (const ChangeEntry &entry : *_entries)
        entries.push_back(entry.toJson());
    return Json { { "version", 1 }, { "entries", std::move(entries) } };
}

ChangeLedger ChangeLedger::fromJson(const Json &json, bool *lossy)
{
    bool lost = false;
    std::vector<ChangeEntry> entries;
    if (const Json *items = json::readArray(json, "entries")) {
        for (const Json &item : *items) {
            std::optional<ChangeEntry> entry = ChangeEntry::fromJson(item, &lost);
            if (!entry) {
                lost = true;
                continue;
            }
            // A key repeated in the file stays repeated: the operations find the live one, and a change
            // or forget of the key leaves one entry of it at most.
            entries.push_back(std::move(*entry));
        }
    } else if (json.is_object() && json.contains("entries")) {
        lost = true;
    }
    if (lossy && lost)
        *lossy = true;
    return entries.empty() ? ChangeLedger() : ChangeLedger(std::move(entries));
}

} // namespace lagwarden
