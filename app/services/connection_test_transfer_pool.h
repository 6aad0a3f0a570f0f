#pragma once

#include <chrono>
#include <exception>
#include <optional>

#include <QtGlobal>

namespace lagwarden {

// The size of a stream's next upload chunk, in bytes, or none when no chunk fits in the time left. The
// first chunk is the warm-up chunk; later ones aim to last `targetChunkSeconds` at the rate just
// measured (bytes per second; 0 = none yet), between the minimum chunk and the payload, and the phase's
// last 0.15 s sends nothing new.
std::optional<qint64> nextUploadChunkBytes(qint64 payloadBytes, bool firstChunk, qint64 minChunkBytes,
                                           qint64 warmupChunkBytes, double lastBytesPerSecond,
                                           double remainingSeconds, double targetChunkSeconds);

// True when the failure only means that a request outlived its phase: a time-out at or after the
// phase's deadline. Such a failure is not reported as a stream's death.
bool abandonedAfterPhase(std::exception_ptr failure, std::chrono::steady_clock::time_point deadline);

} // namespace lagwarden
