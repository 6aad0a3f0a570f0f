#include <gtest/gtest.h>

#include "models/investigate/path_run_text.h"
#include "support/path_run_fixtures.h"

namespace lagwarden {
namespace {

const Instant dayStart = *parseIsoInstant(QStringLiteral("2026-01-01T00:00:00Z"));

// A run changed as the path monitor changes it: a sample per hop and end-to-end series each round, the
// end-to-end series kept to their hour, the hops compacted into minute buckets after each round.
class MonitoredRun {
public:
    explicit MonitoredRun(int hops, bool native = false)
        : run(std::make_shared<PathRun>())
    {
        run->id = QStringLiteral("path-1");
        run->target = QStringLiteral("203.0.113.10");
        run->startedAt = dayStart;
        run->probeMethod = native ? QStringLiteral("linux-icmp-dgram") : PathRun::fallbackMethod;
        for (int ttl = 1; ttl <= hops; ++ttl)
            run->hops.push_back(HopSeries { PathHop { ttl, QStringLiteral("198.51.100.%1").arg(ttl) }, {}, {} });
        run->protocols = { ProtocolSeries { ProbeTransport::icmp, QStringLiteral("icmp"), {} },
            ProtocolSeries { ProbeTransport::udp, QStringLiteral("53/udp"), {} } };
    }

    void rounds(int count, qint64 stepSeconds)
    {
        for (int i = 0; i < count; ++i) {
            now = now.addSeconds(stepSeconds);
            ++_round;
            for (size_t hop = 0; hop < run->hops.size(); ++hop) {
                const bool lost = (_round + int(hop)) % 17 == 0;
                run->hops[hop].samples.push_back(
                    HopSample { now, lost ? std::nullopt : std::optional<double>(1.0 + hop + (_round % 13) * 0.25) });
            }
            for (ProtocolSeries &series : run->protocols) {
                series.samples.push_back(HopSample { now, 20.0 + (_round % 7) });
                while (series.samples.front().at < now.addSeconds(-HopSeries::rawSeconds))
                    series.samples.pop_front();
            }
            for (HopSeries &series : run->hops)
                series.compact(now);
        }
    }

    std::shared_ptr<PathRun> run;
    Instant now = dayStart;

private:
    int _round = 0;
};

// What a store makes at each save: the text of the run as it stands, from the text of the save before.
class Saves {
public:
    explicit Saves(const PathRun &run)
        : _run(run)
    {
    }
    std::shared_ptr<const PathRunText> save()
    {
        _last = PathRunText::of(_run, _last.get());
        return _last;
    }

private:
    const PathRun &_run;
    std::shared_ptr<const PathRunText> _last;
};

TEST(PathRunText, IsTheRunsJsonAtEverySave)
{
    // Rounds 20 s apart and a save every 30 rounds, with the edits the monitor makes between saves: a hop
    // found, a hop's address learned, marks, a route change; over a day, so that raw samples become buckets
    // and the oldest buckets go, and with a clock set back by an hour and by a day, which puts samples out of
    // order and into older buckets.
    struct Case {
        const char *name;
        bool native;
        int saves;
        qint64 setBackSeconds; // at the 10th save
    };
    for (const Case &c : { Case { "a day", false, 156, 0 }, Case { "a native probe", true, 30, 0 },
             Case { "a clock set back an hour", false, 30, 3600 },
             Case { "a clock set back a day", false, 30, 86'400 } }) {
        SCOPED_TRACE(c.name);
        MonitoredRun monitored(3, c.native);
        PathRun &run = *monitored.run;
        Saves saves(run);
        for (int save = 0; save < c.saves; ++save) {
            if (save == 10)
                monitored.now = monitored.now.addSeconds(-c.setBackSeconds);
            monitored.rounds(30, 20);
            if (save == 5)
                run.hops.insert(run.hops.begin() + 1, HopSeries { PathHop { 2, std::nullopt }, {}, {} });
            if (save == 6)
                run.hops[1].hop.address = QStringLiteral("198.51.100.99");
            if (save == 7)
                run.annotations.push_back(PathAnnotation { monitored.now, QStringLiteral("symptom"), std::nullopt });
            if (save == 8)
                run.routeChanges = 1;
            const std::shared_ptr<const PathRunText> text = saves.save();
            // Encoding the whole run at every save of a day would take minutes under the sanitizers.
            if (save < 20 || save % 8 == 0 || save + 1 == c.saves) {
                SCOPED_TRACE(save);
                ASSERT_EQ(text->text(), PathRunText::of(run)->text());
                ASSERT_EQ(text->size(), text->text().size());
            }
        }
        EXPECT_EQ(saves.save()->text(), json::dump(run.toJson()));
        if (c.saves == 156) {
            EXPECT_GT(run.hops[0].buckets.front().start, dayStart.addSeconds(3600));
        }
    }
}

TEST(PathRunText, EncodesOnlyWhatChangedWhateverTheRunsLength)
{
    // An hour-old run and a day-old one, 15 hops, and 30 rounds between two saves: a save encodes the new
    // samples, the newest bucket of each hop and what the rounds moved into buckets, not the run.
    struct Case {
        const char *name;
        int hoursBefore;
    };
    for (const Case &c : { Case { "an hour", 1 }, Case { "a day", 24 } }) {
        SCOPED_TRACE(c.name);
        MonitoredRun monitored(15);
        monitored.rounds(c.hoursBefore * 360, 10);
        const PathRun &run = *monitored.run;
        const std::shared_ptr<const PathRunText> first = PathRunText::of(run);
        monitored.rounds(30, 1);
        const std::shared_ptr<const PathRunText> second = PathRunText::of(run, first.get());
        EXPECT_EQ(second->text(), json::dump(run.toJson()));
        // 30 samples of each of 15 hops and 2 end-to-end series, and at most two buckets of each hop.
        EXPECT_LE(second->encodedRecords(), 15 * (30 + 2) + 2 * 30);
        EXPECT_GE(second->encodedRecords(), 17 * 30);
    }
}

TEST(PathRunText, TrimsAsTheRunEncodedWholeWouldBe)
{
    // The active run over the limit at every save: what each save's trimmed text holds is what trimming the
    // run's whole text holds.
    MonitoredRun monitored(6);
    monitored.rounds(3 * 3600, 1);
    const PathRun &run = *monitored.run;
    Saves saves(run);
    const qint64 whole = PathRunText::of(run)->size();
    for (const qint64 limit : { whole - 1, whole / 2, qint64(40'000) }) {
        SCOPED_TRACE(limit);
        for (int save = 0; save < 4; ++save) {
            monitored.rounds(30, 1);
            const auto trimmed = saves.save()->trimmedTo(limit);
            const auto expected = PathRunText::of(run)->trimmedTo(limit);
            ASSERT_TRUE(trimmed && expected);
            EXPECT_LE(trimmed->size(), limit);
            EXPECT_EQ(trimmed->size(), trimmed->text().size());
            EXPECT_EQ(trimmed->text(), expected->text());
        }
    }
    EXPECT_EQ(PathRunText::of(run)->trimmedTo(100), nullptr);
}

TEST(PathRunText, NoticesARecordTakenFromTheMiddleOfAList)
{
    // The list is as long as before and its ends have the same times: only the records where the earlier
    // text's blocks begin tell that the ones between are not those of the earlier text.
    MonitoredRun monitored(2);
    monitored.rounds(600, 1);
    PathRun &run = *monitored.run;
    const std::shared_ptr<const PathRunText> before = PathRunText::of(run);
    run.hops[1].samples.erase(run.hops[1].samples.begin() + 200);
    run.hops[1].samples.push_back(HopSample { run.hops[1].samples.back().at, 3.0 });
    EXPECT_EQ(PathRunText::of(run, before.get())->text(), json::dump(run.toJson()));
}

} // namespace
} // namespace lagwarden
