#include "gaming_fixtures.h"

#include <QDateTime>

namespace lagwarden::test {

GamingSessionReport sessionReport()
{
    GamingSessionReport report;
    report.gameId = QStringLiteral("valorant");
    report.gameName = QStringLiteral("Valorant");
    report.startedAt = Instant::fromDateTime(QDateTime(QDate(2026, 1, 5), QTime(10, 0)));
    report.endedAt = report.startedAt.addSeconds(42 * 60);
    return report;
}

QList<SessionPingSnapshot> pingPoints(const QList<double> &latencies)
{
    QList<SessionPingSnapshot> points;
    for (qsizetype i = 0; i < latencies.size(); ++i)
        points.append({ qint64(i) * 5, latencies[i], 0.0, 0.0 });
    return points;
}

SessionServerSummary sessionServer(
    const char *protocol, int port, int replies, double averageMs, const QList<double> &timeline)
{
    SessionServerSummary server;
    server.address = QStringLiteral("203.0.113.%1").arg(port % 250);
    server.port = port;
    server.protocol = QString::fromLatin1(protocol);
    server.samples = 10;
    server.replies = replies;
    server.averageLatencyMs = averageMs;
    server.bestLatencyMs = averageMs;
    server.timeline = pingPoints(timeline);
    return server;
}

} // namespace lagwarden::test
