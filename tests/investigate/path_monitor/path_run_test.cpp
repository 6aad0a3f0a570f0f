#include <gtest/gtest.h>

#include "models/investigate/path_run.h"
#include "support/path_run_fixtures.h"

namespace lagwarden {
namespace {

Instant utc(const char *text)
{
    return *parseIsoInstant(QString::fromLatin1(text));
}

std::vector<HopSample> samplesOf(std::initializer_list<std::optional<double>> values)
{
    std::vector<HopSample> samples;
    for (const auto &value : values)
        samples.push_back(HopSample { utc("2026-01-01T12:00:00Z"), value });
    return samples;
}

TEST(HopStatsOf, CountsAndSummarisesTheAnsweredSamples)
{
    struct Case {
        std::vector<HopSample> samples;
        HopStats expected;
    };
    const Case cases[] = {
        { samplesOf({ 10.0, std::nullopt, 30.0 }), HopStats { 3, 2, 10.0, 20.0, 30.0, 10.0 } },
        { samplesOf({ 7.5 }), HopStats { 1, 1, 7.5, 7.5, 7.5, std::nullopt } },
        { samplesOf({}), HopStats { 0, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt } },
        { samplesOf({ std::nullopt, std::nullopt }),
            HopStats { 2, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt } },
        // Unsorted, odd count: the middle value; population deviation of 1, 2, 6 is sqrt(14/3).
        { samplesOf({ 6.0, 1.0, 2.0 }), HopStats { 3, 3, 1.0, 2.0, 6.0, std::sqrt(14.0 / 3.0) } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(HopStats::of(c.samples), c.expected);
}

TEST(HopStatsMerge, WeighsTheTwoPartsOfAMinuteByTheirAnswers)
{
    const HopStats silent { 30, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt };
    const HopStats answered { 30, 30, 5.0, 10.0, 20.0, 2.0 };
    EXPECT_EQ(HopStats::merge(silent, answered), (HopStats { 60, 30, 5.0, 10.0, 20.0, 2.0 }));
    EXPECT_EQ(HopStats::merge(answered, silent), (HopStats { 60, 30, 5.0, 10.0, 20.0, 2.0 }));
    const HopStats few { 12, 10, 2.0, 40.0, 50.0, std::nullopt };
    EXPECT_EQ(HopStats::merge(answered, few), (HopStats { 42, 40, 2.0, 17.5, 50.0, 2.0 }));
}

TEST(HopSeriesCompact, MovesSamplesOlderThanAnHourIntoMinuteBuckets)
{
    HopSeries series { PathHop { 3, QStringLiteral("198.51.100.2") }, {}, {} };
    series.samples = { { utc("2026-01-01T11:29:10Z"), 10.0 }, { utc("2026-01-01T11:29:50Z"), 20.0 },
        { utc("2026-01-01T11:30:40Z"), 30.0 } };
    series.compact(utc("2026-01-01T12:30:30Z"));
    ASSERT_EQ(series.samples.size(), 1u);
    EXPECT_EQ(series.samples.front().at, utc("2026-01-01T11:30:40Z"));
    ASSERT_EQ(series.buckets.size(), 1u);
    EXPECT_EQ(
        series.buckets.front(), (HopBucket { utc("2026-01-01T11:29:00Z"), HopStats { 2, 2, 10.0, 15.0, 20.0, 5.0 } }));

    // The rest of a minute ages later and merges into its bucket; a sample of the next minute opens one.
    series.samples.push_front({ utc("2026-01-01T11:29:55Z"), std::nullopt });
    series.samples.push_back({ utc("2026-01-01T11:31:05Z"), 40.0 });
    series.compact(utc("2026-01-01T12:32:00Z"));
    EXPECT_TRUE(series.samples.empty());
    ASSERT_EQ(series.buckets.size(), 3u);
    EXPECT_EQ(series.buckets[0].stats, (HopStats { 3, 2, 10.0, 15.0, 20.0, 5.0 }));
    EXPECT_EQ(series.buckets[1].start, utc("2026-01-01T11:30:00Z"));
    EXPECT_EQ(series.buckets[2].start, utc("2026-01-01T11:31:00Z"));

    // A day later every bucket has gone, though no sample moved.
    series.compact(utc("2026-01-02T11:31:30Z"));
    EXPECT_TRUE(series.buckets.empty());
}

TEST(HopSeriesCompact, KeepsBucketsInOrderWhenAnOlderMinuteArrivesLate)
{
    HopSeries series { PathHop { 1, std::nullopt }, {}, {} };
    series.buckets = { { utc("2026-01-01T10:00:00Z"),
                           HopStats { 1, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt } },
        { utc("2026-01-01T10:05:00Z"), HopStats { 1, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt } } };
    series.samples = { { utc("2026-01-01T10:02:30Z"), 4.0 } };
    series.compact(utc("2026-01-01T12:00:00Z"));
    ASSERT_EQ(series.buckets.size(), 3u);
    EXPECT_EQ(series.buckets[1].start, utc("2026-01-01T10:02:00Z"));
}

TEST(PathRunDerived, FindsTheFirstRisingHop)
{
    struct Case {
        std::vector<std::pair<int, std::optional<double>>> medians;
        std::optional<int> expected;
    };
    const Case cases[] = {
        { { { 1, 35.0 } }, 1 },
        { { { 1, 5.0 }, { 2, std::nullopt }, { 3, 8.0 }, { 4, 40.0 } }, 4 },
        { { { 1, 5.0 }, { 2, 24.0 } }, std::nullopt },
        { { { 1, 20.0 }, { 2, 40.5 } }, 2 },
        { { { 2, 35.0 }, { 3, 36.0 } }, std::nullopt },
        { { { 0, 45.0 } }, 0 },
        { {}, std::nullopt },
    };
    for (const Case &c : cases) {
        PathRun run;
        for (const auto &[ttl, median] : c.medians) {
            HopSeries series { PathHop { ttl, std::nullopt }, {}, {} };
            const auto samples = samplesOf({ median });
            series.samples.assign(samples.begin(), samples.end());
            run.hops.push_back(series);
        }
        EXPECT_EQ(run.firstRiseTtl(), c.expected);
    }
}

PathRun sampleRun()
{
    PathRun run;
    run.id = QStringLiteral("path-1767268800000");
    run.target = QStringLiteral("203.0.113.10");
    run.startedAt = utc("2026-01-01T12:00:00Z");
    run.endedAt = Instant::fromMicroseconds(utc("2026-01-01T13:00:00Z").microsecondsSinceEpoch() + 250);
    run.routeChanges = 2;
    run.probeMethod = QStringLiteral("linux-icmp-dgram");
    run.vantage = QStringLiteral("wired");
    run.connections = { PathConnection { run.startedAt, QStringLiteral("wired"), true, false, std::nullopt } };
    HopSeries hop { PathHop { 1, QStringLiteral("192.0.2.1") }, {}, {} };
    hop.samples = { { utc("2026-01-01T12:59:59Z"), 1.25 }, { utc("2026-01-01T13:00:00Z"), std::nullopt } };
    hop.buckets = { { utc("2026-01-01T12:00:00Z"), HopStats { 2, 1, 3.0, 3.0, 3.0, std::nullopt } } };
    run.hops
        = { hop, HopSeries { PathHop { 2, std::nullopt }, {}, {} }, HopSeries { PathHop { 3, run.target }, {}, {} } };
    run.protocols = { ProtocolSeries { ProbeTransport::icmp, QStringLiteral("icmp"), { { run.startedAt, 20.0 } } },
        ProtocolSeries { ProbeTransport::tcp, QStringLiteral("443/tcp"), {} },
        ProtocolSeries { ProbeTransport::udp, QStringLiteral("53/udp"), {} } };
    run.annotations = { PathAnnotation { run.startedAt, QStringLiteral("load"), *run.endedAt },
        PathAnnotation { run.startedAt, QStringLiteral("symptom"), std::nullopt } };
    return run;
}

TEST(PathRunJson, WritesItsKeysInOrderAndReadsBackTheSameRun)
{
    const PathRun run = sampleRun();
    const Json json = run.toJson();
    std::vector<std::string> keys;
    for (const auto &item : json.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys,
        (std::vector<std::string> { "version", "id", "target", "startedAt", "endedAt", "routeChanges", "probeMethod",
            "vantage", "connections", "hops", "protocols", "annotations" }));
    EXPECT_EQ(json.at("endedAt"), "2026-01-01T13:00:00.000250Z");
    EXPECT_EQ(json::dump(json.at("hops")[0].at("buckets")[0]),
        R"({"start":"2026-01-01T12:00:00.000Z","sent":2,"answered":1,"min":3.0,"median":3.0,"max":3.0,"jitter":null})");
    EXPECT_EQ(json::dump(json.at("hops")[0].at("samples")[1]), R"({"at":"2026-01-01T13:00:00.000Z","ms":null})");
    EXPECT_EQ(json::dump(json.at("connections")[0]),
        R"({"at":"2026-01-01T12:00:00.000Z","type":"wired","connected":true,"expensive":false,"constrained":null})");
    EXPECT_EQ(PathRun::fromJson(json), run);
    EXPECT_EQ(run.destination(), &run.hops[2]);
    EXPECT_TRUE(run.isNative());
}

TEST(PathRunJson, ItsTextIsTheDumpOfItsJson)
{
    struct Case {
        const char *name;
        PathRun run;
    };
    PathRun bare;
    bare.id = QStringLiteral("path-0");
    PathRun odd = sampleRun();
    // Text that needs escaping, a microsecond time and reals the writer must keep exact.
    odd.target = QStringLiteral("h\u00f6st-\"quoted\"\\name");
    odd.vantage.reset();
    odd.hops[0].samples.push_back(
        HopSample { Instant::fromMicroseconds(utc("2026-01-01T13:00:01Z").microsecondsSinceEpoch() + 7), 0.1 + 0.2 });
    odd.hops[0].samples.push_back(HopSample { utc("2026-01-01T13:00:02Z"), 20.0 });
    odd.hops[0].samples.push_back(HopSample { utc("2026-01-01T13:00:03Z"), 1e-7 });
    odd.hops[0].samples.push_back(HopSample { utc("2026-01-01T13:00:04Z"), 123456789.125 });
    // Times within a millisecond, on a minute's last second and before 1970 (minutes floor toward the past).
    odd.hops[0].samples.push_back(HopSample { utc("2026-01-01T13:00:59.999999Z"), 5.0 });
    odd.hops[0].samples.push_back(HopSample { utc("2026-01-01T13:01:00.120Z"), 6.0 });
    odd.hops[0].samples.push_back(HopSample { Instant::fromMicroseconds(-1'500'001), 7.0 });
    odd.hops[0].buckets.push_back(HopBucket { utc("2026-01-01T11:58:00Z"), HopStats { 3, 0, {}, {}, {}, {} } });
    odd.protocols.clear();
    const Case cases[] = {
        { "a run of every kind of record", sampleRun() },
        { "a run with nothing in it", bare },
        { "escapes, microseconds and awkward reals", odd },
        { "a day of two hops", *test::dayLongPathRun(3, 2) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray text = c.run.toJsonText();
        EXPECT_EQ(text, json::dump(c.run.toJson()));
        EXPECT_EQ(PathRun::fromJson(*json::parse(text)), c.run);
    }
}

TEST(PathRunJson, ReadsEachFieldAsItsRulesSay)
{
    struct Case {
        const char *edit; // a JSON object merged into the run's JSON
        std::optional<int> routeChanges; // nothing: the run does not read
        QString probeMethod;
        std::optional<QString> vantage;
    };
    const Case cases[] = {
        { R"({})", 2, "linux-icmp-dgram", "wired" },
        { R"({"version":2})", std::nullopt, {}, {} },
        { R"({"version":1.0})", std::nullopt, {}, {} },
        { R"({"probeMethod":"12345678901234567890123456789012345678901"})", 2, "fallback", "wired" },
        { R"({"probeMethod":7})", 2, "fallback", "wired" },
        { R"({"routeChanges":-3})", 0, "linux-icmp-dgram", "wired" },
        { R"({"routeChanges":"3"})", 0, "linux-icmp-dgram", "wired" },
        { R"({"vantage":"vpn"})", 2, "linux-icmp-dgram", std::nullopt },
        { R"({"endedAt":null,"hops":null,"annotations":null})", 2, "linux-icmp-dgram", "wired" },
        { R"({"startedAt":"yesterday"})", std::nullopt, {}, {} },
        { R"({"startedAt":1767268800})", std::nullopt, {}, {} },
        { R"({"endedAt":"later"})", std::nullopt, {}, {} },
        { R"({"id":7})", std::nullopt, {}, {} },
        { R"({"hops":[{"hop":{"ttl":65,"address":null}}]})", std::nullopt, {}, {} },
        { R"({"hops":[{"hop":{"ttl":64,"address":null}}]})", 2, "linux-icmp-dgram", "wired" },
        { R"({"hops":[{"hop":{"ttl":3,"address":"1234567890123456789012345678901234567890123456789012345678901234x"}}]})",
            std::nullopt, {}, {} },
        { R"({"hops":[{"hop":{"ttl":3},"samples":[{"at":"2026-01-01T12:00:00Z","ms":-1}]}]})", std::nullopt, {}, {} },
        { R"({"hops":[{"hop":{"ttl":3},"samples":[{"at":"2026-01-01T12:00:00Z","ms":2}]}]})", 2, "linux-icmp-dgram",
            "wired" },
        { R"({"hops":[{"hop":{"ttl":3},"buckets":[{"start":"2026-01-01T12:00:00Z","sent":1,"answered":2}]}]})",
            std::nullopt, {}, {} },
        { R"({"hops":[{"hop":{"ttl":3},"buckets":[{"start":"2026-01-01T12:00:00Z","sent":2,"answered":1,"min":"1"}]}]})",
            std::nullopt, {}, {} },
        { R"({"hops":[7]})", std::nullopt, {}, {} },
        { R"({"protocols":[{"transport":"quic","endpoint":"443/udp"}]})", std::nullopt, {}, {} },
        { R"({"connections":[{"at":"2026-01-01T12:00:00Z","type":"ethernet","connected":true}]})", std::nullopt, {},
            {} },
        { R"({"annotations":[{"at":"2026-01-01T12:00:00Z","kind":"note"}]})", std::nullopt, {}, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.edit);
        Json json = sampleRun().toJson();
        json.update(*json::parse(std::string(c.edit)));
        const auto run = PathRun::fromJson(json);
        ASSERT_EQ(run.has_value(), c.routeChanges.has_value());
        if (!run)
            continue;
        EXPECT_EQ(run->routeChanges, *c.routeChanges);
        EXPECT_EQ(run->probeMethod, c.probeMethod);
        EXPECT_EQ(run->vantage, c.vantage);
    }
}

TEST(PathRunJson, TellsAListOfTheWrongKindFromARecordThatDoesNotRead)
{
    for (const char *edit : { R"({"hops":3})", R"({"annotations":{}})",
             R"({"hops":[{"hop":{"ttl":3},"samples":"none"}]})", R"({"hops":[{"hop":{"ttl":99},"buckets":5}]})" }) {
        SCOPED_TRACE(edit);
        Json json = sampleRun().toJson();
        json.update(*json::parse(std::string(edit)));
        bool wrongListKind = false;
        EXPECT_FALSE(PathRun::fromJson(json, &wrongListKind));
        EXPECT_TRUE(wrongListKind);
    }
    bool wrongListKind = false;
    Json json = sampleRun().toJson();
    json["hops"] = Json::array({ 7 });
    EXPECT_FALSE(PathRun::fromJson(json, &wrongListKind));
    EXPECT_FALSE(wrongListKind);
}

} // namespace
} // namespace lagwarden
