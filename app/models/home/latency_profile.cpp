#include "models/home/latency_profile.h"

#include <algorithm>
#include <cmath>

#include "core/number_format.h"

namespace lagwarden {

namespace {

constexpr qsizetype storedSampleLimit = 60;

double atFraction(const QList<double> &sorted, double fraction)
{
    if (sorted.isEmpty())
        return 0.0;
    const qint64 last = sorted.size() - 1;
    const qint64 index = std::clamp<qint64>(roundHalfAwayFromZero(double(last) * fraction), 0, last);
    return sorted.at(index);
}

QList<double> sortedCopy(const QList<double> &samples)
{
    QList<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

} // namespace

LatencyProfile LatencyProfile::fromSamples(const QList<double> &samples)
{
    const QList<double> sorted = sortedCopy(samples);
    return LatencyProfile { atFraction(sorted, 0.25), atFraction(sorted, 0.5), atFraction(sorted, 0.95),
        atFraction(sorted, 1.0), int(sorted.size()) };
}

double LatencyProfile::percentile(const QList<double> &samples, double fraction)
{
    return atFraction(sortedCopy(samples), fraction);
}

Json LatencyProfile::toJson() const
{
    return Json { { "floorMs", floorMs }, { "medianMs", medianMs }, { "p95Ms", p95Ms }, { "maxMs", maxMs },
        { "sampleCount", sampleCount } };
}

QList<double> thinSamples(const QList<double> &samples)
{
    const qsizetype n = samples.size();
    if (n <= storedSampleLimit)
        return samples;
    QList<double> thinned;
    thinned.reserve(storedSampleLimit);
    const double step = double(n) / double(storedSampleLimit);
    for (qsizetype i = 0; i < storedSampleLimit; ++i)
        thinned.append(samples.at(qsizetype(std::floor(step * double(i)))));
    return thinned;
}

} // namespace lagwarden
