#include "services/connection_test_transfer_pool.h"

#include <algorithm>
#include <cmath>

#include "core/async.h"

namespace lagwarden {

std::optional<qint64> nextUploadChunkBytes(qint64 payloadBytes, bool firstChunk, qint64 minChunkBytes,
                                           qint64 warmupChunkBytes, double lastBytesPerSecond,
                                           double remainingSeconds, double targetChunkSeconds)
{
    if (remainingSeconds <= 0)
        return std::nullopt;
    const qint64 buffer = std::max<qint64>(payloadBytes, 1);
    if (firstChunk)
        return std::clamp<qint64>(warmupChunkBytes, 1, buffer);
    if (remainingSeconds < 0.15)
        return std::nullopt;
    const double rate = lastBytesPerSecond > 0 ? lastBytesPerSecond : double(buffer) / std::max(targetChunkSeconds, 0.001);
    const double span = std::min(remainingSeconds, targetChunkSeconds);
    const qint64 floor = std::clamp<qint64>(minChunkBytes, 1, buffer);
    const double wanted = std::floor(rate * span);
    if (!(wanted < double(buffer))) // also catches an infinite rate
        return buffer;
    return std::clamp<qint64>(qint64(wanted), floor, buffer);
}

bool abandonedAfterPhase(std::exception_ptr failure, std::chrono::steady_clock::time_point deadline)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TimeoutError &) {
        return std::chrono::steady_clock::now() >= deadline;
    } catch (...) {
        return false;
    }
}

} // namespace lagwarden
