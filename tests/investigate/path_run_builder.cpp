#include "path_run_builder.h"

namespace lagwarden::test {

Instant pathRunStart()
{
    return Instant::fromMilliseconds(1'772'445'600'000); // 2026-03-02T10:00:00Z
}

PathRunBuilder::PathRunBuilder(QString target)
{
    _run.id = QStringLiteral("path-1772445600000");
    _run.target = std::move(target);
    _run.startedAt = pathRunStart();
}

PathRunBuilder &PathRunBuilder::hop(
    int ttl, std::optional<QString> address, std::initializer_list<std::optional<double>> ms, qint64 offset)
{
    _run.hops.push_back(HopSeries { PathHop { ttl, std::move(address) }, {}, {} });
    return samples(ms, offset);
}

PathRunBuilder &PathRunBuilder::steadyHop(int ttl, std::optional<QString> address, double ms, int count, qint64 offset)
{
    _run.hops.push_back(HopSeries { PathHop { ttl, std::move(address) }, {}, {} });
    for (int i = 0; i < count; ++i)
        _run.hops.back().samples.push_back(HopSample { pathRunStart().addSeconds(offset + i), ms });
    return *this;
}

PathRunBuilder &PathRunBuilder::samples(std::initializer_list<std::optional<double>> ms, qint64 offset)
{
    qint64 at = offset;
    for (const std::optional<double> &value : ms)
        _run.hops.back().samples.push_back(HopSample { pathRunStart().addSeconds(at++), value });
    return *this;
}

PathRunBuilder &PathRunBuilder::load(qint64 from, std::optional<qint64> until)
{
    _run.annotations.push_back(PathAnnotation { pathRunStart().addSeconds(from), QStringLiteral("load"),
        until ? std::optional<Instant>(pathRunStart().addSeconds(*until)) : std::nullopt });
    return *this;
}

PathRunBuilder &PathRunBuilder::symptom(qint64 at)
{
    _run.annotations.push_back(
        PathAnnotation { pathRunStart().addSeconds(at), QStringLiteral("symptom"), std::nullopt });
    return *this;
}

PathRunBuilder &PathRunBuilder::protocol(
    ProbeTransport transport, QString endpoint, std::initializer_list<std::optional<double>> ms)
{
    ProtocolSeries series { transport, std::move(endpoint), {} };
    qint64 at = 0;
    for (const std::optional<double> &value : ms)
        series.samples.push_back(HopSample { pathRunStart().addSeconds(at++), value });
    _run.protocols.push_back(std::move(series));
    return *this;
}

} // namespace lagwarden::test
