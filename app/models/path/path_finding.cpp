#include "models/path/path_finding.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "models/path/path_run.h"

namespace lagwarden {

namespace {

constexpr int minimumGroup = 3;

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

using LoadWindows = std::vector<std::pair<Instant, Instant>>;

// How much slower the hop answered inside the load windows than outside them; none without windows or
// with fewer than three answers on either side.
std::optional<double> riseUnderLoad(const HopSeries &series, const LoadWindows &windows)
{
    if (windows.empty())
        return std::nullopt;
    std::vector<double> inLoad;
    std::vector<double> outside;
    for (const HopSample &sample : series.samples) {
        if (!sample.ms)
            continue;
        const bool loaded = std::any_of(windows.begin(), windows.end(),
            [&sample](const auto &window) { return window.first <= sample.at && sample.at <= window.second; });
        (loaded ? inLoad : outside).push_back(*sample.ms);
    }
    if (inLoad.size() < minimumGroup || outside.size() < minimumGroup)
        return std::nullopt;
    return medianOf(std::move(inLoad)) - medianOf(std::move(outside));
}

} // namespace

std::optional<PathFinding> pathFindingOf(const PathRun &run, Instant now)
{
    return pathFindingOf(run, now, run.recentStats());
}

std::optional<PathFinding> pathFindingOf(const PathRun &run, Instant now, const std::vector<HopStats> &recent)
{
    const std::optional<int> rise = run.firstRiseTtl(recent);
    if (!rise)
        return std::nullopt;
    const int ttl = *rise;
    const auto riseHop = std::find_if(
        run.hops.begin(), run.hops.end(), [ttl](const HopSeries &series) { return series.hop.ttl == ttl; });
    if (riseHop == run.hops.end())
        return PathFinding { ttl, std::nullopt, std::nullopt, std::nullopt };
    const HopSeries *destination = run.destination();
    if (destination == &*riseHop)
        return PathFinding { ttl, true, std::nullopt, std::nullopt };
    // Without a hop at the target's own address the last hop of the route stands in for it.
    if (!destination)
        destination = &run.hops.back();
    if (ttl >= destination->hop.ttl)
        return PathFinding { ttl, std::nullopt, std::nullopt, std::nullopt };

    LoadWindows windows;
    for (const PathAnnotation &annotation : run.annotations)
        if (annotation.kind == QLatin1String("load"))
            windows.emplace_back(annotation.at, annotation.until.value_or(now));
    const std::optional<double> hopRise = riseUnderLoad(*riseHop, windows);
    const std::optional<double> destinationRise = riseUnderLoad(*destination, windows);

    std::optional<bool> propagates;
    if (hopRise && destinationRise && *hopRise >= pathRiseMs) {
        propagates = *destinationRise >= pathRiseMs && *destinationRise >= 0.5 * *hopRise;
    } else {
        const std::optional<double> hopMedian = recent[size_t(riseHop - run.hops.begin())].median;
        const std::optional<double> destinationMedian = recent[size_t(destination - run.hops.data())].median;
        if (hopMedian && destinationMedian)
            propagates = *hopMedian <= *destinationMedian + pathRiseMs;
    }
    const bool both = hopRise && destinationRise;
    return PathFinding { ttl, propagates, both ? hopRise : std::nullopt, both ? destinationRise : std::nullopt };
}

} // namespace lagwarden
