#pragma once

#include <array>
#include <optional>

#include <QByteArray>
#include <QCborMap>

#include "channels/memory_pressure_level.h"

namespace lagwarden {

// One sample of the system's counters for "sample" on "lagwarden/performance", read at once on the
// calling thread: "uptimeMicros", "cores" and "physicalBytes" always; "cpuTicks" (user, system, idle,
// nice), "selfCpuMicros" and "pressure" (1 normal, 2 warning, 4 critical) each only when its source
// could be read.
QCborMap performanceSample();

// The machine's processor ticks from the text of /proc/stat, in the order user, system, idle, nice.
// No value when its "cpu" line is missing or short.
std::optional<std::array<qint64, 4>> cpuTicksFromProcStat(const QByteArray &procStat);

} // namespace lagwarden
