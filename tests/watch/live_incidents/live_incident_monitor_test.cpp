#include <cmath>
#include <limits>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "services/probes/ping_monitor_service.h"
#include "services/watch/live_incident_monitor.h"
#include "services/watch/live_incident_store.h"
#include "support/fake_clock.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using test::FakeClock;

const Instant start = *parseIsoInstant(QStringLiteral("2026-03-14T21:00:00"));
const QString target = QStringLiteral("8.8.8.8");
const QString network = QStringLiteral("wifi:true:1");
constexpr double failed = std::numeric_limits<double>::quiet_NaN();

// Keeps what it is given; a save fails while `failing` is set.
class MemoryStore final : public LiveIncidentStore {
public:
    QCoro::Task<StoredLiveIncidents> load() override { co_return stored; }
    QCoro::Task<void> save(std::vector<std::shared_ptr<const LiveIncident>> incidents, bool includeActivity) override
    {
        ++saves;
        if (failing)
            throw std::runtime_error("disk full");
        lastSaved.clear();
        for (const auto &incident : incidents)
            lastSaved.push_back(*incident);
        lastIncludeActivity = includeActivity;
        co_return;
    }
    StoredLiveIncidents stored;
    std::vector<LiveIncident> lastSaved;
    bool lastIncludeActivity = false;
    bool failing = false;
    int saves = 0;
};

// The monitor fed by hand: samples at seconds after `start`, one a second unless told otherwise.
class LiveIncidentMonitorTest : public ::testing::Test {
protected:
    LiveIncidentMonitorTest()
        : store(std::make_shared<MemoryStore>())
        , monitor([this]() { return capture(); }, store, clock)
        , alerts(&monitor, &LiveIncidentMonitor::alertRequested)
    {
        clock.set(start);
    }

    QCoro::Task<Json> capture()
    {
        ++captures;
        if (captureFails)
            throw std::runtime_error("no process list");
        co_return Json { { "capturedAt", "2026-03-14T21:00:01.000" }, { "completedAt", "2026-03-14T21:00:02.000" },
            { "apps",
                Json::array(
                    { Json { { "name", "Dropbox" }, { "endpoints", Json::array({ "TCP 203.0.113.9:443" }) } } }) },
            { "note", "A snapshot, not a measurement." } };
    }

    // One sample `at` seconds after start: a round trip in ms, or `failed`.
    void sample(double at, double latency, bool alertsAllowed = true, bool deliberate = false,
        const QString &on = target, const QString &key = network)
    {
        PingDataPoint point;
        point.at = start.addMicroseconds(qint64(std::llround(at * 1e6)));
        point.success = !std::isnan(latency);
        point.latencyMs = point.success ? latency : 0.0;
        monitor.record(point, QStringLiteral("wifi"), key, alertsAllowed, deliberate, on);
        now = at;
    }
    // Healthy samples one a second from the next second on, `count` of them.
    void healthy(int count, double latency = 12.0)
    {
        for (int i = 0; i < count; ++i)
            sample(now + 1, latency);
    }
    std::shared_ptr<const LiveIncident> newest() const
    {
        const auto list = monitor.incidents();
        return list.empty() ? nullptr : list.front();
    }
    QStringList messages(const LiveIncident &incident) const
    {
        QStringList list;
        for (const auto &event : incident.events)
            list << event.message;
        return list;
    }

    FakeClock clock;
    std::shared_ptr<MemoryStore> store;
    LiveIncidentMonitor monitor;
    QSignalSpy alerts;
    double now = 0;
    int captures = 0;
    bool captureFails = false;
};

TEST_F(LiveIncidentMonitorTest, LearnsTheUsualLatencyFromTwentyHealthySamples)
{
    healthy(18);
    sample(now + 1, 900);
    EXPECT_EQ(newest(), nullptr) << "without a usual latency every reply is healthy";
    sample(now + 1, failed);
    const auto incident = newest();
    ASSERT_NE(incident, nullptr);
    EXPECT_EQ(incident->level, "isolated");
    EXPECT_FALSE(incident->baselineMs);
    EXPECT_EQ(incident->label(), "Isolated probe failure");
    EXPECT_EQ(messages(*incident), QStringList { "Probe did not respond" });
    EXPECT_EQ(incident->id, QStringLiteral("live-%1-1").arg(start.addSeconds(20).microsecondsSinceEpoch()));
    EXPECT_TRUE(monitor.hasOpenIncident());
}

TEST_F(LiveIncidentMonitorTest, TheThresholdIsTheLargestOfTwiceThreeAndFiftyMilliseconds)
{
    struct Case {
        double usual, threshold;
    };
    for (const Case &c : { Case { 12, 50 }, Case { 40, 80 }, Case { 100, 200 } }) {
        SCOPED_TRACE(c.usual);
        monitor.interrupt(QStringLiteral("reset"));
        monitor.clear();
        healthy(20, c.usual);
        sample(now + 1, c.threshold);
        EXPECT_EQ(newest(), nullptr) << "a reply exactly at the threshold is healthy";
        sample(now + 1, c.threshold + 0.1);
        ASSERT_NE(newest(), nullptr);
        EXPECT_EQ(newest()->baselineMs, c.usual);
        EXPECT_EQ(newest()->peakMs, c.threshold + 0.1);
        EXPECT_EQ(messages(*newest()), QStringList { "Latency spike observed" });
        now += 100; // a gap that interrupts, so the next case learns again
    }
}

// Sample sequences after a 12 ms baseline, each (seconds after the last baseline sample, round trip).
struct Sequence {
    const char *name;
    std::vector<std::pair<double, double>> samples;
    const char *level;
    const char *label;
    int alerts;
};

TEST_F(LiveIncidentMonitorTest, TheLevelRisesWithRepetitionDurationAndFailures)
{
    const std::vector<Sequence> sequences {
        { "one spike", { { 1, 200 } }, "isolated", "Isolated latency spike", 0 },
        { "three spikes in 30 s", { { 1, 200 }, { 2, 12 }, { 10, 200 }, { 11, 12 }, { 25, 300 } }, "repeated",
            "Repeated latency spikes", 1 },
        { "two spikes 31 s apart", { { 1, 200 }, { 2, 12 }, { 14, 12 }, { 27, 12 }, { 32, 200 } }, "isolated",
            "Isolated latency spike", 0 },
        { "five failures in a row", { { 1, failed }, { 2, failed }, { 3, failed }, { 4, failed }, { 5, failed } },
            "unresponsive", "Probe target not responding", 1 },
        { "abnormal for 10 s", { { 1, 200 }, { 3, 200 }, { 5, 200 }, { 7, 200 }, { 9, 200 }, { 11, 200 } }, "sustained",
            "Sustained high latency", 1 },
        // Unanswered probes are failures, not spikes, whatever level they reach.
        { "three failures in a row", { { 1, failed }, { 2, failed }, { 3, failed } }, "repeated",
            "Repeated probe failures", 1 },
        { "three failures among replies", { { 1, failed }, { 2, 12 }, { 10, failed }, { 11, 12 }, { 25, failed } },
            "repeated", "Repeated probe failures", 1 },
        { "two spikes and a failure", { { 1, 200 }, { 2, 12 }, { 10, 200 }, { 11, 12 }, { 25, failed } }, "repeated",
            "Repeated latency spikes", 1 },
        { "failing for 10 s around a slow reply",
            { { 1, failed }, { 3, failed }, { 5, 200 }, { 7, failed }, { 9, failed }, { 11, failed } }, "sustained",
            "Sustained probe failures", 1 },
    };
    for (const Sequence &sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        monitor.interrupt(QStringLiteral("reset"));
        monitor.clear();
        now += 100;
        healthy(20);
        const double base = now;
        for (const auto &[at, latency] : sequence.samples)
            sample(base + at, latency, /*alertsAllowed*/ sequence.alerts > 0);
        ASSERT_NE(newest(), nullptr);
        EXPECT_EQ(newest()->level, sequence.level);
        EXPECT_EQ(newest()->label(), sequence.label);
        EXPECT_EQ(alerts.count(), sequence.alerts);
        EXPECT_EQ(monitor.incidents().size(), 1u);
        alerts.clear();
        now += 700; // past the alert spacing
    }
}

TEST_F(LiveIncidentMonitorTest, RecoversAfterThirtyHealthySecondsInARow)
{
    healthy(20);
    sample(now + 1, 200);
    const double spike = now;
    healthy(28);
    sample(spike + 29, 200); // restarts the recovery clock
    const double second = now;
    healthy(30);
    EXPECT_TRUE(monitor.hasOpenIncident()) << "29 s from the first healthy sample to the last";
    healthy(1);
    EXPECT_FALSE(monitor.hasOpenIncident());
    const auto incident = newest();
    EXPECT_EQ(incident->endedAt, start.addSeconds(qint64(second) + 31));
    EXPECT_FALSE(incident->interruption);
    EXPECT_EQ(messages(*incident).last(), "Recovered after 30 seconds of healthy probes");
    EXPECT_EQ(incident->badSamples, 2);
    EXPECT_EQ(incident->samples, 61);
    EXPECT_TRUE(incident->describe().contains(
        "Ended: " + formatIsoLocal(*incident->endedAt) + " (30 seconds of healthy probes)"));
}

TEST_F(LiveIncidentMonitorTest, TroubleWithinFiveMinutesOfARecoveryReopensTheIncident)
{
    healthy(20);
    sample(now + 1, 200);
    healthy(31);
    ASSERT_FALSE(monitor.hasOpenIncident());
    const QString firstId = newest()->id;
    healthy(240);
    sample(now + 1, 200);
    EXPECT_EQ(newest()->id, firstId);
    EXPECT_EQ(monitor.incidents().size(), 1u);
    EXPECT_EQ(messages(*newest()).last(), "Trouble returned; merged with the recent incident");
    EXPECT_FALSE(newest()->endedAt);
    healthy(31);
    healthy(330);
    sample(now + 1, 200);
    EXPECT_NE(newest()->id, firstId);
    EXPECT_EQ(monitor.incidents().size(), 2u);
}

// Slow replies recovered, then the target stopped answering two minutes later: a trouble of another kind
// is an incident of its own, not the earlier one reopened under the new label with the healthy minutes
// between counted as wrong; and the reverse.
TEST_F(LiveIncidentMonitorTest, AnotherKindOfTroubleAfterARecoveryIsAnIncidentOfItsOwn)
{
    const double failed = std::nan("");
    for (const bool slowFirst : { true, false }) {
        SCOPED_TRACE(slowFirst ? "slow replies, then failures" : "failures, then slow replies");
        healthy(20);
        for (int i = 0; i < 12; ++i)
            sample(now + 1, slowFirst ? 300 : failed);
        healthy(31);
        ASSERT_FALSE(monitor.hasOpenIncident());
        const std::shared_ptr<const LiveIncident> earlier = newest();
        const QString label = earlier->label();
        const std::optional<Instant> endedAt = earlier->endedAt;
        healthy(120);
        for (int i = 0; i < 12; ++i)
            sample(now + 1, slowFirst ? failed : 300);
        const std::shared_ptr<const LiveIncident> later = newest();
        EXPECT_NE(later->id, earlier->id);
        EXPECT_EQ(later->startedAt, start.addSeconds(qint64(now) - 11));
        EXPECT_EQ(later->mostlyFailedProbes(), slowFirst);
        EXPECT_EQ(earlier->endedAt, endedAt);
        EXPECT_EQ(earlier->label(), label);
        healthy(31);
        healthy(400);
    }
}

TEST_F(LiveIncidentMonitorTest, AChangeOfConditionsInterruptsAndForgetsTheUsualLatency)
{
    struct Case {
        const char *name;
        double gap;
        QString target, key;
        bool deliberate;
        const char *reason;
    };
    const std::vector<Case> cases {
        { "a 16 s gap", 16, target, network, false, "Probe target, network path, or sampling continuity changed" },
        { "another target", 1, QStringLiteral("1.1.1.1"), network, false,
            "Probe target, network path, or sampling continuity changed" },
        { "another network", 1, target, QStringLiteral("ethernet:true:2"), false,
            "Probe target, network path, or sampling continuity changed" },
        { "a deliberate test", 1, target, network, true, "Lagwarden was running a deliberate diagnostic" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        monitor.clear();
        now += 100;
        healthy(20);
        sample(now + 1, 200);
        const double lastAt = now;
        sample(now + c.gap, 12, true, c.deliberate, c.target, c.key);
        const auto incident = newest();
        ASSERT_TRUE(incident->endedAt);
        EXPECT_EQ(incident->interruption, QString::fromUtf8(c.reason));
        EXPECT_EQ(messages(*incident).last(), QString::fromUtf8(c.reason));
        EXPECT_EQ(*incident->endedAt, start.addSeconds(qint64(c.deliberate ? lastAt : lastAt)))
            << "it ends at the last sample before the change";
        EXPECT_TRUE(incident->describe().contains(QStringLiteral("(%1)").arg(QString::fromUtf8(c.reason))));
        // The usual latency is learnt again: a spike is not recognised until 20 healthy samples.
        for (int i = 0; i < 18; ++i)
            sample(now + 1, 12, true, false, c.target, c.key);
        sample(now + 1, 900, true, false, c.target, c.key);
        EXPECT_EQ(monitor.incidents().size(), 1u) << "no usual latency yet";
    }
}

TEST_F(LiveIncidentMonitorTest, ADeliberateMeasurementKeepsTheWindowEmpty)
{
    healthy(20);
    for (int i = 0; i < 30; ++i)
        sample(now + 1, 12, true, /*deliberate*/ true);
    healthy(19);
    sample(now + 1, 900);
    EXPECT_EQ(newest(), nullptr);
    sample(now + 1, 900);
    EXPECT_NE(newest(), nullptr) << "the twentieth healthy sample after the test gives a usual latency";
}

TEST_F(LiveIncidentMonitorTest, ASampleNoLaterThanThePreviousIsIgnored)
{
    healthy(20);
    sample(now, failed);
    sample(now - 1, failed);
    EXPECT_EQ(newest(), nullptr);
}

TEST_F(LiveIncidentMonitorTest, AlertsComeOncePerIncidentAtMostEveryTenMinutes)
{
    healthy(20);
    const double first = now + 1;
    sample(first, 200);
    sample(first + 1, 200);
    sample(first + 2, 200);
    ASSERT_EQ(alerts.count(), 1);
    EXPECT_EQ(alerts.at(0).at(0).value<std::shared_ptr<const LiveIncident>>(), newest());
    EXPECT_EQ(messages(*newest()).last(), "Local alert requested");
    const double alertedAt = now;
    healthy(31);
    healthy(310);
    // A second incident reaches "repeated" about five minutes later: no alert yet.
    sample(now + 1, 200);
    sample(now + 1, 200);
    sample(now + 1, 200);
    ASSERT_EQ(monitor.incidents().size(), 2u);
    EXPECT_EQ(newest()->level, "repeated");
    EXPECT_EQ(alerts.count(), 1);
    // Kept open by a spike every 20 s until 600 s after the first alert.
    while (now + 20 < alertedAt + 600) {
        healthy(19);
        sample(now + 1, 200);
    }
    EXPECT_EQ(alerts.count(), 1);
    healthy(19);
    sample(now + 1, 200);
    EXPECT_GE(now, alertedAt + 600);
    EXPECT_EQ(alerts.count(), 2);
    EXPECT_EQ(newest()->notifiedAt, start.addSeconds(qint64(now)));
}

TEST_F(LiveIncidentMonitorTest, AnIsolatedIncidentOrOneWithoutPermissionIsNeverAlerted)
{
    healthy(20);
    sample(now + 1, 200);
    healthy(30);
    sample(now + 1, 200, false);
    sample(now + 1, 200, false);
    sample(now + 1, 200, false);
    EXPECT_EQ(newest()->level, "repeated");
    EXPECT_EQ(alerts.count(), 0);
    EXPECT_FALSE(newest()->notifiedAt);
}

TEST_F(LiveIncidentMonitorTest, SavesOnChangesAndEveryThirtySecondsWhileOpen)
{
    healthy(20);
    test::waitFor(monitor.saved());
    EXPECT_EQ(store->saves, 0) << "healthy samples without an incident change nothing";
    sample(now + 1, 200);
    test::waitFor(monitor.saved());
    EXPECT_EQ(store->saves, 1);
    ASSERT_EQ(store->lastSaved.size(), 1u);
    EXPECT_EQ(store->lastSaved[0].badSamples, 1);
    healthy(29);
    test::waitFor(monitor.saved());
    EXPECT_EQ(store->saves, 1) << "an open incident without changes saves at most every 30 s";
    healthy(1);
    test::waitFor(monitor.saved());
    EXPECT_EQ(store->saves, 2);
}

TEST_F(LiveIncidentMonitorTest, AFailedSaveIsShownUntilALaterSaveSucceeds)
{
    QSignalSpy changes(&monitor, &LiveIncidentMonitor::changed);
    store->failing = true;
    healthy(20);
    sample(now + 1, failed);
    test::waitFor(monitor.saved());
    EXPECT_TRUE(monitor.storageFailed());
    EXPECT_EQ(changes.count(), 2) << "the change, then the failure";
    EXPECT_EQ(monitor.incidents().size(), 1u) << "the evidence stays in memory";
    store->failing = false;
    monitor.setActivityEnabled(true);
    test::waitFor(monitor.saved());
    EXPECT_FALSE(monitor.storageFailed());
    EXPECT_TRUE(store->lastIncludeActivity);
}

TEST_F(LiveIncidentMonitorTest, InterruptingWithoutAnOpenIncidentSavesNothing)
{
    QSignalSpy changes(&monitor, &LiveIncidentMonitor::changed);
    healthy(20);
    monitor.interrupt(QStringLiteral("Monitoring stopped"));
    test::waitFor(monitor.saved());
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(store->saves, 0);
    sample(now + 1, failed);
    monitor.interrupt(QStringLiteral("Monitoring stopped"));
    EXPECT_EQ(newest()->interruption, "Monitoring stopped");
    EXPECT_EQ(newest()->endedAt, start.addSeconds(qint64(now)));
}

TEST_F(LiveIncidentMonitorTest, SnapshotsAreTakenOnlyWithTheSwitchAndSpacedTwoMinutes)
{
    healthy(20);
    sample(now + 1, failed);
    test::waitFor(monitor.saved());
    EXPECT_EQ(captures, 0) << "snapshots are off by default";
    monitor.interrupt(QStringLiteral("reset"));

    monitor.setActivityEnabled(true);
    healthy(20);
    sample(now + 1, failed);
    QCoreApplication::processEvents();
    test::waitFor(monitor.saved());
    EXPECT_EQ(captures, 1);
    ASSERT_EQ(newest()->activity.size(), 1u);
    EXPECT_TRUE(newest()->describe().contains("  Dropbox: [TCP 203.0.113.9:443]"));
    EXPECT_TRUE(newest()->nextChecks().at(1).startsWith("Review the apps and sockets"));
    // A new incident 60 s after that capture gets none at its opening, one after 120 s does.
    const double capturedAt = now;
    monitor.interrupt(QStringLiteral("reset"));
    while (now + 1 < capturedAt + 60)
        healthy(1);
    sample(capturedAt + 60, failed);
    test::waitFor(monitor.saved());
    EXPECT_EQ(captures, 1);
    EXPECT_TRUE(newest()->activity.empty());
    monitor.interrupt(QStringLiteral("reset"));
    while (now + 1 < capturedAt + 120)
        healthy(1);
    sample(capturedAt + 120, failed);
    test::waitFor(monitor.saved());
    EXPECT_EQ(captures, 2);
    EXPECT_EQ(newest()->activity.size(), 1u);
    EXPECT_EQ(monitor.incidents().size(), 4u);
}

TEST_F(LiveIncidentMonitorTest, ASnapshotFinishingAfterAClearIsDropped)
{
    monitor.setActivityEnabled(true);
    healthy(20);
    sample(now + 1, failed);
    monitor.clear();
    test::waitFor(monitor.saved());
    QCoreApplication::processEvents();
    EXPECT_TRUE(monitor.incidents().empty());
    EXPECT_TRUE(monitor.includeActivity()) << "clearing keeps the switch";
}

TEST_F(LiveIncidentMonitorTest, ASnapshotTooSoonAfterTheLastIsSkipped)
{
    monitor.setActivityEnabled(true);
    captureFails = true;
    healthy(20);
    sample(now + 1, failed);
    test::waitFor(monitor.saved());
    EXPECT_EQ(captures, 1);
    EXPECT_TRUE(newest()->activity.empty()) << "a failing capture leaves no snapshot";
    healthy(30);
    now += 30;
    monitor.interrupt(QStringLiteral("reset"));
    healthy(20);
    sample(now + 1, failed);
    EXPECT_EQ(captures, 1) << "within 120 s of the last capture";
}

TEST_F(LiveIncidentMonitorTest, RestoreClosesAnOpenIncidentAndKeepsTheAlertSpacing)
{
    LiveIncident old;
    old.id = "live-old";
    old.startedAt = start.addSeconds(-8 * 86'400);
    old.target = target;
    old.networkKey = network;
    old.connectionKind = "wifi";
    LiveIncident open = old;
    open.id = "live-open";
    open.startedAt = start.addSeconds(-300);
    open.lastBadAt = start.addSeconds(-200);
    open.notifiedAt = start.addSeconds(-250);
    open.level = "repeated";
    store->stored.incidents = { old, open };
    clock.set(start);
    test::waitFor(monitor.restore());
    test::waitFor(monitor.restore());
    ASSERT_EQ(monitor.incidents().size(), 1u) << "incidents older than seven days are dropped";
    const auto restored = newest();
    EXPECT_EQ(restored->id, "live-open");
    EXPECT_EQ(restored->endedAt, open.lastBadAt);
    EXPECT_EQ(restored->interruption, "Monitoring was interrupted");
    test::waitFor(monitor.saved());
    EXPECT_EQ(store->saves, 1);

    healthy(20);
    sample(now + 1, 200);
    sample(now + 1, 200);
    sample(now + 1, 200);
    EXPECT_EQ(newest()->level, "repeated");
    EXPECT_EQ(alerts.count(), 0) << "the stored alert time still holds back the next alert";
}

// Answers its load only once the test opens the gate, as a slow disk would.
class GatedStore final : public LiveIncidentStore {
public:
    QCoro::Task<StoredLiveIncidents> load() override
    {
        const Completion<void> open = gate;
        co_await open.wait();
        co_return stored;
    }
    QCoro::Task<void> save(std::vector<std::shared_ptr<const LiveIncident>> incidents, bool includeActivity) override
    {
        saved.emplace_back(incidents.size(), includeActivity);
        co_return;
    }
    Completion<void> gate;
    StoredLiveIncidents stored;
    std::vector<std::pair<std::size_t, bool>> saved; // (incidents, includeActivity) of each save
};

LiveIncident storedIncident(const QString &id)
{
    LiveIncident incident;
    incident.id = id;
    incident.startedAt = start.addSeconds(-600);
    incident.endedAt = start.addSeconds(-500);
    incident.target = target;
    incident.networkKey = network;
    incident.connectionKind = QStringLiteral("wifi");
    return incident;
}

// A build without a measurement server never restores the history for monitoring, yet the snapshot switch
// of the Watch screen still works: the file is read first, and keeps its incidents.
TEST(LiveIncidentHistory, TheSnapshotSwitchKeepsAHistoryNotYetRead)
{
    test::TempAppDirectories dirs;
    FakeClock clock(start);
    const auto kept = std::make_shared<const LiveIncident>(storedIncident(QStringLiteral("live-kept")));
    dirs.writeSupportFile(FileLiveIncidentStore::fileName,
        FileLiveIncidentStore::encode({ kept }, false, FileLiveIncidentStore::maxFileBytes));
    LiveIncidentMonitor monitor({}, std::make_shared<FileLiveIncidentStore>(dirs.directories(), clock), clock);

    monitor.setActivityEnabled(true);
    test::waitFor(monitor.saved());
    const StoredLiveIncidents onDisk
        = FileLiveIncidentStore::decode(dirs.readSupportFile(FileLiveIncidentStore::fileName));
    ASSERT_EQ(onDisk.incidents.size(), 1u);
    EXPECT_EQ(onDisk.incidents[0].id, QStringLiteral("live-kept"));
    EXPECT_TRUE(onDisk.includeActivity);
    ASSERT_EQ(monitor.incidents().size(), 1u);
    EXPECT_TRUE(monitor.includeActivity());
}

// What the user does while the stored history is still being read holds over what the file says, and
// nothing is saved before the read.
TEST(LiveIncidentHistory, AChangeDuringTheLoadIsNotUndoneByIt)
{
    struct Case {
        const char *name;
        bool clear; // else the snapshot switch is turned on
        std::size_t incidents;
        bool includeActivity;
    };
    const Case cases[] = {
        { "switch turned on", false, 1, true },
        { "history cleared", true, 0, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock(start);
        auto store = std::make_shared<GatedStore>();
        store->stored.incidents = { storedIncident(QStringLiteral("live-stored")) };
        store->stored.includeActivity = false;
        LiveIncidentMonitor monitor({}, store, clock);
        auto restoring = monitor.restore();
        if (c.clear)
            monitor.clear();
        else
            monitor.setActivityEnabled(true);
        EXPECT_TRUE(store->saved.empty()); // the file is not read yet: nothing is written over it

        store->gate.set();
        test::waitFor(std::move(restoring));
        test::waitFor(monitor.saved());
        EXPECT_EQ(monitor.incidents().size(), c.incidents);
        EXPECT_EQ(monitor.includeActivity(), c.includeActivity);
        ASSERT_FALSE(store->saved.empty());
        EXPECT_EQ(store->saved.back(), std::make_pair(c.incidents, c.includeActivity));
    }
}

TEST(LiveIncident, TheReportAndTheNextChecks)
{
    LiveIncident incident;
    incident.startedAt = *parseIsoInstant("2026-03-14T21:07:33.512");
    incident.target = "1.1.1.1";
    incident.connectionKind = "ethernet";
    incident.level = "sustained";
    incident.samples = 14;
    incident.badSamples = 12;
    incident.failedProbes = 1;
    incident.peakMs = 212.34;
    incident.log(incident.startedAt, "Latency spike observed");
    EXPECT_EQ(incident.describe(),
        "Sustained high latency — 2026-03-14T21:07:33.512\n"
        "Target: 1.1.1.1; connection type reported by OS: ethernet\n"
        "Usual latency: not established ms; peak: 212.3 ms\n"
        "Samples: 14; abnormal: 12; failed probes: 1\n"
        "Still being observed.\n"
        "Observation, not a confirmed cause. This is ICMP to one target, not a game-server test or a measurement "
        "of application bandwidth.\n"
        "Timeline (latest 40 transitions):\n"
        "2026-03-14T21:07:33.512: Latency spike observed\n"
        "App/socket context was not captured.\n"
        "Next checks (not automatic fixes):\n"
        "- Check another destination and whether calls or other devices also fail. A target can ignore ICMP while "
        "the connection still works.\n"
        "- Repeat the comparison before and during the call. If latency rises only under load, run a deliberate "
        "loaded-latency test before considering SQM/QoS.\n"
        "- If the gateway actually reboots, record its uptime or status lights and contact your provider with the "
        "timestamps. Ping alone cannot prove a reboot or storm damage.");
    for (int i = 0; i < 45; ++i)
        incident.log(incident.startedAt.addSeconds(i), QStringLiteral("event %1").arg(i));
    ASSERT_EQ(incident.events.size(), 40u);
    EXPECT_EQ(incident.events.front().message, "event 5");
}

} // namespace
} // namespace lagwarden
