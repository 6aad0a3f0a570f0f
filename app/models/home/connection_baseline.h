#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "models/home/bufferbloat_grade.h"

namespace lagwarden {

struct ConnectionTestResult;

// What is usual on one network: medians over the background monitor's recent checks there. Milliseconds,
// megabits per second and percent.
struct ConnectionBaseline {
    double medianIdleLatencyMs = 0.0;
    double medianLatencyIncreaseMs = 0.0;
    double medianDownloadMbps = 0.0; // over checks not stopped by the byte cap; 0 when every one was
    double medianPacketLossPercent = 0.0;

    BufferbloatGrade bufferbloatGrade() const { return gradeBufferbloat(medianLatencyIncreaseMs); }

    // The baseline over the results of one network (all results when the fingerprint is absent or empty):
    // none below 5 results, the newest 30 above 30.
    static std::optional<ConnectionBaseline> from(
        const QList<ConnectionTestResult> &results, const std::optional<QString> &networkFingerprint);

    friend bool operator==(const ConnectionBaseline &, const ConnectionBaseline &) = default;
};

// The median of the values: 0 for none, the mean of the two middle values for an even count.
double median(QList<double> values);

} // namespace lagwarden
