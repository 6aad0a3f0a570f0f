#include <limits>

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "services/watch/incident_recorder.h"
#include "support/fake_clock.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using test::FakeClock;
using test::TempAppDirectories;

ConnectionTestResult resultNumbered(int number, const FakeClock &clock)
{
    ConnectionTestResult result;
    result.timestamp = clock.now();
    result.idleLatencyMs = number;
    result.downloadMbps = 100.0 + number;
    return result;
}

MonitorAlert alertOf(MonitorAlertKind kind, MonitorAlertState state, const FakeClock &clock)
{
    return MonitorAlert { kind, state, clock.now(), QStringLiteral("x"), 1.0, 2.0 };
}

QList<double> idleOf(const QList<ConnectionTestResult> &results)
{
    QList<double> values;
    for (const ConnectionTestResult &result : results)
        values.append(result.idleLatencyMs);
    return values;
}

class IncidentRecorderTest : public ::testing::Test {
protected:
    void sample(int number)
    {
        recorder.recordSample(resultNumbered(number, clock));
        clock.advanceSeconds(60);
    }
    void raise(MonitorAlertKind kind)
    {
        recorder.handleAlert(alertOf(kind, MonitorAlertState::degraded, clock), usual);
    }
    void recover(MonitorAlertKind kind)
    {
        recorder.handleAlert(alertOf(kind, MonitorAlertState::recovered, clock), usual);
    }

    FakeClock clock;
    IncidentRecorder recorder { clock };
    QSignalSpy opened { &recorder, &IncidentRecorder::incidentOpened };
    QSignalSpy closed { &recorder, &IncidentRecorder::incidentClosed };
    const ConnectionBaseline usual { 20.0, 10.0, 100.0, 0.0 };
};

TEST_F(IncidentRecorderTest, OpensWithTheLastFiveResultsAndClosesWhenEveryKindRecovered)
{
    for (int number = 1; number <= 7; ++number)
        sample(number);
    raise(MonitorAlertKind::latencyDegraded);
    raise(MonitorAlertKind::packetLoss);
    raise(MonitorAlertKind::latencyDegraded);
    ASSERT_EQ(opened.size(), 1);
    ASSERT_TRUE(recorder.activeIncident());
    const Incident open = *recorder.activeIncident();
    EXPECT_EQ(open.id, QStringLiteral("incident-1"));
    EXPECT_EQ(idleOf(open.contextBefore), (QList<double> { 3, 4, 5, 6, 7 }));
    EXPECT_EQ(
        open.kinds, (QList<MonitorAlertKind> { MonitorAlertKind::latencyDegraded, MonitorAlertKind::packetLoss }));
    EXPECT_EQ(open.baseline, usual);

    sample(8);
    recover(MonitorAlertKind::latencyDegraded);
    EXPECT_TRUE(recorder.activeIncident());
    sample(9);
    recover(MonitorAlertKind::packetLoss);
    ASSERT_EQ(closed.size(), 1);
    EXPECT_FALSE(recorder.activeIncident());
    const Incident done = recorder.incidents().last();
    EXPECT_EQ(done.endedAt, clock.now());
    EXPECT_EQ(idleOf(done.samplesDuring), (QList<double> { 8, 9 }));
}

TEST_F(IncidentRecorderTest, ReopensWithinFifteenMinutesAndOtherwiseStartsFromTheLastOnesEnd)
{
    sample(1);
    raise(MonitorAlertKind::throughputDropped);
    sample(2);
    recover(MonitorAlertKind::throughputDropped);
    clock.advanceSeconds(600);
    raise(MonitorAlertKind::latencyDegraded);
    EXPECT_EQ(opened.size(), 1);
    ASSERT_EQ(recorder.incidents().size(), 1);
    EXPECT_FALSE(recorder.incidents()[0].endedAt);
    EXPECT_EQ(recorder.incidents()[0].kinds.size(), 2);

    recover(MonitorAlertKind::latencyDegraded);
    clock.advanceSeconds(1200);
    sample(3);
    raise(MonitorAlertKind::packetLoss);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(recorder.incidents().size(), 2);
    EXPECT_EQ(recorder.incidents()[1].id, QStringLiteral("incident-2"));
    EXPECT_EQ(idleOf(recorder.incidents()[1].contextBefore), (QList<double> { 2, 3 }));
}

TEST_F(IncidentRecorderTest, TheTwoHundredFirstResultIsDroppedAndMarksTheIncidentTruncated)
{
    raise(MonitorAlertKind::packetLoss);
    for (int number = 0; number < 200; ++number)
        sample(number);
    EXPECT_FALSE(recorder.activeIncident()->truncated);
    sample(200);
    EXPECT_TRUE(recorder.activeIncident()->truncated);
    EXPECT_EQ(recorder.activeIncident()->samplesDuring.size(), 200);
}

TEST_F(IncidentRecorderTest, KeepsFiftyAndNewIdsFollowTheStoredOnes)
{
    QList<Incident> stored;
    for (int number = 1; number <= 50; ++number) {
        Incident incident;
        incident.id = QStringLiteral("incident-%1").arg(number + 100);
        incident.startedAt = clock.now().addSeconds(-100'000 + number);
        incident.endedAt = incident.startedAt.addSeconds(10);
        stored.append(incident);
    }
    stored.last().endedAt.reset(); // it was open when the program ended
    // One result while it was open: the program saw it open until then, not until this start.
    stored.last().samplesDuring = { resultNumbered(7, clock) };
    stored.last().samplesDuring[0].timestamp = stored.last().startedAt.addSeconds(300);
    EXPECT_TRUE(recorder.restoreIncidents(stored));
    EXPECT_EQ(recorder.incidents().last().endedAt, stored.last().startedAt.addSeconds(300));
    EXPECT_TRUE(recorder.incidents().last().endedWithProgram);
    EXPECT_FALSE(recorder.incidents().last().truncated) << "nothing was dropped at the capture limit";
    EXPECT_FALSE(recorder.incidents().first().endedWithProgram);
    EXPECT_FALSE(recorder.activeIncident());
    EXPECT_EQ(opened.size(), 0);

    clock.advanceSeconds(3600);
    raise(MonitorAlertKind::latencyDegraded);
    ASSERT_EQ(recorder.incidents().size(), 50);
    EXPECT_EQ(recorder.incidents().first().id, QStringLiteral("incident-102"));
    EXPECT_EQ(recorder.incidents().last().id, QStringLiteral("incident-151"));
}

TEST(IncidentSummary, NamesTheKindsInAlphabeticalOrder)
{
    Incident incident;
    EXPECT_EQ(incident.summary(), QStringLiteral("Connection problem recorded."));
    incident.kinds = { MonitorAlertKind::packetLoss };
    EXPECT_EQ(incident.summary(), QStringLiteral("Packet loss detected."));
    incident.kinds = { MonitorAlertKind::throughputDropped, MonitorAlertKind::latencyDegraded,
        MonitorAlertKind::connectionUnreachable };
    EXPECT_EQ(incident.summary(), QStringLiteral("Connection unreachable, latency increased and speed dropped."));
}

class IncidentStoreTest : public ::testing::Test {
protected:
    FakeClock clock;
    TempAppDirectories folders;
};

TEST_F(IncidentStoreTest, KeepsIncidentsAcrossARestartWithUniqueIds)
{
    Instant firstStart = clock.now();
    {
        FileIncidentStore store(folders.directories(), clock);
        IncidentRecorder recorder(clock);
        recorder.restoreIncidents(test::waitFor(store.load()));
        recorder.recordSample(resultNumbered(1, clock));
        recorder.handleAlert(alertOf(MonitorAlertKind::packetLoss, MonitorAlertState::degraded, clock), std::nullopt);
        QList<Incident> incidents = recorder.incidents();
        incidents.last().systemEvents.append(NetworkEvent { clock.now(), NetworkEventKind::dnsFailure,
            QStringLiteral("DNS Client"), 1014, NetworkEventSeverity::warning, QStringLiteral("timed out") });
        test::waitFor(store.save(incidents));
    }
    clock.advanceSeconds(7200);
    FileIncidentStore store(folders.directories(), clock);
    IncidentRecorder recorder(clock);
    const QList<Incident> loaded = test::waitFor(store.load());
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].startedAt, firstStart);
    EXPECT_FALSE(loaded[0].endedAt);
    EXPECT_EQ(loaded[0].kinds, QList<MonitorAlertKind> { MonitorAlertKind::packetLoss });
    EXPECT_EQ(loaded[0].contextBefore.size(), 1);
    ASSERT_EQ(loaded[0].systemEvents.size(), 1);
    EXPECT_EQ(loaded[0].systemEvents[0].provider, QStringLiteral("DNS Client"));
    EXPECT_EQ(loaded[0].systemEvents[0].eventId, 1014);
    EXPECT_FALSE(loaded[0].baseline);
    // The killed run's last heartbeat, an hour after its incident opened, is the last it saw of it.
    EXPECT_TRUE(recorder.restoreIncidents(loaded, firstStart.addSeconds(3600)));
    EXPECT_EQ(recorder.incidents()[0].endedAt, firstStart.addSeconds(3600));
    EXPECT_TRUE(recorder.incidents()[0].endedWithProgram);
    EXPECT_FALSE(recorder.incidents()[0].truncated);
    EXPECT_FALSE(recorder.restoreIncidents(recorder.incidents(), clock.now())) << "nothing left open to close";
    EXPECT_EQ(recorder.incidents()[0].endedAt, firstStart.addSeconds(3600));
    clock.advanceSeconds(3600);
    recorder.handleAlert(alertOf(MonitorAlertKind::latencyDegraded, MonitorAlertState::degraded, clock), std::nullopt);
    EXPECT_EQ(recorder.incidents()[1].id, QStringLiteral("incident-2"));
}

TEST(IncidentJson, ReadsEventIdsOutsideTheWholeNumbersAsNone)
{
    struct Case {
        const char *eventId;
        qint64 read;
    };
    const Case cases[] = {
        { "1014", 1014 },
        { "1014.9", 1014 },
        { "9223372036854775807", std::numeric_limits<qint64>::max() },
        { "18446744073709551615", 0 },
        { "1e300", 0 },
        { "-1e300", 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.eventId);
        const std::string text = std::string(R"({"id":"incident-1","startedAt":"2026-01-01T00:00:00.000Z",)")
            + R"("systemEvents":[{"provider":"DNS Client","eventId":)" + c.eventId + "}]}";
        const std::optional<Incident> incident
            = Incident::fromJson(Json::parse(text), Instant::fromMilliseconds(1'767'225'600'000));
        ASSERT_TRUE(incident);
        ASSERT_EQ(incident->systemEvents.size(), 1);
        EXPECT_EQ(incident->systemEvents[0].eventId, c.read);
        EXPECT_EQ(incident->systemEvents[0].provider, QStringLiteral("DNS Client"));
    }
}

TEST_F(IncidentStoreTest, SkipsUnreadableEntriesAndKeepsTheFileAsideBeforeSaving)
{
    folders.writeSupportFile("incidents.json",
        R"([{"id":"incident-4","startedAt":"2026-01-01T00:00:00.000Z","endedAt":"2026-01-01T00:05:00.000Z",)"
        R"("kinds":["latencyDegraded","somethingNew",3],"truncated":false},)"
        R"({"id":"incident-5","kinds":"packetLoss"},)"
        R"({"id":"incident-6","systemEvents":[{"eventId":"x"}]},)"
        R"({"id":"incident-7","endedAt":"garbled","systemEvents":[{"kind":"teleported"}]},)"
        R"(7])");
    FileIncidentStore store(folders.directories(), clock);
    const QList<Incident> loaded = test::waitFor(store.load());
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[0].kinds,
        (QList<MonitorAlertKind> { MonitorAlertKind::latencyDegraded, MonitorAlertKind::connectionUnreachable }));
    EXPECT_EQ(loaded[1].id, QStringLiteral("incident-7"));
    EXPECT_FALSE(loaded[1].endedAt);
    EXPECT_EQ(loaded[1].startedAt, clock.now());
    EXPECT_EQ(loaded[1].systemEvents[0].kind, NetworkEventKind::unclassified);

    test::waitFor(store.save(loaded));
    const QStringList kept
        = QDir(folders.directories().applicationSupport()).entryList({ QStringLiteral("incidents.json.unreadable-*") });
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(test::readFileOrEmpty(folders.directories().supportFile(kept[0])).contains("incident-5"));
    FileIncidentStore again(folders.directories(), clock);
    EXPECT_EQ(test::waitFor(again.load()).size(), 2);
}

TEST_F(IncidentStoreTest, SavesRunInOrderAndTheFileHoldsTheNewestFifty)
{
    FileIncidentStore store(folders.directories(), clock);
    test::waitFor(store.load());
    QList<Incident> incidents;
    for (int number = 1; number <= 60; ++number) {
        Incident incident;
        incident.id = QStringLiteral("incident-%1").arg(number);
        incident.startedAt = clock.now();
        incidents.append(incident);
    }
    std::vector<QCoro::Task<void>> saves;
    for (int count = 1; count <= 60; ++count)
        saves.push_back(store.save(incidents.mid(0, count)));
    for (QCoro::Task<void> &save : saves)
        test::waitFor(std::move(save));
    const QList<Incident> loaded = test::waitFor(store.load());
    ASSERT_EQ(loaded.size(), 50);
    EXPECT_EQ(loaded.first().id, QStringLiteral("incident-11"));
    EXPECT_EQ(loaded.last().id, QStringLiteral("incident-60"));
}

} // namespace
} // namespace lagwarden
