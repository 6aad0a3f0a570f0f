#include <chrono>
#include <iostream>

#include <QHostAddress>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/json.h"
#include "services/platform/desktop_command_runner.h"
#include "services/probes/ping_monitor_service.h"
#include "services/watch/live_incident_monitor.h"
#include "services/watch/live_incident_store.h"
#include "support/network_test_bed.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono;
using test::NetworkTestBed;

// The wall clock, running `factor` times as fast from the moment it is made: with pings every 250 ms and a
// factor of 4 the monitor sees one sample a second, as in the program, and its 30 s of recovery take 7.5 s.
class FastClock final : public Clock {
public:
    explicit FastClock(int factor)
        : _factor(factor)
    {
    }
    Instant now() const override { return _start.addMicroseconds(_stopwatch.elapsedMicroseconds() * _factor); }

private:
    int _factor;
    Instant _start = SystemClock().now();
    Stopwatch _stopwatch;
};

// Inside the client: the ping monitor samples the target and feeds a live incident monitor over its store
// file. After a healthy baseline the routine fills the token-bucket queue in front of the target with UDP
// datagrams for a while, then stops and waits for the incident to end. Gives the incidents as the monitor
// and the file hold them, and the samples seen in each phase.
LAGWARDEN_BED_ROUTINE(liveIncidentUnderLoad)
{
    const QString target = QString::fromStdString(arguments.at("target").get<std::string>());
    FastClock clock(4);
    test::TempAppDirectories dirs;
    auto store = std::make_shared<FileLiveIncidentStore>(dirs.directories(), clock);
    Json result;
    {
        LiveIncidentMonitor monitor({}, store, clock);
        test::waitFor(monitor.restore());
        PingMonitorService ping(std::make_shared<ProcessDesktopCommandRunner>(), clock, milliseconds(250));
        Json samples = Json::array();
        QString phase = QStringLiteral("baseline");
        QObject::connect(&ping, &PingMonitorService::sampled, &ping, [&](const PingDataPoint &sample) {
            samples.push_back(
                Json { { "phase", phase.toStdString() }, { "success", sample.success }, { "ms", sample.latencyMs } });
            monitor.record(sample, QStringLiteral("ethernet"), QStringLiteral("ethernet:true:1"), false, false, target);
        });
        ping.setTarget(target);
        ping.acquire(QStringLiteral("live-incidents"));
        const auto count = [&] { return samples.size(); };

        // 24 healthy samples teach the monitor the usual latency.
        const bool baseline = test::spinUntil([&] { return count() >= 24; }, seconds(30));

        // Datagrams to a closed port of the target, at about four times what the queue drains.
        QUdpSocket flood;
        const QByteArray datagram(1000, 'x');
        qint64 floodBytes = 0;
        QTimer sender;
        QObject::connect(&sender, &QTimer::timeout, &sender, [&] {
            for (int i = 0; i < 5; ++i)
                floodBytes += std::max<qint64>(0, flood.writeDatagram(datagram, QHostAddress(target), 9));
        });
        phase = QStringLiteral("load");
        sender.start(10);
        const bool opened = test::spinUntil([&] { return monitor.hasOpenIncident(); }, seconds(20));
        // A while longer under load, so that the trouble lasts.
        const size_t openedAt = count();
        test::spinUntil([&] { return count() >= openedAt + 16; }, seconds(20));
        sender.stop();
        phase = QStringLiteral("after");
        const bool recovered = test::spinUntil([&] { return !monitor.hasOpenIncident(); }, seconds(40));
        ping.release(QStringLiteral("live-incidents"));
        test::waitFor(monitor.saved());

        Json incidents = Json::array();
        for (const auto &incident : monitor.incidents())
            incidents.push_back(incident->toJson());
        result = Json { { "baseline", baseline }, { "opened", opened }, { "recovered", recovered },
            { "floodBytes", floodBytes }, { "samples", samples }, { "incidents", incidents },
            { "file", Json::parse(test::readFileOrEmpty(store->path()).toStdString(), nullptr, false) } };
        test::spinUntil([&] { return !ping.isPinging(); }, seconds(10));
    }
    test::drainBackgroundWork();
    return result;
}

TEST(LiveIncidentsOnTheBed, AFilledQueueOpensAnIncidentAndHealthyPingsCloseIt)
{
    if (const auto reason = NetworkTestBed::unavailableReason())
        GTEST_SKIP() << reason->toStdString();
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(1));
    // The router's link toward the target drains at 1 Mbit/s and lets a packet wait up to 300 ms: the flood
    // keeps that queue full, and the pings wait in it or are dropped.
    bed.shapeLink(1, test::LinkDirection::towardTarget, { "1mbit", 3000, 300 });
    const Json result
        = bed.runInside(bed.client(), "liveIncidentUnderLoad", { { "target", bed.targetAddress().toStdString() } });
    ASSERT_TRUE(result.is_object()) << result.dump();
    ASSERT_TRUE(result.at("baseline").get<bool>());
    EXPECT_GT(result.at("floodBytes").get<qint64>(), 0);
    ASSERT_TRUE(result.at("opened").get<bool>()) << result.at("samples").dump();
    EXPECT_TRUE(result.at("recovered").get<bool>()) << result.at("samples").dump();

    // What the ping saw: quick answers before and after, slow or missing ones under load.
    int slowOrLost = 0;
    for (const Json &sample : result.at("samples")) {
        const bool bad = !sample.at("success").get<bool>() || sample.at("ms").get<double>() > 50;
        if (sample.at("phase") == "baseline")
            EXPECT_FALSE(bad) << sample.dump();
        else if (sample.at("phase") == "load")
            slowOrLost += bad;
    }
    EXPECT_GE(slowOrLost, 3);

    const Json &incidents = result.at("incidents");
    ASSERT_EQ(incidents.size(), 1u) << incidents.dump();
    const Json &incident = incidents[0];
    EXPECT_EQ(incident.at("target"), bed.targetAddress().toStdString());
    EXPECT_LT(incident.at("baselineMs").get<double>(), 20.0) << "the usual latency of an idle link";
    EXPECT_NE(incident.at("level"), "isolated") << "the trouble repeated or lasted";
    EXPECT_FALSE(incident.at("endedAt").is_null());
    EXPECT_TRUE(incident.at("interruption").is_null()) << "it recovered, it was not interrupted";
    EXPECT_GE(incident.at("badSamples").get<int>(), 3);
    const Json &events = incident.at("events");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().at("message"), "Recovered after 30 seconds of healthy probes");

    // The store file holds the same incident, closed.
    const Json &file = result.at("file");
    ASSERT_TRUE(file.is_object()) << file.dump();
    ASSERT_EQ(file.at("incidents").size(), 1u);
    EXPECT_EQ(file.at("incidents")[0], incident);
    std::cout << "live incident on the bed: level " << incident.at("level") << ", " << incident.at("badSamples")
              << " abnormal of " << incident.at("samples") << " samples, " << incident.at("failedProbes")
              << " failed, peak " << incident.at("peakMs") << " ms\n";
}

} // namespace
} // namespace lagwarden
