#include "models/watch/monitor_state.h"

#include <algorithm>

#include <array>

#include <QDate>
#include <QDateTime>

#include "core/json_number.h"

namespace lagwarden {

namespace {

qint64 microseconds(std::chrono::milliseconds duration)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

struct WrongType { };

std::optional<Instant> timeAt(const Json &object, const char *key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return parseIsoInstant(json::toQString(found->get<std::string>()));
}

// A record, none for one that is skipped; throws WrongType when the file must read as empty.
std::optional<MonitorCheckRecord> readRecord(const Json &entry)
{
    if (!entry.is_object())
        return std::nullopt;
    auto started = entry.find("startedAt");
    if (started != entry.end() && !started->is_string())
        throw WrongType {};
    auto bytes = entry.find("bytes");
    if (bytes != entry.end() && !bytes->is_number())
        throw WrongType {};
    auto error = entry.find("error");
    if (error != entry.end() && !error->is_string())
        throw WrongType {};
    std::optional<Instant> startedAt = timeAt(entry, "startedAt");
    if (!startedAt)
        return std::nullopt;
    MonitorCheckRecord record;
    record.startedAt = *startedAt;
    record.endedAt = timeAt(entry, "endedAt");
    auto outcome = entry.find("outcome");
    record.outcome = outcome != entry.end() && outcome->is_string()
        ? parse<MonitorCheckOutcome>(outcome->get<std::string>()).value_or(MonitorCheckOutcome::interrupted)
        : MonitorCheckOutcome::interrupted;
    // A count outside the whole-number range is unreadable: the record says nothing about its bytes.
    if (bytes != entry.end())
        record.bytes = json::wholeNumber(*bytes);
    auto limited = entry.find("byteLimited");
    record.byteLimited = limited != entry.end() && limited->is_boolean() && limited->get<bool>();
    if (error != entry.end())
        record.error = json::toQString(error->get<std::string>());
    return record;
}

} // namespace

bool MonitorSchedule::isDue(Instant now, std::optional<Instant> lastRunAt) const
{
    if (!lastRunAt || *lastRunAt > now)
        return true;
    const qint64 since = lastRunAt->microsecondsTo(now);
    return since >= microseconds(minimumGap) && since >= microseconds(interval);
}

MonitorCheckRecord MonitorCheckRecord::finish(MonitorCheckOutcome outcome, Instant endedAt, std::optional<qint64> bytes,
    bool byteLimited, std::optional<QString> error) const
{
    return MonitorCheckRecord { startedAt, endedAt, outcome, bytes, byteLimited, std::move(error) };
}

Json MonitorState::toJson() const
{
    Json object = Json::object();
    object["lastRunAt"] = lastRunAt ? json::string(formatIsoLocal(*lastRunAt)) : Json();
    if (scheduledFrom)
        object["scheduledFrom"] = json::string(formatIsoLocal(*scheduledFrom));
    Json list = Json::array();
    for (const MonitorCheckRecord &record : attempts) {
        Json entry = Json::object();
        entry["startedAt"] = json::string(formatIsoLocal(record.startedAt));
        if (record.endedAt)
            entry["endedAt"] = json::string(formatIsoLocal(*record.endedAt));
        entry["outcome"] = json::string(nameOf(record.outcome));
        if (record.bytes)
            entry["bytes"] = *record.bytes;
        if (record.byteLimited)
            entry["byteLimited"] = true;
        if (record.error)
            entry["error"] = json::string(*record.error);
        list.push_back(std::move(entry));
    }
    object["attempts"] = std::move(list);
    return object;
}

std::optional<MonitorState> MonitorState::fromJson(const Json &json)
{
    if (!json.is_object())
        return std::nullopt;
    MonitorState state;
    state.lastRunAt = timeAt(json, "lastRunAt");
    state.scheduledFrom = timeAt(json, "scheduledFrom");
    auto attempts = json.find("attempts");
    if (attempts == json.end() || !attempts->is_array())
        return state;
    try {
        for (const Json &entry : *attempts) {
            if (std::optional<MonitorCheckRecord> record = readRecord(entry))
                state.attempts.append(std::move(*record));
        }
    } catch (const WrongType &) {
        return std::nullopt;
    } catch (const Json::exception &) {
        return std::nullopt;
    }
    return state;
}

MonitorUsage MonitorUsage::forMonth(const QList<MonitorCheckRecord> &records, Instant now)
{
    const QDate today = now.toDateTimeLocal().date();
    const QDate first(today.year(), today.month(), 1);
    const Instant from = Instant::fromDateTime(first.startOfDay());
    const Instant until = Instant::fromDateTime(first.addMonths(1).startOfDay());
    MonitorUsage usage;
    for (const MonitorCheckRecord &record : records) {
        if (record.startedAt < from || record.startedAt >= until
            || record.outcome == MonitorCheckOutcome::skippedMetered)
            continue;
        ++usage.checks;
        if (record.outcome == MonitorCheckOutcome::failed || record.outcome == MonitorCheckOutcome::interrupted)
            ++usage.unfinished;
        usage.bytes += record.bytes.value_or(0);
    }
    return usage;
}

int MonitorUsage::checksRunSince(const QList<MonitorCheckRecord> &records, Instant since)
{
    return int(std::count_if(records.begin(), records.end(), [&](const MonitorCheckRecord &record) {
        return record.startedAt > since
            && (record.outcome == MonitorCheckOutcome::succeeded || record.outcome == MonitorCheckOutcome::failed);
    }));
}

} // namespace lagwarden
