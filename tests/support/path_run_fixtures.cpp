#include "support/path_run_fixtures.h"

#include "services/investigate/path_monitor_service.h"
#include "services/probes/native/icmp_hop_probe.h"
#include "support/wait_for.h"

namespace lagwarden::test {

std::shared_ptr<PathRun> dayLongPathRun(int index, int hops)
{
    auto run = std::make_shared<PathRun>();
    const Instant start = Instant::fromMilliseconds(1'767'225'600'000).addSeconds(qint64(index) * 86'400);
    run->id = QStringLiteral("path-%1").arg(start.millisecondsSinceEpoch());
    run->target = QStringLiteral("203.0.113.10");
    run->startedAt = start;
    run->endedAt = start.addSeconds(86'400);
    run->probeMethod = QStringLiteral("linux-icmp-dgram");
    for (int ttl = 1; ttl <= hops; ++ttl) {
        HopSeries series { PathHop { ttl, QStringLiteral("198.51.100.%1").arg(ttl) }, {}, {} };
        for (int minute = 0; minute < 23 * 60; ++minute)
            series.buckets.push_back(HopBucket { start.addSeconds(minute * 60),
                HopStats { 60, 59, 1.0 + ttl + minute % 7 * 0.125, 2.5 + ttl + minute % 5 * 0.25,
                    9.75 + ttl + minute % 3, 0.125 * ttl + minute % 11 * 0.0625 } });
        for (int second = 23 * 3600; second < 86'400; ++second)
            series.samples.push_back(HopSample { start.addSeconds(second),
                second % 97 == 0 ? std::nullopt : std::optional<double>(ttl + (second % 13) * 0.137) });
        run->hops.push_back(std::move(series));
    }
    run->protocols = { ProtocolSeries { ProbeTransport::icmp, QStringLiteral("icmp"), {} },
        ProtocolSeries { ProbeTransport::tcp, QStringLiteral("443/tcp"), {} },
        ProtocolSeries { ProbeTransport::udp, QStringLiteral("53/udp"), {} } };
    return run;
}

bool pathMonitorWorkEnded(std::chrono::milliseconds limit)
{
    return spinUntil(
        [] { return PathMonitorService::workInFlight() == 0 && IcmpHopProbe::probesInFlight() == 0; }, limit);
}

} // namespace lagwarden::test
