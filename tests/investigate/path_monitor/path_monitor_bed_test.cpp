#include <chrono>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "models/investigate/path_run.h"
#include "support/network_test_bed.h"

namespace lagwarden {

void PrintTo(const PathHop &hop, std::ostream *out)
{
    *out << "TTL " << hop.ttl << " " << hop.address.value_or(QStringLiteral("(silent)")).toStdString();
}

namespace {

using namespace std::chrono;
using test::NetworkTestBed;

// The path monitor program in the client of a bed of three routers, with the end-to-end probes aimed at
// servers in the target, so that every probe of a round is answered and rounds follow the interval.
class PathMonitorOnTheBed : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto reason = NetworkTestBed::unavailableReason())
            GTEST_SKIP() << reason->toStdString();
        bed = std::make_unique<NetworkTestBed>(test::NetworkTestBedLayout::chain(3));
        echo = bed->startProcess(bed->target(), LAGWARDEN_UDP_ECHO, {});
        echoPort = echo->readLine();
        server = bed->startProcess(bed->target(), LAGWARDEN_MEASUREMENT_SERVER, { "--address", "0.0.0.0" });
        serverPort = server->readLine();
    }

    std::unique_ptr<test::BedProcess> monitor(QStringList extra)
    {
        QStringList arguments { "--target", bed->targetAddress(), "--seconds", "120", "--interval-ms", "100",
            "--probe-timeout-ms", "400", "--end-to-end-ms", "400", "--tcp-port", serverPort, "--dns-port", echoPort,
            "--full" };
        return bed->startProcess(bed->client(), LAGWARDEN_PATH_MONITOR, arguments + extra);
    }

    // Reads progress lines until every hop has `rounds` samples.
    static void readUntilRounds(test::BedProcess &process, size_t rounds)
    {
        for (;;) {
            const auto line = json::parse(process.readLine(seconds(60)).toStdString());
            ASSERT_TRUE(line && line->contains("rounds")) << "no progress line";
            if (line->at("rounds").get<size_t>() >= rounds)
                return;
        }
    }

    // The finished run the program prints last (progress lines before it are skipped).
    static Json finished(test::BedProcess &process)
    {
        for (;;) {
            auto line = json::parse(process.readLine(seconds(120)).toStdString());
            if (line && line->contains("run"))
                return *line;
        }
    }

    static PathRun runOf(const Json &output)
    {
        auto run = PathRun::fromJson(output.at("run"));
        EXPECT_TRUE(run) << output.dump();
        return run.value_or(PathRun {});
    }

    std::unique_ptr<NetworkTestBed> bed;
    std::unique_ptr<test::BedProcess> echo;
    std::unique_ptr<test::BedProcess> server;
    QString echoPort;
    QString serverPort;
};

TEST_F(PathMonitorOnTheBed, FillsSeriesAndBucketsForEveryHop)
{
    // A round every 100 ms on a clock 600 times as fast: a minute apart, so 80 rounds make 80 minutes and
    // the first twenty are folded into buckets.
    auto process = monitor({ "--rounds", "80", "--time-scale", "600" });
    const Json output = finished(*process);
    const PathRun run = runOf(output);
    EXPECT_TRUE(run.isNative());
    ASSERT_EQ(run.hops.size(), 4u) << output.at("hops").dump();
    for (int router = 1; router <= 3; ++router)
        EXPECT_EQ(run.hops[router - 1].hop, (PathHop { router, bed->routerAddress(router) }));
    EXPECT_EQ(run.hops[3].hop, (PathHop { 4, bed->targetAddress() }));
    EXPECT_EQ(run.destination(), &run.hops[3]);
    for (const HopSeries &series : run.hops) {
        SCOPED_TRACE(series.hop.ttl);
        EXPECT_FALSE(series.buckets.empty());
        EXPECT_FALSE(series.samples.empty());
        EXPECT_GT(series.recent().answered, 0);
        for (const HopBucket &bucket : series.buckets)
            EXPECT_GT(bucket.stats.answered, 0);
    }
    for (const ProtocolSeries &series : run.protocols) {
        SCOPED_TRACE(series.endpoint.toStdString());
        ASSERT_FALSE(series.samples.empty());
        EXPECT_TRUE(series.samples.back().ms);
    }
    // The summary the program prints agrees with the run.
    ASSERT_EQ(output.at("hops").size(), 4u);
    EXPECT_EQ(output.at("hops")[0].at("address"), bed->routerAddress(1).toStdString());
    EXPECT_GE(output.at("hops")[0].at("sent").get<int>(), 80);
}

TEST_F(PathMonitorOnTheBed, HopsBehindALinkThatGoesDownLoseTheirReplies)
{
    auto process = monitor({ "--progress", "--rounds", "30" });
    readUntilRounds(*process, 10);
    // The link between the second and the third router goes down on the third router's side.
    bed->run(bed->router(3), "ip", { "link", "set", "west", "down" });
    const PathRun run = runOf(finished(*process));
    ASSERT_EQ(run.hops.size(), 4u);
    for (const HopSeries &series : run.hops) {
        SCOPED_TRACE(series.hop.ttl);
        const auto &samples = series.samples;
        ASSERT_GE(samples.size(), 30u);
        // Before the link went down every hop answered.
        for (size_t i = 0; i < 8; ++i)
            EXPECT_TRUE(samples[i].ms) << "sample " << i;
        // The last rounds: the hops before the link still answer, the ones behind it are silent.
        const bool behind = series.hop.ttl >= 3;
        for (size_t i = samples.size() - 8; i < samples.size(); ++i)
            EXPECT_EQ(samples[i].ms.has_value(), !behind) << "sample " << i;
    }
}

TEST_F(PathMonitorOnTheBed, FindsARouteChangeAtRediscovery)
{
    auto process = monitor({ "--progress", "--rounds", "60", "--rediscovery-ms", "1000" });
    readUntilRounds(*process, 5);
    // A shortcut from the first router to the third, and the target's traffic through it: the second hop
    // is now the third router.
    auto holder = bed->startProcess(bed->router(3), "sleep", { "600" });
    const QString pid = QString::number(holder->process().processId());
    bed->run(bed->router(1), "ip", { "link", "add", "short1", "type", "veth", "peer", "name", "short3", "netns", pid });
    bed->run(bed->router(1), "ip", { "addr", "add", "198.51.100.65/29", "dev", "short1" });
    bed->run(bed->router(1), "ip", { "link", "set", "short1", "up" });
    bed->run(bed->router(3), "ip", { "addr", "add", "198.51.100.66/29", "dev", "short3" });
    bed->run(bed->router(3), "ip", { "link", "set", "short3", "up" });
    // Replies still go back through the second router: no reverse-path filter may drop what comes in here.
    bed->setSysctl(bed->router(3), "ipv4/conf/all/rp_filter", "0");
    bed->setSysctl(bed->router(3), "ipv4/conf/short3/rp_filter", "0");
    bed->run(bed->router(1), "ip", { "route", "replace", "203.0.113.0/24", "via", "198.51.100.66" });

    const PathRun run = runOf(finished(*process));
    EXPECT_GE(run.routeChanges, 1);
    ASSERT_GE(run.hops.size(), 3u);
    // Routers answer from the address the expired packet came in on: the shortcut's end.
    EXPECT_EQ(run.hops[1].hop, (PathHop { 2, QStringLiteral("198.51.100.66") }));
    EXPECT_EQ(run.hops[2].hop, (PathHop { 3, bed->targetAddress() }));
    // The relabelled hop kept the samples it took as the second router.
    EXPECT_GE(run.hops[1].samples.size(), 60u);
}

TEST_F(PathMonitorOnTheBed, ARestartRestoresTheSameRuns)
{
    QTemporaryDir support;
    auto first = monitor({ "--rounds", "5", "--support-dir", support.path() });
    const Json one = finished(*first);
    auto second = monitor({ "--rounds", "5", "--support-dir", support.path() });
    const Json two = finished(*second);
    ASSERT_EQ(two.at("restored").size(), 1u);
    EXPECT_EQ(two.at("restored")[0], one.at("run"));
    auto third = monitor({ "--rounds", "5", "--support-dir", support.path() });
    const Json three = finished(*third);
    EXPECT_EQ(three.at("restored"), Json::array({ one.at("run"), two.at("run") }));
}

} // namespace
} // namespace lagwarden
