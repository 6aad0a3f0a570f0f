#include "models/investigate/upload_lag_reading.h"

#include <algorithm>

namespace lagwarden {

namespace {
constexpr double lostPingPenaltyMs = 2000.0; // the penalty when not one loaded ping was answered
}

double UploadLagReading::riseMs() const
{
    return std::max(0.0, loadedMs - idleMs);
}

UploadLagReading UploadLagReading::fromSamples(
    const std::vector<double> &idle, const std::vector<double> &loaded, int lost)
{
    const double penalty = loaded.empty() ? lostPingPenaltyMs : *std::max_element(loaded.begin(), loaded.end());
    std::vector<double> counted = loaded;
    counted.insert(counted.end(), std::size_t(std::max(0, lost)), penalty);
    UploadLagReading reading;
    reading.idleMs = medianOf(idle);
    reading.loadedMs = counted.empty() ? reading.idleMs : medianOf(counted);
    const double total = double(lost) + double(loaded.size());
    reading.lossFraction = total > 0 ? double(lost) / total : 0.0;
    return reading;
}

double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    if (values.size() % 2 == 1)
        return values[middle];
    return (values[middle - 1] + values[middle]) / 2.0;
}

} // namespace lagwarden
