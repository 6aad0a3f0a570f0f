#include "services/home/connection_test_byte_counter.h"

#include <algorithm>
#include <memory>

#include "core/clock.h"

namespace lagwarden {

ByteCounter::ByteCounter(std::optional<qint64> byteCap, qint64 warmupCutMicroseconds, qint64 warmupDurationMicroseconds,
    ElapsedMicroseconds elapsed)
    : byteCap(byteCap)
    , warmupCut(warmupCutMicroseconds)
    , warmupDuration(warmupDurationMicroseconds)
    , _elapsed(std::move(elapsed))
{
    if (!_elapsed) {
        auto stopwatch = std::make_shared<Stopwatch>();
        _elapsed = [stopwatch] { return stopwatch->elapsedMicroseconds(); };
    }
}

void ByteCounter::add(qint64 bytes)
{
    const qint64 now = _elapsed();
    if (bytes > 0) {
        if (now >= warmupCut)
            measuredBytes += double(bytes);
        lastByteAt = now;
    }
    _record(bytes);
}

void ByteCounter::addSpan(qint64 bytes, qint64 spanMicroseconds)
{
    const qint64 now = _elapsed();
    if (bytes > 0 && now > warmupCut) {
        double share = 1.0;
        if (spanMicroseconds >= 1) {
            const qint64 began = std::max(warmupCut, now - spanMicroseconds);
            share = std::min(1.0, double(now - began) / double(spanMicroseconds));
        }
        measuredBytes += double(bytes) * share;
    }
    if (bytes > 0)
        lastByteAt = now;
    _record(bytes);
}

void ByteCounter::_record(qint64 bytes)
{
    bytesReceived += bytes;
    if (!warmupMark) {
        const qint64 now = _elapsed();
        if (now >= warmupDuration) {
            warmupMark = now;
            bytesAtWarmup = bytesReceived;
        }
    }
    if (!capped && byteCap && bytesReceived >= *byteCap) {
        capped = true;
        if (onCapReached)
            onCapReached();
    }
}

double ByteCounter::measuredMbps() const
{
    // Bits per microsecond are megabits per second.
    if (lastByteAt - warmupCut >= 500'000 && measuredBytes > 0)
        return measuredBytes * 8.0 / double(lastByteAt - warmupCut);
    if (lastByteAt > 0 && bytesReceived > 0)
        return double(bytesReceived) * 8.0 / double(lastByteAt);
    return 0.0;
}

double ByteCounter::wholeWindowMbps() const
{
    const qint64 now = _elapsed();
    if (bytesReceived == 0 || now <= 0)
        return 0.0;
    return double(bytesReceived) * 8.0 / double(now);
}

void PhaseDiagnostics::_raise(Deaths &deaths, const QString &reason)
{
    for (auto &[known, count] : deaths) {
        if (known == reason) {
            ++count;
            return;
        }
    }
    deaths.append({ reason, 1 });
}

QString PhaseDiagnostics::_summarise(const Deaths &deaths)
{
    QStringList parts;
    for (const auto &[reason, count] : deaths)
        parts.append(count == 1 ? reason : reason + QStringLiteral(" ×") + QString::number(count));
    return parts.join(QStringLiteral(", "));
}

QString PhaseDiagnostics::causes() const
{
    QStringList parts;
    if (!_poolStreamDeaths.isEmpty())
        parts.append(QStringLiteral("pool: ") + _summarise(_poolStreamDeaths));
    if (!_directStreamDeaths.isEmpty())
        parts.append(QStringLiteral("direct: ") + _summarise(_directStreamDeaths));
    return parts.join(QStringLiteral("; "));
}

bool PhaseDiagnostics::lostContact() const
{
    const auto socketOnly = [](const Deaths &deaths) {
        return std::all_of(deaths.begin(), deaths.end(),
            [](const QPair<QString, int> &death) { return death.first == QLatin1String("SocketException"); });
    };
    return (!_poolStreamDeaths.isEmpty() || !_directStreamDeaths.isEmpty()) && socketOnly(_poolStreamDeaths)
        && socketOnly(_directStreamDeaths);
}

Json PhaseDiagnostics::toMap(const ByteCounter &counter) const
{
    Json map = Json::object();
    map["transport"] = usesPool ? "pool" : "direct";
    map["poolIsolates"] = poolIsolates;
    map["poolStreamsStarted"] = poolStreamsStarted;
    map["directStreamsStarted"] = directStreamsStarted;
    map["fellBackToDirect"] = fellBackToDirect;
    map["firstByteSeen"] = counter.bytesReceived > 0;
    map["bytesReceived"] = counter.bytesReceived;
    map["poolStreamDeaths"] = json::string(_summarise(_poolStreamDeaths));
    map["directStreamDeaths"] = json::string(_summarise(_directStreamDeaths));
    return map;
}

} // namespace lagwarden
