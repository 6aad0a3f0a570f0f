#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "core/instant.h"
#include "core/json.h"

namespace lagwarden {

// One entry of a live incident's timeline.
struct LiveIncidentEvent {
    QString at; // ISO-8601 local time without a zone
    QString message;
    friend bool operator==(const LiveIncidentEvent &, const LiveIncidentEvent &) = default;
};

// A short stretch in which the live ping target answered much slower than usual or stopped answering. The
// live incident monitor changes the open one in place; readers share the same object.
struct LiveIncident {
    static constexpr int maxEvents = 40;
    static constexpr int maxActivity = 3;

    QString id;
    Instant startedAt;
    QString target;
    QString networkKey;
    QString connectionKind;
    std::optional<double> baselineMs;
    std::optional<Instant> lastBadAt;
    std::optional<Instant> endedAt;
    std::optional<Instant> notifiedAt;
    QString level = QStringLiteral("isolated"); // "isolated", "repeated", "sustained", "unresponsive"
    std::optional<QString> interruption;
    qint64 samples = 0;
    qint64 badSamples = 0;
    qint64 failedProbes = 0;
    std::optional<double> peakMs;
    std::vector<Json> activity; // activity snapshots, in capture order
    std::vector<LiveIncidentEvent> events; // oldest first, the newest 40

    // Appends {at, message} to the timeline, keeping the newest 40.
    void log(Instant at, const QString &message);
    // At least half of its abnormal samples were probes that got no reply (and there was one).
    bool mostlyFailedProbes() const;
    // The one-line English label of its level and of what went wrong: slow replies ("Repeated latency
    // spikes") or, when the probes mostly went unanswered, failures ("Repeated probe failures").
    QString label() const;
    // The plain-text report; without `withActivity`, without its activity snapshots (the assistant's
    // evidence).
    QString describe(bool withActivity = true) const;
    // The suggested checks, in report order.
    QStringList nextChecks() const;

    Json toJson() const;
    // Nothing when a required field is missing or a field has the wrong type.
    static std::optional<LiveIncident> fromJson(const Json &value);
};

// The rank of a level text in the order isolated, repeated, sustained, unresponsive (0 for anything else).
int liveIncidentLevelRank(const QString &level);

} // namespace lagwarden
