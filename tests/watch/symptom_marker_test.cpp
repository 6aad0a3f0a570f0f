#include <QDir>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include "services/watch/symptom_marker_store.h"
#include "support/fake_clock.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using test::FakeClock;
using test::TempAppDirectories;

ConnectionTestResult measuredAt(Instant at, double downLoaded, double upLoaded, const char *interfaceType = "wifi")
{
    ConnectionTestResult result;
    result.timestamp = at;
    result.idleBaselineMs = 20.0;
    result.idleLatencyMs = 20.0;
    result.loadedLatencyDownMs = downLoaded;
    result.loadedLatencyUpMs = upLoaded;
    result.loadedDownSamplesMs = { downLoaded };
    result.loadedUpSamplesMs = { upLoaded };
    result.downloadMbps = 90.0;
    result.uploadMbps = 12.5;
    result.context.interfaceType = QString::fromLatin1(interfaceType);
    return result;
}

Incident endedAt(Instant end, QList<ConnectionTestResult> samples)
{
    Incident incident;
    incident.startedAt = end.addSeconds(-600);
    incident.endedAt = end;
    incident.samplesDuring = std::move(samples);
    return incident;
}

TEST(SymptomMarker, TakesTheIncidentOfTheLastQuarterHourElseTheLatestResult)
{
    const FakeClock clock;
    const Instant now = clock.now();
    const ConnectionTestResult latest = measuredAt(now.addSeconds(-300), 30.0, 25.0, "Ethernet");
    const Incident recent = endedAt(
        now.addSeconds(-600), { measuredAt(now.addSeconds(-1000), 50, 50), measuredAt(now.addSeconds(-700), 90, 30) });
    const Incident old = endedAt(now.addSeconds(-1200), { measuredAt(now.addSeconds(-1300), 90, 30) });

    const SymptomMarker fromIncident = SymptomMarker::capture(now, { old, recent }, latest);
    ASSERT_EQ(fromIncident.preceding.size(), 1); // the sample 1000 s ago lies outside the window
    EXPECT_EQ(fromIncident.preceding[0]["downRise"], 70.0);
    EXPECT_EQ(fromIncident.preceding[0]["connection"], "wifi");
    EXPECT_EQ(fromIncident.direction(), QStringLiteral("download"));

    const SymptomMarker fromResult = SymptomMarker::capture(now, { old }, latest);
    ASSERT_EQ(fromResult.preceding.size(), 1);
    EXPECT_EQ(fromResult.preceding[0]["connection"], "ethernet");
    EXPECT_EQ(fromResult.direction(), QStringLiteral("both")); // rises of 10 and 5 are below 30

    const SymptomMarker empty = SymptomMarker::capture(now, {}, std::nullopt);
    EXPECT_TRUE(empty.preceding.isEmpty());
    EXPECT_TRUE(empty.toJson()["baseline"].is_null());
    EXPECT_EQ(empty.direction(), QStringLiteral("both"));
}

TEST(SymptomMarker, DirectionFollowsTheNewestMeasurement)
{
    const FakeClock clock;
    const Instant now = clock.now();
    struct Case {
        double down;
        double up;
        std::optional<double> combined;
        const char *direction;
    };
    const Case cases[] = {
        { 80, 30, std::nullopt, "download" }, { 30, 80, std::nullopt, "upload" },
        { 80, 77, std::nullopt, "both" }, // within 5 ms of each other
        { 80, 30, 86.0, "both" }, // combined load rose more
        { 45, 20, std::nullopt, "both" }, // below 30 ms of rise
    };
    for (const Case &c : cases) {
        ConnectionTestResult result = measuredAt(now.addSeconds(-10), c.down, c.up);
        if (c.combined) {
            result.loadedLatencyCombinedMs = c.combined;
            result.loadedCombinedSamplesMs = { *c.combined };
        }
        EXPECT_EQ(SymptomMarker::capture(now, {}, result).direction(), QString::fromLatin1(c.direction)) << c.down;
    }
    ConnectionTestResult noSamples = measuredAt(now.addSeconds(-10), 200, 20);
    noSamples.loadedDownSamplesMs.clear();
    const SymptomMarker marker = SymptomMarker::capture(now, {}, noSamples);
    EXPECT_TRUE(marker.preceding[0]["downRise"].is_null());
    EXPECT_EQ(marker.direction(), QStringLiteral("both"));
}

TEST(SymptomMarker, JsonRoundTripsAndTheRetestLinkCarriesIt)
{
    const FakeClock clock;
    const SymptomMarker marker
        = SymptomMarker::capture(clock.now(), {}, measuredAt(clock.now().addSeconds(-60), 90.0, 30.0));
    const Json json = marker.toJson();
    EXPECT_EQ(json["id"], "marker-1767225600000");
    EXPECT_EQ(json["kind"], "symptom");
    EXPECT_EQ(json["direction"], "download");
    EXPECT_EQ(json["baseline"], json["preceding"][0]);
    EXPECT_EQ(SymptomMarker::fromJson(json, clock.now()), marker);

    const QString link = marker.retestUri(QStringLiteral("https://site.example"));
    ASSERT_TRUE(
        link.startsWith(QStringLiteral("https://site.example/tools/bufferbloat-load-test?direction=download#marker=")));
    const QString fragment = link.mid(link.indexOf(QLatin1Char('#')) + 8);
    EXPECT_FALSE(fragment.contains(QLatin1Char('"')));
    EXPECT_FALSE(fragment.contains(QLatin1Char('{')));
    EXPECT_EQ(QUrl::fromPercentEncoding(fragment.toLatin1()), QString::fromUtf8(json::dump(json)));
}

TEST(SymptomMarker, ReadingRefusesExpiredFutureAndMalformedMarkers)
{
    const FakeClock clock;
    const Json good = SymptomMarker::capture(clock.now(), {}, measuredAt(clock.now().addSeconds(-60), 90, 30)).toJson();
    EXPECT_FALSE(SymptomMarker::fromJson(good, clock.now().addSeconds(86'401)));
    EXPECT_TRUE(SymptomMarker::fromJson(good, clock.now().addSeconds(86'400)));
    EXPECT_FALSE(SymptomMarker::fromJson(good, clock.now().addSeconds(-1)));
    Json wrongVersion = good;
    wrongVersion["version"] = 2;
    Json badConnection = good;
    badConnection["preceding"][0]["connection"] = "carrier pigeon";
    Json negative = good;
    negative["preceding"][0]["upRise"] = -1.0;
    Json late = good;
    late["preceding"][0]["at"] = "2099-01-01T00:00:00Z";
    for (const Json &bad : { wrongVersion, badConnection, negative, late })
        EXPECT_FALSE(SymptomMarker::fromJson(bad, clock.now())) << json::dump(bad).constData();
}

class SymptomMarkerStoreTest : public ::testing::Test {
protected:
    FakeClock clock;
    TempAppDirectories folders;
};

TEST_F(SymptomMarkerStoreTest, KeepsTheMarkerForADayAndClearingRemovesTheFile)
{
    FileSymptomMarkerStore store(folders.directories(), clock);
    EXPECT_FALSE(test::waitFor(store.load()));
    const SymptomMarker marker = SymptomMarker::capture(clock.now(), {}, std::nullopt);
    EXPECT_TRUE(test::waitFor(store.save(marker)));
    EXPECT_EQ(test::waitFor(store.load()), marker);

    EXPECT_TRUE(test::waitFor(store.save(std::nullopt)));
    EXPECT_FALSE(QFile::exists(store.path()));
    EXPECT_FALSE(test::waitFor(FileSymptomMarkerStore(folders.directories(), clock).load()));

    EXPECT_TRUE(test::waitFor(store.save(marker)));
    clock.advanceSeconds(86'401);
    EXPECT_FALSE(test::waitFor(store.load()));
    EXPECT_FALSE(QFile::exists(store.path())); // the expired marker is deleted
}

// A file the store cannot use is left at load and kept aside, as it was, by the save that writes a marker
// over it; so is one this store never read. The expired marker alone is deleted.
TEST_F(SymptomMarkerStoreTest, KeepsAFileItCouldNotUseAsideBeforeSavingOverIt)
{
    const SymptomMarker earlier = SymptomMarker::capture(clock.now().addSeconds(-60), {}, std::nullopt);
    Json wrongVersion = earlier.toJson();
    wrongVersion["version"] = 2;
    const std::vector<std::pair<const char *, QByteArray>> cases {
        { "not JSON", "{not json" },
        { "too large", QByteArray(16'001, ' ') + json::dump(earlier.toJson()) },
        { "not a marker", "[1]" },
        { "another version", json::dump(wrongVersion) },
        { "never read", json::dump(earlier.toJson()) },
    };
    const SymptomMarker marker = SymptomMarker::capture(clock.now(), {}, std::nullopt);
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        TempAppDirectories dirs;
        FileSymptomMarkerStore store(dirs.directories(), clock);
        dirs.writeSupportFile("symptom-marker.json", bytes);
        if (QByteArray(name) != "never read") {
            EXPECT_FALSE(test::waitFor(store.load()));
            EXPECT_EQ(dirs.readSupportFile("symptom-marker.json"), bytes) << "left as it is at load";
        }
        EXPECT_TRUE(test::waitFor(store.save(marker)));
        const QStringList aside = QDir(dirs.directories().applicationSupport())
                                      .entryList({ QStringLiteral("symptom-marker.json.unreadable-*") }, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(dirs.readSupportFile(aside[0]), bytes);
        EXPECT_EQ(test::waitFor(FileSymptomMarkerStore(dirs.directories(), clock).load()), marker);
    }

    // Read, then saved over and cleared: nothing is kept aside.
    FileSymptomMarkerStore store(folders.directories(), clock);
    folders.writeSupportFile("symptom-marker.json", json::dump(earlier.toJson()));
    EXPECT_EQ(test::waitFor(store.load()), earlier);
    EXPECT_TRUE(test::waitFor(store.save(marker)));
    EXPECT_TRUE(test::waitFor(store.save(std::nullopt)));
    EXPECT_TRUE(QDir(folders.directories().applicationSupport()).entryList(QDir::Files).isEmpty());
}

TEST_F(SymptomMarkerStoreTest, SavesRunInTheOrderAsked)
{
    FileSymptomMarkerStore store(folders.directories(), clock);
    const SymptomMarker first = SymptomMarker::capture(clock.now(), {}, std::nullopt);
    clock.advanceSeconds(5);
    const SymptomMarker second = SymptomMarker::capture(clock.now(), {}, std::nullopt);
    QCoro::Task<bool> a = store.save(first);
    QCoro::Task<bool> b = store.save(std::nullopt);
    QCoro::Task<bool> c = store.save(second);
    EXPECT_TRUE(test::waitFor(std::move(c)));
    EXPECT_TRUE(test::waitFor(std::move(a)));
    EXPECT_TRUE(test::waitFor(std::move(b)));
    EXPECT_EQ(test::waitFor(store.load()), second);
}

} // namespace
} // namespace lagwarden
