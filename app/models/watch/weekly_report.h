#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "core/instant.h"
#include "models/home/bufferbloat_grade.h"
#include "models/home/connection_test_result.h"
#include "models/watch/incident.h"
#include "models/watch/incident_week.h"
#include "models/watch/network_change_notice.h"

namespace lagwarden {

// The last seven days of testing in a few figures, for the weekly notification and its export. A plain
// value built by from; texts are fixed English.
struct WeeklyReport {
    static constexpr qint64 windowSeconds = 7 * 24 * 60 * 60;

    Instant start; // end minus seven days
    Instant end; // when the report was built
    int tests = 0; // results in the window, at least 1
    double downloadMbps = 0.0; // medians of the window's results
    double uploadMbps = 0.0;
    double idleLatencyMs = 0.0;
    int testsWithPacketLoss = 0;
    // Incidents that started in the window: the recorded ones, and the live ones the week counts (more than
    // a lone spike or failure), as Watch does.
    int incidentCount = 0;
    int networkChangeCount = 0;
    BufferbloatGrade mostCommonGrade = BufferbloatGrade::aPlus; // on equal counts the better grade

    // Every list in any order; both bounds of the window count. None when no result lies in the window.
    static std::optional<WeeklyReport> from(const QList<ConnectionTestResult> &results,
        const QList<Incident> &incidents, const QList<NetworkChangeNotice> &networkChanges, Instant now,
        const LiveIncidents &liveIncidents = {});

    // The live incidents this report counts: those Watch's week counts that started in the window.
    LiveIncidents liveIncidentsCounted(const LiveIncidents &liveIncidents) const;

    QString mostCommonGradeLabel() const { return label(mostCommonGrade); }
    QString toMarkdown() const;

    friend bool operator==(const WeeklyReport &, const WeeklyReport &) = default;
};

} // namespace lagwarden
