#include <algorithm>
#include <iostream>

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QUdpSocket>
#include <QUrl>

#include "core/clock.h"
#include "models/investigate/upload_lag_reading.h"
#include "services/home/connection_test_timings.h"
#include "services/investigate/ecn_path_check.h"
#include "services/investigate/gateway_stall_check.h"
#include "services/investigate/queue_locator/queue_locator.h"
#include "services/investigate/queue_locator/worker_queue_load.h"
#include "services/probes/native/linux_icmp_probes.h"
#include "support/bed_controller_kit.h"
#include "support/network_test_bed.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::LinkDirection;
using test::NetworkTestBed;

std::shared_ptr<TosHopProbe> probeNamed(const Json &arguments)
{
    if (arguments.value("backend", std::string("linux-icmp-raw")) == "linux-icmp-dgram")
        return std::make_shared<LinuxPingSocketProbe>();
    return std::make_shared<LinuxRawIcmpProbe>();
}

QString textArgument(const Json &arguments, const char *key)
{
    return QString::fromStdString(arguments.at(key).get<std::string>());
}

// Inside the client: one queue-locator run against the measurement server in the target.
LAGWARDEN_BED_ROUTINE(locateQueue)
{
    const SystemClock clock;
    Json result;
    {
        QueueLocator locator(probeNamed(arguments), textArgument(arguments, "baseUrl"), clock);
        result = test::waitFor(locator.run(textArgument(arguments, "target")), 180s).toJson();
    }
    test::drainBackgroundWork();
    return result;
}

// The round trips of the system's ping from here to `address`, twelve echoes 350 ms apart (the locator's
// round spacing), as they came back. The event loop turns meanwhile: a load that runs beside it keeps
// sending (blocked in waitForFinished, it would stall once the socket buffers have drained).
Json systemPingRtts(const QString &address)
{
    QProcess ping;
    QEventLoop loop;
    QObject::connect(&ping, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30s, &loop, &QEventLoop::quit);
    ping.start("/bin/ping", { "-n", "-c", "12", "-i", "0.35", address });
    if (ping.waitForStarted(10'000))
        loop.exec();
    const QString out = QString::fromUtf8(ping.readAllStandardOutput());
    Json rtts = Json::array();
    static const QRegularExpression time(QStringLiteral("time=([0-9.]+) ms"));
    for (auto it = time.globalMatch(out); it.hasNext();)
        rtts.push_back(it.next().captured(1).toDouble());
    return rtts;
}

// Their median; -1 when none came back. The median, so that the first echoes after a load's stop, which
// may still wait behind what the queue holds, do not count for the line as it is.
double medianMs(const Json &rtts)
{
    return rtts.empty() ? -1.0 : medianOf(rtts.get<std::vector<double>>());
}

// Inside the client: the system ping's round trip to `address` while idle, then while the queue load
// runs in `direction` (the same warm-up as the locator's), then right after the load's stop, with the
// load itself still there (as the locator's is after a run).
LAGWARDEN_BED_ROUTINE(pingUnderLoad)
{
    const QString address = textArgument(arguments, "address");
    const SystemClock clock;
    Json result;
    const auto measure = [&](const char *phase) {
        const Json rtts = systemPingRtts(address);
        result[std::string(phase) + "Ms"] = medianMs(rtts);
        result[std::string(phase) + "Rtts"] = rtts;
    };
    measure("idle");
    {
        WorkerQueueLoad load(textArgument(arguments, "baseUrl"), clock);
        Completion<void> stop;
        auto running = load.run(
            arguments.at("direction") == "upload" ? QueueLoadDirection::upload : QueueLoadDirection::download, stop);
        test::waitFor(sleepFor(1200ms));
        measure("loaded");
        stop.set();
        test::waitFor(std::move(running));
        if (arguments.value("after", false)) {
            // What this machine still has to send to the server, right after the stop (the closing of
            // aborted transfers is queued for the next turn of the loop).
            test::waitFor(sleepFor(0ms));
            QProcess ss;
            ss.start("/usr/bin/ss",
                { "-tnH", "state", "established", "dst", QUrl(textArgument(arguments, "baseUrl")).host() });
            ss.waitForFinished(10'000);
            qint64 queued = 0;
            for (const QString &line : QString::fromUtf8(ss.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
                queued += line.simplified().section(' ', 1, 1).toLongLong();
            result["queuedBytesAfterStop"] = queued;
            measure("after");
        }
    }
    test::drainBackgroundWork();
    return result;
}

// The bytes this node has sent out of its link to router 1 so far.
qint64 sentBytes()
{
    QFile file(QStringLiteral("/sys/class/net/east/statistics/tx_bytes"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("no transmit counter");
    return file.readAll().trimmed().toLongLong();
}

// Inside the client: the rate the upload load sends at over the window the locator samples in (after
// its warm-up, twelve rounds of 350 ms), in megabits per second, and the system ping's round trips to
// `address` over that window.
LAGWARDEN_BED_ROUTINE(uploadLoadRate)
{
    const SystemClock clock;
    Json result;
    {
        WorkerQueueLoad load(textArgument(arguments, "baseUrl"), clock);
        Completion<void> stop;
        auto running = load.run(QueueLoadDirection::upload, stop);
        test::waitFor(sleepFor(1200ms));
        const qint64 before = sentBytes();
        const Stopwatch window;
        const Json rtts = systemPingRtts(textArgument(arguments, "address"));
        const double seconds = double(window.elapsedMilliseconds()) / 1000.0;
        result["mbitPerSecond"] = double(sentBytes() - before) * 8.0 / 1e6 / seconds;
        result["loadedRtts"] = rtts;
        result["loadedMs"] = medianMs(rtts);
        stop.set();
        test::waitFor(std::move(running));
    }
    test::drainBackgroundWork();
    return result;
}

// Inside the client: one gateway stall check towards the target, with UDP bursts into the target every
// `burstEveryMs` (0: none), `burstBytes` each.
LAGWARDEN_BED_ROUTINE(stallCheck)
{
    GatewayStallSettings settings;
    settings.rounds = arguments.at("rounds").get<int>();
    settings.interval = std::chrono::milliseconds(arguments.at("intervalMs").get<int>());
    settings.target = textArgument(arguments, "target");
    QUdpSocket socket;
    QTimer bursts;
    const QHostAddress target(settings.target);
    const QByteArray datagram(1000, '\0');
    const int count = arguments.value("burstBytes", 0) / 1000;
    QObject::connect(&bursts, &QTimer::timeout, [&] {
        for (int i = 0; i < count; ++i)
            socket.writeDatagram(datagram, target, 9);
    });
    if (const int every = arguments.value("burstEveryMs", 0))
        bursts.start(every);
    Json result;
    {
        GatewayStallCheck check(probeNamed(arguments), settings);
        const GatewayStallResult stall = test::waitFor(check.run(), 180s);
        result = Json { { "locus", json::string(nameOf(stall.locus)) }, { "rounds", stall.rounds },
            { "stalledRounds", stall.stalledRounds }, { "supported", stall.supported },
            { "blamedTtl", stall.blamedPoint ? Json(stall.blamedPoint->ttl) : Json() }, { "points", Json::array() } };
        for (const StallPoint &point : stall.points) {
            result["points"].push_back(Json { { "address", json::string(point.address) }, { "ttl", point.ttl },
                { "medianMs", point.medianMs() ? Json(*point.medianMs()) : Json() },
                { "stalled", point.stalledRounds().size() } });
        }
    }
    bursts.stop();
    test::drainBackgroundWork();
    return result;
}

// Inside the client: both ECN walks towards the target.
LAGWARDEN_BED_ROUTINE(ecnWalk)
{
    const SystemClock clock;
    Json result;
    {
        EcnPathCheck check(probeNamed(arguments), clock);
        const EcnPathPair pair = test::waitFor(check.runBoth(textArgument(arguments, "target")), 180s);
        result = Json { { "l4s", pair.l4s.toJson() }, { "classic", pair.classic ? pair.classic->toJson() : Json() } };
    }
    test::drainBackgroundWork();
    return result;
}

class PathToolsOnTheBed : public test::BedTest {
protected:
    // The measurement server in the target; its base address.
    QString startServer(NetworkTestBed &bed)
    {
        _server = bed.startProcess(bed.target(), LAGWARDEN_MEASUREMENT_SERVER, { "--address", "0.0.0.0" });
        return QString("http://%1:%2").arg(bed.targetAddress()).arg(_server->readLine().toInt());
    }

    // The router drops echo requests to its own addresses (many real ones do): the locator times it by
    // TTL-limited probes and its time-exceeded answers.
    static void refuseEchoes(NetworkTestBed &bed, int number)
    {
        const int router = bed.router(number);
        bed.run(router, "nft", { "add", "table", "ip", "noecho" });
        bed.run(router, "nft", { "add", "chain", "ip", "noecho", "in", "{ type filter hook input priority 0; }" });
        bed.run(router, "nft", { "add", "rule", "ip", "noecho", "in", "icmp", "type", "echo-request", "drop" });
    }

    static const Json &finding(const Json &result, const char *direction)
    {
        for (const Json &entry : result.at("findings")) {
            if (entry.at("direction") == direction)
                return entry;
        }
        throw std::runtime_error(std::string("no finding for ") + direction);
    }

    std::unique_ptr<test::BedProcess> _server;
};

// A queue that lets packets wait up to 200 ms at 8 Mbit/s: a full one adds far more than 15 ms.
const test::TokenBucket smallQueue { "8mbit", 3000, 200 };

TEST_F(PathToolsOnTheBed, TheQueueLocatorNamesTheRouterBehindTheQueue)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    const QString baseUrl = startServer(bed);
    // The link between routers 1 and 2, on the way back: what a download fills. Router 2's answers and
    // the target's wait in it; router 1's do not.
    bed.shapeLink(1, LinkDirection::towardClient, smallQueue);
    for (int number = 1; number <= 3; ++number)
        refuseEchoes(bed, number);
    const Json result = bed.runInside(bed.client(), "locateQueue",
        { { "baseUrl", baseUrl.toStdString() }, { "target", bed.targetAddress().toStdString() } }, 240s);
    std::cout << "queue on link 1 toward the client: " << result.dump() << "\n";
    ASSERT_TRUE(result.at("supported").get<bool>()) << result.dump();
    ASSERT_EQ(result.at("hops").size(), 4u) << result.dump();
    for (int i = 0; i < 3; ++i) {
        // Linux routers send their time-exceeded answers with type-of-service 0xc0: no router's reply
        // counts as ordinary traffic, and the analysis falls back on every measured hop.
        EXPECT_FALSE(result.at("hops")[i].at("viaEcho").get<bool>());
        EXPECT_EQ(result.at("hops")[i].at("replyDscp"), 48) << result.dump();
    }
    EXPECT_TRUE(result.at("hops")[3].at("isTarget").get<bool>());
    const Json &download = finding(result, "download");
    EXPECT_EQ(download.at("locus"), "provider") << result.dump();
    EXPECT_EQ(download.at("lastFlatTtl"), 1) << result.dump();
    EXPECT_EQ(download.at("firstRiseTtl"), 2) << result.dump();
    EXPECT_GE(download.at("endRiseMs").get<double>(), 15.0);
    EXPECT_EQ(finding(result, "upload").at("locus"), "none") << result.dump();
}

TEST_F(PathToolsOnTheBed, TheLocusMovesWithTheQueue)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    const QString baseUrl = startServer(bed);
    // Now between the client and router 1, on the way out: what an upload fills, before the first router.
    bed.shapeLink(0, LinkDirection::towardTarget, smallQueue);
    const Json result = bed.runInside(bed.client(), "locateQueue",
        { { "baseUrl", baseUrl.toStdString() }, { "target", bed.targetAddress().toStdString() } }, 240s);
    std::cout << "queue on link 0 toward the target: " << result.dump() << "\n";
    ASSERT_TRUE(result.at("supported").get<bool>()) << result.dump();
    // These routers answer echoes to their own address, and are timed that way.
    ASSERT_EQ(result.at("hops").size(), 4u) << result.dump();
    EXPECT_TRUE(result.at("hops")[0].at("viaEcho").get<bool>());
    const Json &upload = finding(result, "upload");
    EXPECT_EQ(upload.at("locus"), "local") << result.dump();
    EXPECT_EQ(upload.at("firstRiseTtl"), 1) << result.dump();
    EXPECT_TRUE(upload.at("lastFlatTtl").is_null());
    EXPECT_EQ(finding(result, "download").at("locus"), "none") << result.dump();
}

// A deep queue on a fast link beyond the first router, on the way out: the upload load fills the link's
// queue, and the locator's upload phase finds the queue behind router 1. (What the load reaches is judged
// by the queue it built, as router 2's answers show it: its rate over the window is a figure a machine
// starved by other work can miss.)
TEST_F(PathToolsOnTheBed, TheUploadPhaseFindsADeepQueueAtTheRouterBehindIt)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    const QString baseUrl = startServer(bed);
    bed.shapeLink(1, LinkDirection::towardTarget, { "30mbit", 15000, 200 });
    const Json rate = bed.runInside(bed.client(), "uploadLoadRate",
        { { "baseUrl", baseUrl.toStdString() }, { "address", bed.routerAddress(2).toStdString() } });
    std::cout << "upload load through a 30 Mbit/s queue on link 1: " << rate.dump() << "\n";
    // The queue holds 200 ms. A sender starved by other work on the machine runs a little below the link's
    // rate, and the queue it keeps is shorter (94 ms at 28.3 Mbit/s beside two suites); a quarter of the
    // queue is still more than three times the rise the locator names a queue by.
    const Json &loaded = rate.at("loadedRtts");
    ASSERT_FALSE(loaded.empty()) << rate.dump();
    EXPECT_GT(std::max_element(loaded.begin(), loaded.end())->get<double>(), 0.25 * 200) << rate.dump();
    const Json result = bed.runInside(bed.client(), "locateQueue",
        { { "baseUrl", baseUrl.toStdString() }, { "target", bed.targetAddress().toStdString() } }, 240s);
    std::cout << "deep queue on link 1 toward the target: " << result.dump() << "\n";
    ASSERT_TRUE(result.at("supported").get<bool>()) << result.dump();
    const Json &upload = finding(result, "upload");
    EXPECT_EQ(upload.at("locus"), "provider") << result.dump();
    EXPECT_EQ(upload.at("lastFlatTtl"), 1) << result.dump();
    EXPECT_EQ(upload.at("firstRiseTtl"), 2) << result.dump();
    EXPECT_GE(upload.at("endRiseMs").get<double>(), 15.0) << result.dump();
    EXPECT_EQ(finding(result, "download").at("locus"), "none") << result.dump();
}

// The figure beside the locator's: what the system's ping sees at router 2 under the same download.
TEST_F(PathToolsOnTheBed, TheSystemPingSeesTheSameRiseAtTheNamedRouter)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    const QString baseUrl = startServer(bed);
    bed.shapeLink(1, LinkDirection::towardClient, smallQueue);
    const Json near = bed.runInside(bed.client(), "pingUnderLoad",
        { { "baseUrl", baseUrl.toStdString() }, { "address", bed.routerAddress(1).toStdString() },
            { "direction", "download" } });
    const Json named = bed.runInside(bed.client(), "pingUnderLoad",
        { { "baseUrl", baseUrl.toStdString() }, { "address", bed.routerAddress(2).toStdString() },
            { "direction", "download" } });
    std::cout << "system ping under download, router 1: " << near.dump() << ", router 2: " << named.dump() << "\n";
    EXPECT_LT(near.at("loadedMs").get<double>() - near.at("idleMs").get<double>(), 15.0) << near.dump();
    EXPECT_GT(named.at("loadedMs").get<double>() - named.at("idleMs").get<double>(), 15.0) << named.dump();
}

// The load of a run is gone at its stop: a measurement that starts right after finds the line idle.
TEST_F(PathToolsOnTheBed, AMeasurementRightAfterTheLoadsStopSeesNoLoad)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(1));
    const QString baseUrl = startServer(bed);
    // The client's way out, what an upload fills; a queue that holds half a second.
    bed.shapeLink(0, LinkDirection::towardTarget, { "8mbit", 3000, 500 });
    const Json result = bed.runInside(bed.client(), "pingUnderLoad",
        { { "baseUrl", baseUrl.toStdString() }, { "address", bed.routerAddress(1).toStdString() },
            { "direction", "upload" }, { "after", true } });
    std::cout << "system ping around an upload load: " << result.dump() << "\n";
    const double idle = result.at("idleMs").get<double>();
    ASSERT_GE(idle, 0.0) << result.dump();
    // The load filled the queue.
    const auto &loaded = result.at("loadedRtts");
    ASSERT_FALSE(loaded.empty()) << result.dump();
    EXPECT_GT(std::max_element(loaded.begin(), loaded.end())->get<double>() - idle, 15.0) << result.dump();
    EXPECT_EQ(result.at("queuedBytesAfterStop"), 0) << result.dump();
    EXPECT_LT(result.at("afterMs").get<double>() - idle, 15.0) << result.dump();
}

// Router 2 drops echo requests to itself: it answers only with time-exceeded, whose replies travel as
// network control (DSCP 48) while routers 1 and 3 answer their own echoes as ordinary traffic. Its rise
// still places the queue; it only may not count as flat.
TEST_F(PathToolsOnTheBed, TheQueueLocatorSeesTheRiseAtARouterThatOnlyAnswersItsTimeExceeded)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    const QString baseUrl = startServer(bed);
    // The second router's link toward the client: router 2's answers and everything behind it wait there.
    bed.shapeLink(1, LinkDirection::towardClient, smallQueue);
    refuseEchoes(bed, 2);
    const Json result = bed.runInside(bed.client(), "locateQueue",
        { { "baseUrl", baseUrl.toStdString() }, { "target", bed.targetAddress().toStdString() } }, 240s);
    std::cout << "queue on link 1, router 2 without echoes: " << result.dump() << "\n";
    ASSERT_EQ(result.at("hops").size(), 4u) << result.dump();
    EXPECT_TRUE(result.at("hops")[0].at("viaEcho").get<bool>());
    EXPECT_FALSE(result.at("hops")[1].at("viaEcho").get<bool>());
    EXPECT_EQ(result.at("hops")[1].at("replyDscp"), 48) << result.dump();
    EXPECT_TRUE(result.at("hops")[2].at("viaEcho").get<bool>());
    const Json &download = finding(result, "download");
    EXPECT_EQ(download.at("locus"), "provider") << result.dump();
    EXPECT_EQ(download.at("lastFlatTtl"), 1) << result.dump();
    EXPECT_EQ(download.at("firstRiseTtl"), 2) << result.dump();
}

// A target that never answers: no verdict about queues, whatever the routers before it showed.
TEST_F(PathToolsOnTheBed, TheQueueLocatorGivesNoQueueVerdictWhenTheTargetNeverAnswers)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    const QString baseUrl = startServer(bed);
    bed.setTargetAnswersEcho(false);
    const Json result = bed.runInside(bed.client(), "locateQueue",
        { { "baseUrl", baseUrl.toStdString() }, { "target", bed.targetAddress().toStdString() } }, 240s);
    std::cout << "queue locator, silent target: " << result.dump() << "\n";
    ASSERT_TRUE(result.at("supported").get<bool>()) << result.dump();
    ASSERT_EQ(result.at("hops").size(), 3u) << result.dump();
    for (const char *direction : { "download", "upload" }) {
        SCOPED_TRACE(direction);
        EXPECT_EQ(finding(result, direction).at("locus"), "unknown") << result.dump();
    }
}

TEST_F(PathToolsOnTheBed, TheStallCheckSeesNoStallOnAQuietPath)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    const Json result = bed.runInside(bed.client(), "stallCheck",
        { { "rounds", 40 }, { "intervalMs", 100 }, { "target", bed.targetAddress().toStdString() } });
    std::cout << "quiet stall check: " << result.dump() << "\n";
    EXPECT_TRUE(result.at("supported").get<bool>());
    EXPECT_EQ(result.at("locus"), "none");
    EXPECT_EQ(result.at("rounds"), 40);
    EXPECT_EQ(result.at("stalledRounds"), 0);
    ASSERT_EQ(result.at("points").size(), 4u) << result.dump();
    EXPECT_EQ(result.at("points")[0].at("ttl"), 1);
    EXPECT_EQ(result.at("points")[0].at("address"), bed.routerAddress(1).toStdString());
    EXPECT_EQ(result.at("points")[3].at("ttl"), 64);
}

TEST_F(PathToolsOnTheBed, TheStallCheckBlamesTheRouterThatSharesTheStalls)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    // 1 Mbit/s between routers 1 and 2: a 60 kB burst keeps what follows it waiting about half a second.
    bed.shapeLink(1, LinkDirection::towardTarget, { "1mbit", 3000, 800 });
    const Json result = bed.runInside(bed.client(), "stallCheck",
        { { "rounds", 40 }, { "intervalMs", 200 }, { "target", bed.targetAddress().toStdString() },
            { "burstEveryMs", 1500 }, { "burstBytes", 60'000 } });
    std::cout << "stall check with bursts on link 1: " << result.dump() << "\n";
    EXPECT_TRUE(result.at("supported").get<bool>());
    EXPECT_EQ(result.at("locus"), "provider") << result.dump();
    EXPECT_EQ(result.at("blamedTtl"), 2) << result.dump();
    EXPECT_GE(result.at("stalledRounds").get<int>(), 3);
    EXPECT_EQ(result.at("points")[0].at("stalled"), 0) << result.dump();
}

// One lost answer at hop 2 during the discovery no longer drops that router for the run: router 2
// drops two of every three probes that expire there, the discovery's first two among them.
TEST_F(PathToolsOnTheBed, TheStallCheckAsksALostHopAgainAndBlamesIt)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    const int router = bed.router(2);
    bed.run(router, "nft", { "add", "table", "ip", "lossy" });
    bed.run(router, "nft", { "add", "chain", "ip", "lossy", "in", "{ type filter hook prerouting priority 0; }" });
    bed.run(router, "nft",
        { "add", "rule", "ip", "lossy", "in", "ip", "ttl", "1", "icmp", "type", "echo-request", "numgen", "inc", "mod",
            "3", "!=", "2", "drop" });
    bed.shapeLink(1, LinkDirection::towardTarget, { "1mbit", 3000, 800 });
    const Json result = bed.runInside(bed.client(), "stallCheck",
        { { "rounds", 40 }, { "intervalMs", 200 }, { "target", bed.targetAddress().toStdString() },
            { "burstEveryMs", 1500 }, { "burstBytes", 60'000 } });
    std::cout << "stall check, hop 2 losing its first answers: " << result.dump() << "\n";
    ASSERT_EQ(result.at("points").size(), 4u) << result.dump();
    EXPECT_EQ(result.at("points")[1].at("ttl"), 2) << result.dump();
    EXPECT_EQ(result.at("locus"), "provider") << result.dump();
    EXPECT_EQ(result.at("blamedTtl"), 2) << result.dump();
}

// Router 2 refuses to forward: every probe towards the target comes back as its "unreachable". Those
// are no answers of the target, although they stall with router 2 behind the bursts.
TEST_F(PathToolsOnTheBed, TheStallCheckTakesNoRoutersAnswerForTheTargets)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    bed.setHopBehaviour(2, test::HopBehaviour::rejects);
    bed.shapeLink(1, LinkDirection::towardTarget, { "1mbit", 3000, 800 });
    const Json result = bed.runInside(bed.client(), "stallCheck",
        { { "rounds", 40 }, { "intervalMs", 200 }, { "target", bed.targetAddress().toStdString() },
            { "burstEveryMs", 1500 }, { "burstBytes", 60'000 } });
    std::cout << "stall check, target behind a refusing router: " << result.dump() << "\n";
    EXPECT_TRUE(result.at("supported").get<bool>());
    EXPECT_EQ(result.at("rounds"), 40);
    EXPECT_EQ(result.at("locus"), "none") << result.dump();
    EXPECT_TRUE(result.at("blamedTtl").is_null()) << result.dump();
    ASSERT_FALSE(result.at("points").empty());
    EXPECT_TRUE(result.at("points").back().at("medianMs").is_null()) << result.dump();
}

class EcnOnTheBed : public PathToolsOnTheBed { };

TEST_F(EcnOnTheBed, TheMarksArriveIntactWithoutARule)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    const Json result = bed.runInside(bed.client(), "ecnWalk", { { "target", bed.targetAddress().toStdString() } });
    std::cout << "ECN walk, no rule: " << result.dump() << "\n";
    for (const char *walk : { "l4s", "classic" }) {
        SCOPED_TRACE(walk);
        const Json &check = result.at(walk);
        EXPECT_EQ(check.at("verdict"), "preserved");
        EXPECT_EQ(check.at("lastIntactTtl"), 3);
        EXPECT_EQ(check.at("backend"), "linux-icmp-raw");
        EXPECT_TRUE(check.at("reachedTarget").get<bool>());
        ASSERT_EQ(check.at("hops").size(), 3u);
        EXPECT_EQ(check.at("hops")[1].at("address"), bed.routerAddress(2).toStdString());
        EXPECT_EQ(check.at("hops")[1].at("answers"), 3);
    }
    EXPECT_EQ(result.at("l4s").at("hops")[0].at("ecn"), "ECT(1)");
    EXPECT_EQ(result.at("classic").at("hops")[0].at("ecn"), "ECT(0)");
}

TEST_F(EcnOnTheBed, ARouterThatClearsTheBitsIsWhereTheMarkStops)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    // Router 2 clears the ECN field of everything it receives, before it decides to forward or answer.
    const int router = bed.router(2);
    bed.run(router, "nft", { "add", "table", "ip", "bleach" });
    bed.run(router, "nft", { "add", "chain", "ip", "bleach", "in", "{ type filter hook prerouting priority -150; }" });
    bed.run(router, "nft", { "add", "rule", "ip", "bleach", "in", "ip", "ecn", "set", "not-ect" });
    const Json result = bed.runInside(bed.client(), "ecnWalk", { { "target", bed.targetAddress().toStdString() } });
    std::cout << "ECN walk, router 2 clears: " << result.dump() << "\n";
    for (const char *walk : { "l4s", "classic" }) {
        SCOPED_TRACE(walk);
        const Json &check = result.at(walk);
        EXPECT_EQ(check.at("verdict"), "cleared");
        EXPECT_EQ(check.at("lastIntactTtl"), 1);
        EXPECT_EQ(check.at("firstChangedTtl"), 2);
        EXPECT_EQ(check.at("hops")[1].at("ecn"), "Not-ECT");
    }
}

TEST_F(EcnOnTheBed, ThePingSocketCannotReadTheMarksAndSaysSo)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
    const Json result = bed.runInside(bed.client(), "ecnWalk",
        { { "target", bed.targetAddress().toStdString() }, { "backend", "linux-icmp-dgram" } });
    EXPECT_EQ(result.at("l4s").at("verdict"), "unsupported");
    EXPECT_EQ(result.at("l4s").at("backend"), "linux-icmp-dgram");
    EXPECT_TRUE(result.at("classic").is_null());
}

} // namespace
} // namespace lagwarden
