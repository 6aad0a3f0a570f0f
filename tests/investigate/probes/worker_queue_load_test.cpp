#include <QTimer>

#include <gtest/gtest.h>

#include "measurement_server.h"
#include "services/home/connection_test_timings.h"
#include "services/investigate/queue_locator/worker_queue_load.h"
#include "support/fake_clock.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

QCoro::Task<void> stopAfter(Completion<void> stop, std::chrono::milliseconds delay)
{
    co_await sleepFor(delay);
    stop.set();
}

QString baseUrlOf(const MeasurementServer &server)
{
    return QString::fromStdString(server.baseUrl());
}

TEST(WorkerQueueLoad, RunsFourUploadStreamsUntilTheStop)
{
    MeasurementServer server;
    server.start();
    test::FakeClock clock; // it stands still: the cache busters must still differ
    WorkerQueueLoad load(baseUrlOf(server), clock);
    Completion<void> stop;
    detach(stopAfter(stop, 400ms));
    test::waitFor(load.run(QueueLoadDirection::upload, stop));
    EXPECT_TRUE(stop.isDone());
    test::spinUntil([&] { return server.counters().peakUploads >= 4; });
    MeasurementServerCounters counters = server.counters();
    EXPECT_EQ(counters.peakUploads, 4);
    EXPECT_GE(counters.requests["POST /__up"], 4);
    EXPECT_EQ(counters.requests["GET /__down"], 0);
    EXPECT_GT(counters.uploadBytesReceived, 0);
}

TEST(WorkerQueueLoad, EndsTheDownloadsInFlightAtTheStop)
{
    MeasurementServerSwitches switches;
    // 25 MiB at 200 kB/s would take two minutes a body.
    switches.rateLimitBytesPerSecond = 200'000;
    MeasurementServer server(switches);
    server.start();
    test::FakeClock clock;
    WorkerQueueLoad load(baseUrlOf(server), clock);
    Completion<void> stop;
    detach(stopAfter(stop, 500ms));
    test::waitFor(load.run(QueueLoadDirection::download, stop), 30s);
    MeasurementServerCounters counters = server.counters();
    EXPECT_EQ(counters.peakDownloads, 4);
    EXPECT_EQ(counters.requests["GET /__down"], 4);
    EXPECT_GT(counters.downloadBytesSent, 0);
}

TEST(WorkerQueueLoad, EndsTheUploadsInFlightAtTheStop)
{
    MeasurementServerSwitches switches;
    switches.stalls = { "/__up" }; // read and never answered
    MeasurementServer server(switches);
    server.start();
    test::FakeClock clock;
    WorkerQueueLoad load(baseUrlOf(server), clock);
    Completion<void> stop;
    detach(stopAfter(stop, 300ms));
    test::waitFor(load.run(QueueLoadDirection::upload, stop), 15s);
    EXPECT_EQ(server.counters().requests["POST /__up"], 4);
    // The load object is still there: the stop alone closes the four connections, long before the
    // uploads' own 20 s limit would.
    EXPECT_TRUE(test::spinUntil([&] { return server.counters().openConnections == 0; }, 5s))
        << server.counters().openConnections << " connections still open";
}

TEST(WorkerQueueLoad, TriesAFailedTransferAgain)
{
    int port = 0;
    {
        MeasurementServer gone;
        gone.start();
        port = gone.port();
    }
    // Nothing listens at first: every connection is refused. The server that comes up later sees the
    // streams' next tries.
    MeasurementServerSwitches switches;
    switches.rateLimitBytesPerSecond = 1'000'000; // a body lasts until the stop
    MeasurementServer server(switches);
    QTimer::singleShot(250ms, [&] { server.start("127.0.0.1", port); });
    test::FakeClock clock;
    WorkerQueueLoad load(QStringLiteral("http://127.0.0.1:%1").arg(port), clock);
    Completion<void> stop;
    detach(stopAfter(stop, 1000ms));
    test::waitFor(load.run(QueueLoadDirection::download, stop), 15s);
    // All four streams outlived their refusals.
    EXPECT_EQ(server.counters().peakDownloads, 4);
    EXPECT_EQ(server.counters().requests["GET /__down"], 4);
}

} // namespace
} // namespace lagwarden
