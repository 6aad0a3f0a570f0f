#include "models/home/connection_baseline.h"

#include <algorithm>

#include "models/home/connection_test_result.h"

namespace lagwarden {

namespace {

constexpr qsizetype kMinimumResults = 5;
constexpr qsizetype kMaximumResults = 30;

} // namespace

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    if (values.size() % 2 == 1)
        return values[middle];
    return (values[middle - 1] + values[middle]) / 2.0;
}

std::optional<ConnectionBaseline> ConnectionBaseline::from(
    const QList<ConnectionTestResult> &results, const std::optional<QString> &networkFingerprint)
{
    QList<const ConnectionTestResult *> window;
    const bool byNetwork = networkFingerprint && !networkFingerprint->isEmpty();
    for (const ConnectionTestResult &result : results) {
        if (!byNetwork || result.context.networkFingerprint == networkFingerprint)
            window.append(&result);
    }
    if (window.size() < kMinimumResults)
        return std::nullopt;
    if (window.size() > kMaximumResults)
        window = window.mid(window.size() - kMaximumResults);
    QList<double> idle, increase, download, loss;
    for (const ConnectionTestResult *result : window) {
        idle.append(result->idleLatencyMs);
        increase.append(result->latencyIncreaseMs());
        if (!result->byteLimited)
            download.append(result->downloadMbps);
        loss.append(result->packetLossPercent);
    }
    return ConnectionBaseline { median(idle), median(increase), median(download), median(loss) };
}

} // namespace lagwarden
