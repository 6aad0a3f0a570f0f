#pragma once

#include <chrono>
#include <optional>

#include <QList>
#include <QString>

#include "core/enum_names.h"
#include "core/instant.h"
#include "core/json.h"

namespace lagwarden {

// When the background monitor runs a check. The program uses the defaults; tests shorten them.
struct MonitorSchedule {
    std::chrono::milliseconds interval = std::chrono::hours(6);
    std::chrono::milliseconds minimumGap = std::chrono::minutes(15);
    std::chrono::milliseconds tickInterval = std::chrono::minutes(1);
    // How long a metered connection holds checks back before the question is asked again.
    std::chrono::milliseconds meteredRecheck = std::chrono::minutes(30);

    // Due without a last run, when the last run lies in the future (the clock went back), or when both
    // the minimum gap and the interval have passed since it.
    bool isDue(Instant now, std::optional<Instant> lastRunAt) const;
};

enum class MonitorCheckOutcome { running, succeeded, failed, interrupted, skippedMetered };

constexpr auto enumNames(MonitorCheckOutcome)
{
    return std::to_array<EnumName<MonitorCheckOutcome>>({
        { MonitorCheckOutcome::running, "running" },
        { MonitorCheckOutcome::succeeded, "succeeded" },
        { MonitorCheckOutcome::failed, "failed" },
        { MonitorCheckOutcome::interrupted, "interrupted" },
        { MonitorCheckOutcome::skippedMetered, "skippedMetered" },
    });
}

// One check attempt of the background monitor.
struct MonitorCheckRecord {
    Instant startedAt;
    std::optional<Instant> endedAt;
    MonitorCheckOutcome outcome = MonitorCheckOutcome::running;
    std::optional<qint64> bytes; // bytes moved by the attempt
    bool byteLimited = false; // its test hit the byte cap
    std::optional<QString> error; // at most 300 characters

    MonitorCheckRecord finish(MonitorCheckOutcome outcome, Instant endedAt, std::optional<qint64> bytes,
        bool byteLimited = false, std::optional<QString> error = std::nullopt) const;

    friend bool operator==(const MonitorCheckRecord &, const MonitorCheckRecord &) = default;
};

// The monitor's stored schedule and attempt log ("monitor_state.json"); times are written as local time.
struct MonitorState {
    std::optional<Instant> lastRunAt;
    QList<MonitorCheckRecord> attempts; // oldest first, at most 500
    // When the schedule began: the first start of the monitor, from which its first check waits one
    // interval, as a last run would. None in a file written before there was one.
    std::optional<Instant> scheduledFrom {};

    Json toJson() const;
    // A file that is not a state gives none (the caller treats it as empty); unreadable records are
    // skipped, and a record with a value of the wrong type makes the whole state unreadable.
    static std::optional<MonitorState> fromJson(const Json &json);

    friend bool operator==(const MonitorState &, const MonitorState &) = default;
};

// The attempt log of one calendar month (local time); metered skips are left out.
struct MonitorUsage {
    int checks = 0;
    int unfinished = 0; // failed or interrupted
    qint64 bytes = 0;

    static MonitorUsage forMonth(const QList<MonitorCheckRecord> &records, Instant now);
    // The checks that ran to an end, succeeded or failed, and started after `since`.
    static int checksRunSince(const QList<MonitorCheckRecord> &records, Instant since);

    friend bool operator==(const MonitorUsage &, const MonitorUsage &) = default;
};

} // namespace lagwarden
