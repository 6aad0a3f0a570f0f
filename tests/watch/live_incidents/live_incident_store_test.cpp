#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "services/watch/live_incident_store.h"
#include "support/fake_clock.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using test::TempAppDirectories;

const Instant start = *parseIsoInstant(QStringLiteral("2026-03-14T21:00:00"));

// A full incident: 40 events and 3 snapshots of six apps with four endpoints each; `padding` lengthens
// every app name.
std::shared_ptr<LiveIncident> fullIncident(int index, int padding = 0)
{
    auto incident = std::make_shared<LiveIncident>();
    incident->startedAt = start.addSeconds(index * 60);
    incident->id = QStringLiteral("live-%1-%2").arg(incident->startedAt.microsecondsSinceEpoch()).arg(index + 1);
    incident->target = "8.8.8.8";
    incident->networkKey = "wifi:true:3";
    incident->connectionKind = "wifi";
    incident->baselineMs = 12.5;
    incident->lastBadAt = incident->startedAt.addSeconds(20);
    incident->endedAt = incident->startedAt.addSeconds(50);
    incident->level = "sustained";
    incident->samples = 50;
    incident->badSamples = 20;
    incident->failedProbes = 2;
    incident->peakMs = 240.25;
    for (int i = 0; i < 40; ++i)
        incident->log(incident->startedAt.addSeconds(i), QStringLiteral("Transition %1 of the incident").arg(i));
    for (int s = 0; s < 3; ++s) {
        Json apps = Json::array();
        for (int a = 0; a < 6; ++a)
            apps.push_back(Json { { "name", json::string(QStringLiteral("App %1 ").arg(a) + QString(padding, 'x')) },
                { "endpoints",
                    Json::array({ "TCP 203.0.113.1:443", "TCP 203.0.113.2:443", "UDP 198.51.100.3:3478",
                        "TCP 198.51.100.4:5223" }) } });
        incident->activity.push_back(Json { { "capturedAt", "2026-03-14T21:00:01.000" },
            { "completedAt", "2026-03-14T21:00:02.000" }, { "apps", apps }, { "note", "A snapshot." } });
    }
    return incident;
}

std::vector<std::shared_ptr<const LiveIncident>> asConst(const std::vector<std::shared_ptr<LiveIncident>> &list)
{
    return { list.begin(), list.end() };
}

class LiveIncidentStoreTest : public ::testing::Test {
protected:
    TempAppDirectories folders;
    test::FakeClock clock;
    FileLiveIncidentStore store { folders.directories(), clock };
};

TEST_F(LiveIncidentStoreTest, ARoundTripKeepsEveryFieldInOrder)
{
    auto incident = fullIncident(0);
    auto open = std::make_shared<LiveIncident>();
    open->id = "live-open";
    open->startedAt = start.addMicroseconds(1'500'123);
    open->target = "1.1.1.1";
    open->networkKey = "null:null:null";
    open->connectionKind = "unknown";
    open->interruption = std::nullopt;
    test::waitFor(store.save(asConst({ incident, open }), true));

    const QByteArray bytes = folders.readSupportFile("live-incidents.json");
    EXPECT_TRUE(bytes.startsWith("{\"incidents\":[{\"id\":"));
    EXPECT_TRUE(bytes.endsWith("],\"includeActivity\":true}"));
    const Json keys = json::parse(bytes)->at("incidents").at(1);
    QStringList order;
    for (const auto &[key, value] : keys.items())
        order << QString::fromStdString(key);
    EXPECT_EQ(order.join(','),
        "id,startedAt,target,networkKey,connectionKind,baselineMs,lastBadAt,endedAt,notifiedAt,level,interruption,"
        "samples,badSamples,failedProbes,peakMs,activity,events");
    EXPECT_EQ(keys.at("startedAt"), "2026-03-14T21:00:01.500123");
    EXPECT_TRUE(keys.at("baselineMs").is_null());

    const StoredLiveIncidents loaded = test::waitFor(store.load());
    EXPECT_TRUE(loaded.includeActivity);
    ASSERT_EQ(loaded.incidents.size(), 2u);
    EXPECT_EQ(loaded.incidents[0].toJson(), incident->toJson());
    EXPECT_EQ(loaded.incidents[1].toJson(), open->toJson());
}

TEST_F(LiveIncidentStoreTest, KeepsTheNewestHundredAndTrimsToTheSizeLimit)
{
    std::vector<std::shared_ptr<LiveIncident>> small;
    for (int i = 0; i < 101; ++i) {
        auto incident = fullIncident(i);
        incident->activity.clear();
        small.push_back(incident);
    }
    test::waitFor(store.save(asConst(small), false));
    StoredLiveIncidents loaded = test::waitFor(store.load());
    ASSERT_EQ(loaded.incidents.size(), 100u);
    EXPECT_EQ(loaded.incidents.front().id, small[1]->id);

    // 100 full incidents are far larger than the limit: the oldest are left out until it fits.
    std::vector<std::shared_ptr<LiveIncident>> full;
    for (int i = 0; i < 100; ++i)
        full.push_back(fullIncident(i));
    test::waitFor(store.save(asConst(full), false));
    const QByteArray bytes = folders.readSupportFile("live-incidents.json");
    EXPECT_LE(bytes.size(), FileLiveIncidentStore::maxFileBytes);
    loaded = test::waitFor(store.load());
    ASSERT_GT(loaded.incidents.size(), 10u);
    ASSERT_LT(loaded.incidents.size(), 100u);
    EXPECT_EQ(loaded.incidents.back().id, full.back()->id);
    const std::size_t kept = loaded.incidents.size();
    EXPECT_EQ(loaded.incidents.front().id, full[100 - kept]->id);
    // One more incident would not have fitted: the trimming keeps as many as fit.
    const QByteArray more = FileLiveIncidentStore::encode(
        asConst({ full.end() - qsizetype(kept) - 1, full.end() }), false, std::numeric_limits<qint64>::max());
    EXPECT_GT(more.size(), FileLiveIncidentStore::maxFileBytes);
    EXPECT_EQ(bytes,
        FileLiveIncidentStore::encode(
            asConst({ full.end() - qsizetype(kept), full.end() }), false, std::numeric_limits<qint64>::max()))
        << "the joined encodings are the encoding of the list";
}

TEST_F(LiveIncidentStoreTest, AnIncidentThatAloneIsTooLargeFailsAndLeavesTheFile)
{
    test::waitFor(store.save(asConst({ fullIncident(0) }), false));
    const QByteArray before = folders.readSupportFile("live-incidents.json");
    const auto huge = fullIncident(1, 30'000);
    EXPECT_THROW(test::waitFor(store.save(asConst({ fullIncident(0), huge }), false)), LiveIncidentTooLarge)
        << "not while the huge one is the newest";
    EXPECT_EQ(folders.readSupportFile("live-incidents.json"), before);
    try {
        test::waitFor(store.save(asConst({ huge }), false));
        FAIL() << "no error";
    } catch (const LiveIncidentTooLarge &error) {
        EXPECT_STREQ(error.what(), "A live incident exceeds its storage limit");
    }
}

TEST_F(LiveIncidentStoreTest, UnreadableFilesAndEntriesAreSkipped)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        std::size_t incidents;
        bool includeActivity;
    };
    const QByteArray good = "{\"id\":\"live-1\",\"startedAt\":\"2026-03-14T21:00:00\",\"target\":\"8.8.8.8\","
                            "\"networkKey\":\"k\",\"connectionKind\":\"wifi\",\"level\":\"bogus\","
                            "\"events\":[1,{\"at\":\"x\",\"message\":\"kept\"},{\"at\":2,\"message\":\"dropped\"}]}";
    const std::vector<Case> cases {
        { "not JSON", "{\"incidents\":", 0, false },
        { "an array", "[]", 0, false },
        { "no incidents", "{\"includeActivity\":true}", 0, true },
        { "includeActivity not a Boolean", "{\"incidents\":[],\"includeActivity\":1}", 0, false },
        { "entries of the wrong shape",
            "{\"incidents\":[" + good + ",3,{\"id\":\"live-2\"}," + good.chopped(1) + ",\"samples\":1.5},"
                + good.chopped(1) + ",\"startedAt\":\"yesterday\"}]}",
            1, false },
        { "too large",
            "{\"incidents\":[" + good + "],\"includeActivity\":true," + "\"pad\":\"" + QByteArray(512'000, 'x') + "\"}",
            0, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        folders.writeSupportFile("live-incidents.json", c.bytes);
        const StoredLiveIncidents loaded = test::waitFor(store.load());
        EXPECT_EQ(loaded.incidents.size(), c.incidents);
        EXPECT_EQ(loaded.includeActivity, c.includeActivity);
        if (!loaded.incidents.empty()) {
            EXPECT_EQ(loaded.incidents[0].level, "isolated");
            ASSERT_EQ(loaded.incidents[0].events.size(), 1u);
            EXPECT_EQ(loaded.incidents[0].events[0].message, "kept");
        }
    }
}

// A save never destroys what a load could not use: the file is kept aside as it was, and the save writes
// the history beside it. A file read whole, or one written in this run, is simply replaced.
TEST_F(LiveIncidentStoreTest, AFileALoadCouldNotUseWholeIsKeptAsideByTheNextSave)
{
    const QByteArray good
        = FileLiveIncidentStore::encode(asConst({ fullIncident(0) }), true, std::numeric_limits<qint64>::max());
    const QByteArray goodEntry = good.mid(good.indexOf('[') + 1, good.lastIndexOf(']') - good.indexOf('[') - 1);
    const std::vector<std::pair<const char *, QByteArray>> damaged {
        { "not JSON", "{\"incidents\":" },
        { "an array", "[]" },
        { "incidents not a list", "{\"incidents\":{},\"includeActivity\":true}" },
        { "includeActivity not a Boolean", "{\"incidents\":[],\"includeActivity\":1}" },
        { "an entry of the wrong shape", "{\"incidents\":[" + goodEntry + ",3],\"includeActivity\":true}" },
        { "too large", good.chopped(1) + ",\"pad\":\"" + QByteArray(512'000, 'x') + "\"}" },
    };
    const auto keptAside = [](const TempAppDirectories &in) {
        return QDir(in.directories().applicationSupport())
            .entryList({ QStringLiteral("live-incidents.json.unreadable-*") }, QDir::Files);
    };
    for (const auto &[name, bytes] : damaged) {
        SCOPED_TRACE(name);
        TempAppDirectories dirs;
        FileLiveIncidentStore fresh(dirs.directories(), clock);
        dirs.writeSupportFile("live-incidents.json", bytes);
        test::waitFor(fresh.load());
        test::waitFor(fresh.save(asConst({ fullIncident(1) }), false));
        const QStringList aside = keptAside(dirs);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(dirs.readSupportFile(aside[0]), bytes);
        const StoredLiveIncidents saved = FileLiveIncidentStore::decode(dirs.readSupportFile("live-incidents.json"));
        ASSERT_EQ(saved.incidents.size(), 1u);
        EXPECT_EQ(saved.incidents[0].id, fullIncident(1)->id);
    }

    // Read whole, then replaced: nothing to keep.
    folders.writeSupportFile("live-incidents.json", good);
    EXPECT_EQ(test::waitFor(store.load()).incidents.size(), 1u);
    test::waitFor(store.save(asConst({ fullIncident(0), fullIncident(1) }), true));
    test::waitFor(store.save(asConst({ fullIncident(1) }), true));
    EXPECT_TRUE(keptAside(folders).isEmpty());
    EXPECT_EQ(test::waitFor(store.load()).incidents.size(), 1u);

    // Never read by this store: kept aside too.
    FileLiveIncidentStore unread(folders.directories(), clock);
    test::waitFor(unread.save({}, false));
    ASSERT_EQ(keptAside(folders).size(), 1);
    EXPECT_EQ(FileLiveIncidentStore::decode(folders.readSupportFile(keptAside(folders)[0])).incidents.size(), 1u);
}

} // namespace
} // namespace lagwarden
