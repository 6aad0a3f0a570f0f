#include <gtest/gtest.h>

#include "core/async.h"
#include "measurement_server.h"
#include "services/home/web_socket_probe.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

QUrl echoOf(const MeasurementServer &server)
{
    QUrl url(QString::fromStdString(server.baseUrl()));
    url.setScheme(QStringLiteral("ws"));
    url.setPath(QStringLiteral("/__ws"));
    return url;
}

QCoro::Task<std::vector<std::optional<double>>> pingTimes(QUrl address, int count)
{
    std::unique_ptr<WebSocketProbe> probe = co_await openWebSocketProbe(address);
    std::vector<std::optional<double>> answers;
    if (!probe)
        co_return answers;
    for (int i = 0; i < count; ++i)
        answers.push_back(co_await probe->ping());
    probe->close();
    co_return answers;
}

TEST(WebSocketProbe, AnswersUpToNinetyFivePingsPerSocket)
{
    MeasurementServerSwitches switches;
    switches.replyDelayMs = 5;
    MeasurementServer server(switches);
    server.start();
    const auto answers = test::waitFor(pingTimes(echoOf(server), 96));
    ASSERT_EQ(answers.size(), 96u);
    for (int i = 0; i < 95; ++i) {
        ASSERT_TRUE(answers[i].has_value()) << i;
        EXPECT_GE(*answers[i], 5.0);
        EXPECT_LT(*answers[i], 1000.0);
    }
    EXPECT_FALSE(answers[95].has_value());
    EXPECT_EQ(server.counters().requests["GET /__ws"], 1);
}

struct PingOutcome {
    QString answer; // "none", "timeout" or "answered"
    bool closed = false;
    QString failure {};
};

QCoro::Task<PingOutcome> pingOnce(QUrl address)
{
    std::unique_ptr<WebSocketProbe> probe = co_await openWebSocketProbe(address);
    if (!probe)
        co_return PingOutcome { QStringLiteral("not connected") };
    PingOutcome outcome;
    try {
        outcome.answer = (co_await probe->ping()) ? QStringLiteral("answered") : QStringLiteral("none");
    } catch (const TimeoutError &) {
        outcome.answer = QStringLiteral("timeout");
    }
    outcome.closed = probe->isClosed();
    outcome.failure = probe->failure();
    co_return outcome;
}

TEST(WebSocketProbe, ClosesOnAFrameLargerThanAnEcho)
{
    // The echo answers the ping with one frame that announces just under 2 GiB, the most Qt's own
    // limits let through, and streams filler after it.
    MeasurementServerSwitches switches;
    switches.webSocketFrameBytes = (qint64(2) << 30) - 16;
    MeasurementServer server(switches);
    server.start();
    const PingOutcome outcome = test::waitFor(pingOnce(echoOf(server)));
    EXPECT_EQ(outcome.answer, QStringLiteral("none"));
    EXPECT_TRUE(outcome.closed);
    EXPECT_EQ(outcome.failure, QStringLiteral("the server sent a message larger than 125 bytes"));
    EXPECT_LT(server.counters().downloadBytesSent, qint64(64) << 20) << "the frame is not read on";

    // An ordinary echo closes nothing.
    server.setSwitches({});
    const PingOutcome echo = test::waitFor(pingOnce(echoOf(server)));
    EXPECT_EQ(echo.answer, QStringLiteral("answered"));
    EXPECT_FALSE(echo.closed);
    EXPECT_EQ(echo.failure, QString());
}

QCoro::Task<std::optional<double>> pingOf(WebSocketProbe *probe)
{
    co_return co_await probe->ping();
}

// A server that floods the probe and never reads: pings (each of which Qt answers into an unbounded buffer:
// gigabytes within a minute) or text messages beyond the one echo a ping asks for.
TEST(WebSocketProbe, ClosesAsFailedOnAFloodOfPingsOrMessages)
{
    struct Case {
        MeasurementServerSwitches::Flood flood;
        const char *failure;
    };
    const Case cases[] = {
        { MeasurementServerSwitches::Flood::pings, "the server left more than 8192 bytes unread" },
        { MeasurementServerSwitches::Flood::texts, "the server sent more messages than pings" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failure);
        MeasurementServerSwitches switches;
        switches.webSocketFlood = c.flood;
        MeasurementServer server(switches);
        server.start();
        std::unique_ptr<WebSocketProbe> probe = test::waitFor(openWebSocketProbe(echoOf(server)));
        ASSERT_TRUE(probe);
        // The first ping sets the flood off; a text flood answers it, a ping flood does not.
        try {
            test::waitFor(pingOf(probe.get()), 30s);
        } catch (const TimeoutError &) {
        }
        ASSERT_TRUE(test::spinUntil([&] { return probe->isClosed(); }, 30s));
        EXPECT_EQ(probe->failure(), QString::fromLatin1(c.failure));
        EXPECT_EQ(test::waitFor(pingOf(probe.get())), std::nullopt);
        // Closed within a few frames' worth past what the system's buffers take, not gigabytes later.
        EXPECT_LT(server.counters().downloadBytesSent, qint64(64) << 20);
    }
}

TEST(WebSocketProbe, IsNoneWhenTheUpgradeIsRefused)
{
    MeasurementServerSwitches switches;
    switches.refusals["/__ws"] = 403;
    MeasurementServer server(switches);
    server.start();
    EXPECT_TRUE(test::waitFor(pingTimes(echoOf(server), 1)).empty());
}

QCoro::Task<QStringList> silentPings(QUrl address)
{
    std::unique_ptr<WebSocketProbe> probe = co_await openWebSocketProbe(address);
    QStringList outcomes;
    for (int i = 0; i < 2; ++i) {
        try {
            const std::optional<double> answer = co_await probe->ping();
            outcomes.append(answer ? QStringLiteral("answer") : QStringLiteral("none"));
        } catch (const TimeoutError &) {
            outcomes.append(QStringLiteral("timeout"));
        }
    }
    probe->close();
    // After close every ping answers none at once.
    outcomes.append((co_await probe->ping()) ? QStringLiteral("answer") : QStringLiteral("none"));
    co_return outcomes;
}

TEST(WebSocketProbe, TimesOutWhenTheEchoStaysSilent)
{
    MeasurementServerSwitches switches;
    switches.stalls = { "/__ws" };
    MeasurementServer server(switches);
    server.start();
    EXPECT_EQ(test::waitFor(silentPings(echoOf(server))),
        (QStringList { QStringLiteral("timeout"), QStringLiteral("timeout"), QStringLiteral("none") }));
}

TEST(WebSocketProbe, AProbeThatGoesAwayAnswersEveryWaitingPingWithNone)
{
    MeasurementServerSwitches switches;
    switches.stalls = { "/__ws" };
    MeasurementServer server(switches);
    server.start();
    std::unique_ptr<WebSocketProbe> probe = test::waitFor(openWebSocketProbe(echoOf(server)));
    ASSERT_TRUE(probe);
    std::vector<Completion<std::optional<double>>> pings(3);
    for (auto &ping : pings)
        detail::settle<std::optional<double>>(pingOf(probe.get()), ping);
    probe.reset();
    // None, not a time-out at the pings' limit.
    for (auto &ping : pings)
        EXPECT_EQ(test::waitFor(ping.wait()), std::nullopt);
}

} // namespace
} // namespace lagwarden
