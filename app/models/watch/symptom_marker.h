#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "core/instant.h"
#include "core/json.h"
#include "models/home/connection_test_result.h"
#include "models/watch/incident.h"

namespace lagwarden {

// A moment the user marked as laggy, with up to five measurements from the quarter hour before it. Kept
// for a day; one at a time.
struct SymptomMarker {
    static constexpr qint64 kWindowSeconds = 900;
    static constexpr qint64 kLifetimeSeconds = 86'400;
    static constexpr qsizetype kMaxMeasurements = 5;

    Instant at;
    QList<Json> preceding; // measurement objects, oldest first

    // The measurements of the incident active in the quarter hour before `now` (the one that ended last),
    // else of the latest result alone. Pure; never fails.
    static SymptomMarker capture(
        Instant now, const QList<Incident> &incidents, const std::optional<ConnectionTestResult> &latestResult);

    // "download", "upload" or "both": where latency rose in the newest measurement.
    QString direction() const;
    Json toJson() const;
    // None unless the object is a valid marker of at most a day ago.
    static std::optional<SymptomMarker> fromJson(const Json &json, Instant now);
    // None unless the object is a valid marker, whatever its time.
    static std::optional<SymptomMarker> fromJsonAnyTime(const Json &json);
    // Marked more than a day before `now`, or after it.
    bool expiredAt(Instant now) const;
    // The web load test's page for re-testing this moment, on the site at `siteUrl`.
    QString retestUri(const QString &siteUrl) const;

    friend bool operator==(const SymptomMarker &, const SymptomMarker &) = default;
};

// The measurement object of one result ("at", "source", "connection", ... "uploadMbps").
Json symptomMeasurement(const ConnectionTestResult &result);

} // namespace lagwarden
