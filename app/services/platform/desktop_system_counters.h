#pragma once

#include <chrono>

#include <QCborMap>

#include <qcoro/qcorotask.h>

#include "channels/method_channel.h"

namespace lagwarden {

// One sample of the system's counters from the host ("sample" on "lagwarden/performance"): "uptimeMicros",
// "cores", "physicalBytes", "cpuTicks", "selfCpuMicros", "pressure", each present only when the host could
// read it. The performance monitor builds its memory and processor views on it.
class DesktopSystemCounters {
public:
    static constexpr char channelName[] = "lagwarden/performance";
    static constexpr std::chrono::milliseconds defaultLimit { 3000 };

    // `messenger` is App's end; it outlives the reader. `limit`: how long a sample may take.
    explicit DesktopSystemCounters(BinaryMessenger &messenger, std::chrono::milliseconds limit = defaultLimit);

    // The host's map. Never fails: no answer within the limit, an answer that is no map, no handler or
    // an error answer all give the empty map, which consumers read as no data.
    QCoro::Task<QCborMap> read() const;

private:
    MethodChannel _channel;
    std::chrono::milliseconds _limit;
};

} // namespace lagwarden
