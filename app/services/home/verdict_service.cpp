#include "services/home/verdict_service.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <QDate>

#include "core/number_format.h"

namespace lagwarden {

namespace {

constexpr qint64 weekSeconds = 7 * 24 * 60 * 60;
// When this week holds no result, a trend shows this many of the newest instead.
constexpr int fallbackTrendValues = 30;

using Results = std::vector<const ConnectionTestResult *>;

// Newest first; results with the same time keep their order in the history.
Results newestFirst(const QList<ConnectionTestResult> &results)
{
    Results sorted;
    sorted.reserve(results.size());
    for (const ConnectionTestResult &result : results)
        sorted.push_back(&result);
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const ConnectionTestResult *a, const ConnectionTestResult *b) { return a->timestamp > b->timestamp; });
    return sorted;
}

std::optional<double> _median(std::vector<double> values)
{
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    if (values.size() % 2 == 1)
        return values[middle];
    return (values[middle - 1] + values[middle]) / 2.0;
}

std::optional<double> medianDownload(const Results &results)
{
    std::vector<double> downloads;
    downloads.reserve(results.size());
    for (const ConnectionTestResult *result : results)
        downloads.push_back(result->downloadMbps);
    return _median(std::move(downloads));
}

// Every comparison is strict: a value exactly at a limit is no cause.
QList<VerdictCause> _causes(const ConnectionTestResult &result, std::optional<double> consideredMedianDownload)
{
    QList<VerdictCause> causes;
    if (VerdictThresholds::riseIsFault(result.latencyIncreaseMs()))
        causes.append(VerdictCause::riseUnderLoad);
    if (result.packetLossPercent > VerdictThresholds::packetLossPercent)
        causes.append(VerdictCause::packetLoss);
    if (result.idleLatencyMs > VerdictThresholds::idleLatencyMs || VerdictThresholds::jitterIsFault(result.jitterMs))
        causes.append(VerdictCause::highIdleLatency);
    // Slow against this connection's own usual speed, or slow by any measure.
    const bool belowUsual = consideredMedianDownload && *consideredMedianDownload > 0.0
        && result.downloadMbps < 0.6 * *consideredMedianDownload;
    if (belowUsual || result.downloadMbps < VerdictThresholds::slowDownloadMbps)
        causes.append(VerdictCause::slowDownload);
    if (result.uploadMbps < VerdictThresholds::slowUploadMbps)
        causes.append(VerdictCause::slowUpload);
    return causes;
}

// The share of agreeing results, damped while there are fewer than 20 of them.
int _confidence(int agreeing, int total)
{
    if (total <= 0)
        return 0;
    const double share = 100.0 * agreeing / total;
    const double weight = 0.6 + 0.4 * std::min(double(total) / 20.0, 1.0);
    return int(std::clamp<qint64>(roundHalfAwayFromZero(share * weight), 0, 100));
}

// How many calendar days in a row, up to the newest, the median rise under load grew; 0 below two.
int _wideningDays(const Results &considered)
{
    // Results measured here carry local time, so their calendar date is the local one.
    std::map<QDate, std::vector<double>> gapsByDate;
    for (const ConnectionTestResult *result : considered)
        gapsByDate[result->timestamp.toDateTimeLocal().date()].push_back(result->latencyIncreaseMs());
    if (gapsByDate.size() < 3)
        return 0;
    std::vector<double> medians; // by date, oldest first
    for (auto &[date, gaps] : gapsByDate)
        medians.push_back(*_median(std::move(gaps)));
    int widening = 0;
    for (std::size_t i = medians.size() - 1; i > 0 && medians[i] > medians[i - 1]; --i)
        ++widening;
    return widening < 2 ? 0 : widening;
}

// An earlier rise that was clearly worse than the newest one: at least the fault limit and more than twice
// the newest.
std::optional<double> _previousWorseGap(const Results &considered, double newestGap)
{
    if (considered.size() < 2)
        return std::nullopt;
    double largest = considered[1]->latencyIncreaseMs();
    for (std::size_t i = 2; i < considered.size(); ++i)
        largest = std::max(largest, considered[i]->latencyIncreaseMs());
    if (largest >= VerdictThresholds::gapMs && largest > 2.0 * newestGap)
        return largest;
    return std::nullopt;
}

TrendDirection _direction(bool higherIsBetter, std::optional<double> recent, std::optional<double> previous)
{
    if (!recent || !previous || *previous == 0.0)
        return TrendDirection::unknown;
    const double change = (*recent - *previous) / *previous;
    if (std::abs(change) < 0.05)
        return TrendDirection::steady;
    const bool better = higherIsBetter ? change > 0.0 : change < 0.0;
    return better ? TrendDirection::improving : TrendDirection::worsening;
}

} // namespace

ConnectionVerdict deriveConnectionVerdict(
    const QList<ConnectionTestResult> &results, Instant now, std::optional<Instant> scannedAt)
{
    if (results.isEmpty())
        return ConnectionVerdict::notMeasured();

    const Results sorted = newestFirst(results);
    const Instant weekBoundary = now.addSeconds(-weekSeconds);
    Results considered;
    for (const ConnectionTestResult *result : sorted) {
        if (result->timestamp > weekBoundary)
            considered.push_back(result);
    }
    if (considered.empty())
        considered = sorted;
    const ConnectionTestResult &newest = *considered.front();
    const int total = int(considered.size());

    const std::optional<double> usualDownload = medianDownload(considered);
    const QList<VerdictCause> causes = _causes(newest, usualDownload);

    ConnectionVerdict verdict;
    verdict.causes = causes;
    verdict.testCount = total;
    verdict.latestTestAt = newest.timestamp;
    verdict.scannedAt = scannedAt;
    verdict.idleLatencyMs = newest.idleLatencyMs;
    verdict.loadedLatencyMs = newest.worstLoadedLatencyMs();
    verdict.gapMs = newest.latencyIncreaseMs();
    verdict.downloadMbps = newest.downloadMbps;
    verdict.uploadMbps = newest.uploadMbps;
    verdict.packetLossPercent = newest.packetLossPercent;
    verdict.usualDownloadMbps = usualDownload;

    int agreeing = 0;
    if (!causes.isEmpty()) {
        for (const ConnectionTestResult *result : considered)
            agreeing += _causes(*result, usualDownload).contains(causes.first()) ? 1 : 0;
        verdict.status = VerdictStatus::needsAttention;
        verdict.wideningDays = _wideningDays(considered);
        verdict.belowUsable = newest.downloadMbps < VerdictThresholds::slowDownloadMbps
            || newest.uploadMbps < VerdictThresholds::slowUploadMbps;
    } else {
        for (const ConnectionTestResult *result : considered)
            agreeing += _causes(*result, usualDownload).isEmpty() ? 1 : 0;
        verdict.status = VerdictStatus::allClear;
        verdict.previousGapMs = _previousWorseGap(considered, newest.latencyIncreaseMs());
    }
    verdict.confidence = _confidence(agreeing, total);
    return verdict;
}

MetricTrend deriveMetricTrend(bool higherIsBetter, const QList<ConnectionTestResult> &results,
    const std::function<double(const ConnectionTestResult &)> &read, Instant now)
{
    if (results.isEmpty())
        return MetricTrend::empty();

    const Results sorted = newestFirst(results);
    const Instant weekBoundary = now.addSeconds(-weekSeconds);
    const Instant previousBoundary = now.addSeconds(-2 * weekSeconds);
    Results thisWeek;
    std::vector<double> previousWeek;
    for (const ConnectionTestResult *result : sorted) {
        if (result->timestamp > weekBoundary)
            thisWeek.push_back(result);
        else if (result->timestamp > previousBoundary)
            previousWeek.push_back(read(*result));
    }
    if (thisWeek.empty())
        thisWeek.assign(sorted.begin(), sorted.begin() + std::min<qsizetype>(sorted.size(), fallbackTrendValues));

    MetricTrend trend;
    for (auto it = thisWeek.rbegin(); it != thisWeek.rend(); ++it)
        trend.values.append(read(**it));
    trend.recentMedian = _median({ trend.values.cbegin(), trend.values.cend() });
    trend.previousMedian = _median(std::move(previousWeek));
    trend.direction = _direction(higherIsBetter, trend.recentMedian, trend.previousMedian);
    return trend;
}

} // namespace lagwarden
