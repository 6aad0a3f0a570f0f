#include "models/router_probe_models.h"

#include <algorithm>

#include "core/number_format.h"
#include "models/upload_lag_reading.h"
#include "services/desktop/native/icmp_packet.h"

namespace lagwarden {

namespace {

// A round is stalled this far above the point's own median.
constexpr double stallMarginMs = 80.0;
// The target must stall in this many rounds, and in this share of them.
constexpr int minimumStalls = 3;
constexpr double minimumStallShare = 0.03;
// A router must share this many of the target's stalled rounds, and this share of them.
constexpr int minimumShared = 3;
constexpr double minimumSharedShare = 0.5;

} // namespace

QString stallLocusName(StallLocus locus)
{
    switch (locus) {
    case StallLocus::none:
        return QStringLiteral("none");
    case StallLocus::ownRouter:
        return QStringLiteral("ownRouter");
    case StallLocus::ispGateway:
        return QStringLiteral("ispGateway");
    case StallLocus::provider:
        return QStringLiteral("provider");
    case StallLocus::beyond:
        return QStringLiteral("beyond");
    }
    return {};
}

std::optional<double> StallPoint::medianMs() const
{
    std::vector<double> present;
    for (const auto &rtt : rttsMs) {
        if (rtt)
            present.push_back(*rtt);
    }
    if (present.empty())
        return std::nullopt;
    return medianOf(std::move(present));
}

std::set<int> StallPoint::stalledRounds() const
{
    std::set<int> stalled;
    const std::optional<double> median = medianMs();
    if (!median)
        return stalled;
    for (int round = 0; round < rttsMs.size(); ++round) {
        if (rttsMs[round] && *rttsMs[round] >= *median + stallMarginMs)
            stalled.insert(round);
    }
    return stalled;
}

std::optional<double> StallPoint::worstMs() const
{
    std::optional<double> worst;
    for (const auto &rtt : rttsMs) {
        if (rtt && (!worst || *rtt > *worst))
            worst = rtt;
    }
    return worst;
}

SessionStallSummary GatewayStallResult::summary() const
{
    std::optional<qint64> worst;
    if (blamedPoint) {
        if (const auto ms = blamedPoint->worstMs())
            worst = roundHalfAwayFromZero(*ms);
    }
    return SessionStallSummary { locus, rounds, stalledRounds, worst };
}

Json GatewayStallResult::toTelemetry() const
{
    const std::optional<qint64> worst = summary().worstMs;
    return Json { { "locus", json::string(stallLocusName(locus)) }, { "rounds", rounds },
        { "stalledRounds", stalledRounds }, { "points", points.size() }, { "worstMs", worst ? Json(*worst) : Json() } };
}

GatewayStallResult GatewayStallResult::unsupported()
{
    return GatewayStallResult { StallLocus::none, {}, 0, 0, std::nullopt, false };
}

GatewayStallResult classifyStall(const QList<StallPoint> &points)
{
    const auto targetIt
        = std::find_if(points.cbegin(), points.cend(), [](const StallPoint &point) { return point.isTarget; });
    const int rounds = targetIt == points.cend() ? 0 : int(targetIt->rttsMs.size());
    if (rounds == 0)
        return GatewayStallResult { StallLocus::none, points, rounds, 0, std::nullopt, true };
    const std::set<int> targetStalls = targetIt->stalledRounds();
    const int stalls = int(targetStalls.size());
    if (stalls < minimumStalls || double(stalls) / double(rounds) < minimumStallShare)
        return GatewayStallResult { StallLocus::none, points, rounds, stalls, std::nullopt, true };
    for (auto it = points.cbegin(); it != targetIt; ++it) {
        if (it->isTarget)
            continue;
        const std::set<int> own = it->stalledRounds();
        const auto shared = std::count_if(
            targetStalls.cbegin(), targetStalls.cend(), [&](int round) { return own.count(round) > 0; });
        if (shared < minimumShared || double(shared) / double(stalls) < minimumSharedShare)
            continue;
        StallLocus locus = StallLocus::provider;
        if (it->ttl == 1)
            locus = StallLocus::ownRouter;
        else if (IcmpPacket::isCustomerAddress(it->address))
            locus = StallLocus::ispGateway;
        return GatewayStallResult { locus, points, rounds, stalls, *it, true };
    }
    return GatewayStallResult { StallLocus::beyond, points, rounds, stalls, *targetIt, true };
}

} // namespace lagwarden
