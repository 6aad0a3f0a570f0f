#include <vector>

#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "services/probes/protocol_probe.h"
#include "services/probes/udp_ping_probe.h"
#include "support/wait_for.h"
#include "udp_responder.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::UdpResponder;
using Mode = UdpResponder::Mode;

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int value : values)
        out.append(char(value));
    return out;
}

TEST(DnsQuery, LaysOutTheHeaderTheLabelsTypeAndClass)
{
    EXPECT_EQ(dnsQuery(0x1234, QStringLiteral("a.bc")),
        bytes({ 0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a', 2, 'b', 'c', 0, 0, 1, 0, 1 }));
    EXPECT_EQ(dnsQuery(0xfffe, QStringLiteral("example.com")).left(2), bytes({ 0xff, 0xfe }));
    EXPECT_EQ(dnsAnswerId(bytes({ 0xab, 0xcd, 0x81 })), 0xabcd);
    EXPECT_EQ(dnsAnswerId(bytes({ 0xab })), std::nullopt);
    EXPECT_EQ(dnsAnswerId({}), std::nullopt);
}

TEST(ProbeTransportNames, RoundTrip)
{
    for (const ProbeTransport transport : { ProbeTransport::icmp, ProbeTransport::tcp, ProbeTransport::udp })
        EXPECT_EQ(parse<ProbeTransport>(nameOf(transport)), transport);
    EXPECT_EQ(nameOf(ProbeTransport::udp), "udp");
    EXPECT_EQ(parse<ProbeTransport>(QStringLiteral("UDP")), std::nullopt);
}

// Each way a resolver (or someone pretending to be one) can answer, for both DNS probes.
struct AnswerCase {
    const char *name;
    Mode mode;
    bool counts;
};

const AnswerCase answerCases[] = {
    { "the right answer", Mode::answers, true },
    { "another id", Mode::wrongId, false },
    { "one byte", Mode::oneByte, false },
    { "after the time-out", Mode::late, false },
    { "from another port", Mode::otherPort, false },
    { "from another address", Mode::otherAddress, false },
    { "decoys, then the right answer", Mode::wrongThenRight, true },
    { "nothing", Mode::silent, false },
};

class DnsProbeAnswers : public ::testing::TestWithParam<AnswerCase> { };

TEST_P(DnsProbeAnswers, CountOnlyTheQuestionsOwnAnswerFromWhereItWasAsked)
{
    UdpResponder responder;
    ASSERT_TRUE(responder.isBound());
    responder.setMode(GetParam().mode);
    responder.setLateBy(400ms);
    const auto timeout = 200ms;

    const SocketProtocolProbe probe(responder.port());
    const Stopwatch stopwatch;
    const std::optional<double> dns = test::waitFor(probe.udpDns(QStringLiteral("127.0.0.1"), timeout));
    if (GetParam().counts) {
        ASSERT_TRUE(dns);
        EXPECT_GT(*dns, 0.0);
        EXPECT_LT(*dns, double(timeout.count()));
    } else {
        EXPECT_EQ(dns, std::nullopt);
        EXPECT_GE(stopwatch.elapsedMilliseconds(), timeout.count());
    }

    UdpPingProbe ping(QStringLiteral("127.0.0.1"), responder.port(), timeout);
    const std::optional<double> udp = test::waitFor(ping.measure());
    if (GetParam().counts) {
        ASSERT_TRUE(udp);
        EXPECT_GT(*udp, 0.0);
        EXPECT_LT(*udp, double(timeout.count()));
    } else {
        EXPECT_EQ(udp, std::nullopt);
    }

    // Both asked the same question under ids of their own.
    const QList<QByteArray> questions = responder.questions();
    ASSERT_EQ(questions.size(), 2);
    EXPECT_EQ(questions[0].mid(2), dnsQuery(0, QString::fromLatin1(probeQueryName)).mid(2));
    EXPECT_EQ(questions[1].mid(2), questions[0].mid(2));
}

INSTANTIATE_TEST_SUITE_P(, DnsProbeAnswers, ::testing::ValuesIn(answerCases), [](const auto &info) {
    std::string name;
    for (const char c : std::string(info.param.name)) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    }
    return name;
});

TEST(UdpDns, SendsNothingForAHostName)
{
    UdpResponder responder;
    ASSERT_TRUE(responder.isBound());
    const SocketProtocolProbe probe(responder.port());
    EXPECT_EQ(test::waitFor(probe.udpDns(QStringLiteral("localhost"), 200ms)), std::nullopt);
    EXPECT_EQ(test::waitFor(probe.udpDns(QStringLiteral("127.0.0.1; rm"), 200ms)), std::nullopt);
    test::spinFor(50ms);
    EXPECT_TRUE(responder.questions().isEmpty());
}

TEST(UdpDns, EndsAtOnceWhenNoResolverListens)
{
    // A host that runs no resolver answers the question with a port-unreachable: the probe ends then, as
    // a path monitor's round must not wait its whole time-out for it (an hour here).
    quint16 closed = 0;
    {
        QUdpSocket socket;
        ASSERT_TRUE(socket.bind(QHostAddress::LocalHost, 0));
        closed = socket.localPort();
    }
    const SocketProtocolProbe probe(closed);
    EXPECT_EQ(test::waitFor(probe.udpDns(QStringLiteral("127.0.0.1"), std::chrono::hours(1)), 30s), std::nullopt);
}

TEST(UdpDns, AsksAnIpv6LiteralOverAnIpv6Socket)
{
    UdpResponder responder(QHostAddress::LocalHostIPv6);
    if (!responder.isBound())
        GTEST_SKIP() << "no IPv6 loopback here";
    const SocketProtocolProbe probe(responder.port());
    EXPECT_TRUE(test::waitFor(probe.udpDns(QStringLiteral("::1"), 1000ms)));
    ASSERT_EQ(responder.questions().size(), 1);
}

TEST(UdpPingProbe, RoutesAnswersToTheirQuestionsOverOneSocket)
{
    UdpResponder responder;
    ASSERT_TRUE(responder.isBound());
    // Four pings in flight at once, answered last first.
    responder.setMode(Mode::reversed);
    responder.setBatch(4);
    UdpPingProbe ping(QStringLiteral("127.0.0.1"), responder.port(), 2000ms);
    std::vector<QCoro::Task<std::optional<double>>> running;
    for (int i = 0; i < 4; ++i)
        running.push_back(ping.measure());
    for (auto &task : running)
        EXPECT_TRUE(test::waitFor(std::move(task)));
    ASSERT_EQ(responder.questions().size(), 4);

    // A late answer finds no waiter: the ping that waited for it has already given up, and the next
    // ping is answered by its own.
    responder.setMode(Mode::late);
    responder.setLateBy(300ms);
    UdpPingProbe impatient(QStringLiteral("127.0.0.1"), responder.port(), 100ms);
    EXPECT_EQ(test::waitFor(impatient.measure()), std::nullopt);
    const int sentBefore = responder.sent();
    ASSERT_TRUE(test::spinUntil([&] { return responder.sent() > sentBefore; }));
    test::spinFor(20ms);
    responder.setMode(Mode::answers);
    EXPECT_TRUE(test::waitFor(impatient.measure()));
}

TEST(UdpPingProbe, AQuestionThatLostItsIdSlotLeavesTheLaterQuestionWaiting)
{
    UdpResponder responder;
    ASSERT_TRUE(responder.isBound());
    // The first question is never answered; the second, with the same id, is answered 450 ms after it
    // was sent: after the first has timed out (600 ms), before its own time-out (at 300 + 600 ms).
    responder.setMode(Mode::allButFirst);
    responder.setLateBy(450ms);
    UdpPingProbe ping(QStringLiteral("127.0.0.1"), responder.port(), 600ms);
    ping.setQueryIdSource([] { return quint16(7); });
    QCoro::Task<std::optional<double>> first = ping.measure();
    test::spinFor(300ms);
    QCoro::Task<std::optional<double>> second = ping.measure();
    EXPECT_EQ(test::waitFor(std::move(first)), std::nullopt);
    // The first one's time-out must not take the slot the second one holds.
    const std::optional<double> answered = test::waitFor(std::move(second));
    ASSERT_TRUE(answered);
    EXPECT_GE(*answered, 450.0);
    ASSERT_EQ(responder.questions().size(), 2);
    EXPECT_EQ(dnsAnswerId(responder.questions()[1]), 7);
}

TEST(UdpPingProbe, GivesNoneForAResolverThatIsNoAddress)
{
    UdpPingProbe ping(QStringLiteral("resolver.example"), 53, 100ms);
    EXPECT_EQ(test::waitFor(ping.measure()), std::nullopt);
}

TEST(UdpPingProbe, EndsThePingsInFlightWhenItGoes)
{
    UdpResponder responder;
    ASSERT_TRUE(responder.isBound());
    responder.setMode(Mode::silent);
    auto ping = std::make_unique<UdpPingProbe>(QStringLiteral("127.0.0.1"), responder.port(), 60'000ms);
    QCoro::Task<std::optional<double>> waiting = ping->measure();
    ASSERT_TRUE(test::spinUntil([&] { return !responder.questions().isEmpty(); }));
    ping.reset();
    EXPECT_EQ(test::waitFor(std::move(waiting), 5000ms), std::nullopt);
}

TEST(TcpConnect, TimesTheSetUpToAListenerAndGivesNoneForAClosedPort)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const SocketProtocolProbe probe;
    const std::optional<double> open
        = test::waitFor(probe.tcpConnect(QStringLiteral("127.0.0.1"), server.serverPort(), 5000ms));
    ASSERT_TRUE(open);
    EXPECT_GT(*open, 0.0);
    // A host name is resolved as part of the connection.
    EXPECT_TRUE(test::waitFor(probe.tcpConnect(QStringLiteral("localhost"), server.serverPort(), 5000ms)));
    // The probe sends nothing and closes at once.
    ASSERT_TRUE(test::spinUntil([&] { return server.hasPendingConnections(); }));
    QTcpSocket *accepted = server.nextPendingConnection();
    ASSERT_TRUE(test::spinUntil([&] { return accepted->state() != QAbstractSocket::ConnectedState; }));
    EXPECT_EQ(accepted->bytesAvailable(), 0);

    const quint16 closedPort = server.serverPort();
    server.close();
    // Refused: it does not wait out its time-out.
    const Stopwatch stopwatch;
    EXPECT_EQ(test::waitFor(probe.tcpConnect(QStringLiteral("127.0.0.1"), closedPort, 30'000ms)), std::nullopt);
    EXPECT_LT(stopwatch.elapsedMilliseconds(), 30'000);
    EXPECT_EQ(test::waitFor(probe.tcpConnect(QStringLiteral("no-such-host.invalid"), 443, 30'000ms)), std::nullopt);
}

} // namespace
} // namespace lagwarden
