#pragma once

#include <QList>

#include "models/gaming/gaming_session_report.h"

namespace lagwarden::test {

// A session of a known game from 10:00 to 10:42 local time, without figures, timeline or servers.
GamingSessionReport sessionReport();
// One point every 5 seconds from the start, with these latencies.
QList<SessionPingSnapshot> pingPoints(const QList<double> &latencies);
// A probed server on 203.0.113.<port mod 250> with 10 probes, `replies` of them answered, this average
// and a timeline of these latencies (one point every 5 seconds).
SessionServerSummary sessionServer(
    const char *protocol, int port, int replies, double averageMs, const QList<double> &timeline);

} // namespace lagwarden::test
