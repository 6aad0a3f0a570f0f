#include "models/investigate/network_health_score.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/number_format.h"
#include "generated/bufferbloat_grades.h"
#include "models/home/bufferbloat_grade.h"
#include "models/home/result_scoring.h"

namespace lagwarden {

namespace {

constexpr double unknownGradeIncreaseMs = 60.0;
// The open band of the last grade is taken as ending here, so it has a midpoint too.
constexpr double lastBandEndMs = 800.0;

double clampPart(double value)
{
    return std::clamp(value, 0.0, 100.0);
}

// A typical rise under load for a grade: the middle of the grade's band (A+ 2.5 ms, A 17.5, ... F 600).
double typicalIncreaseMs(const std::optional<QString> &grade)
{
    if (!grade)
        return unknownGradeIncreaseMs;
    const std::string letter = grade->toUpper().toStdString();
    double bandStart = 0.0;
    for (const BufferbloatGradeThreshold &row : bufferbloatGradeThresholds) {
        const double bandEnd = std::isfinite(row.maxIncreaseMs) ? row.maxIncreaseMs : lastBandEndMs;
        if (std::string_view(row.label) == letter)
            return (bandStart + bandEnd) / 2.0;
        bandStart = bandEnd;
    }
    return unknownGradeIncreaseMs;
}

int wholePart(double value)
{
    return int(roundHalfAwayFromZero(value));
}

} // namespace

NetworkHealthScore NetworkHealthScore::compute(const std::optional<QString> &grade, double downloadMbps,
    double jitterMs, double latencyMs, double packetLossPercent, double uploadMbps)
{
    const double latencyPart = clampPart(100.0 - 0.5 * latencyMs);
    const double jitterPart = clampPart(100.0 - 3.3 * jitterMs);
    const double bufferbloatPart = clampPart(scoreBufferbloat(typicalIncreaseMs(grade)));

    ReadinessInputs inputs;
    inputs.downloadMbps = downloadMbps;
    inputs.uploadMbps = uploadMbps;
    inputs.latencyMs = latencyMs;
    inputs.jitterMs = jitterMs;
    inputs.packetLossPercent = packetLossPercent;
    inputs.bufferbloatScore = bufferbloatPart;

    NetworkHealthScore health;
    health.score = std::clamp(wholePart(gamingScore(inputs)), 0, 100);
    health.breakdown = { wholePart(latencyPart), wholePart(jitterPart), wholePart(bufferbloatPart) };
    health.loss = wholePart(clampPart(100.0 - packetLossPercent * gamingScoring.lossPointsPerPercent));
    return health;
}

} // namespace lagwarden
