#include "models/this_pc/storage_insight.h"

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "models/app/json_read_error.h"
#include "services/app_data/app_state_service.h"
#include "support/fake_clock.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

TEST(StorageFormatBytes, OneDecimalBelowAHundredNoneFromAHundredUp)
{
    struct Case {
        qint64 bytes;
        const char *text;
    };
    const Case cases[] = {
        { 0, "0 B" },
        { -5, "-5 B" },
        { 1023, "1023 B" },
        { 1024, "1.0 KB" },
        { 1536, "1.5 KB" },
        { 102'400, "100 KB" },
        { 1'048'575, "1024 KB" }, // 1023.999 KB stays below 1024, and from 100 up there are no decimals
        { 1'048'576, "1.0 MB" },
        { 157'286'400, "150 MB" },
        { 1'288'490'189, "1.2 GB" },
        { 2048LL << 40, "2048 TB" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(formatBytes(c.bytes), QString::fromLatin1(c.text));
    }
}

StorageInsight sampleInsight()
{
    StorageAiExplanation explanation { QStringLiteral("v1:docker:false:unknown:unknown:unknown:en"),
        StorageRisk::reviewFirst, StorageConfidence::high, QStringLiteral("Docker keeps its disk image here."),
        StorageTimestamp::inUtc(Instant::fromMilliseconds(1'800'000'000'000)), true, false };
    StorageDiagnostic docker;
    docker.id = QStringLiteral("mac.docker");
    docker.title = QStringLiteral("Docker");
    docker.explanation = QStringLiteral("Containers and images");
    docker.bytes = 64LL << 30;
    docker.items = { { QStringLiteral("vms"),
        QStringLiteral("/Users/alex/Library/Containers/com.docker.docker/Data/vms"), 64LL << 30 } };
    docker.action = StorageDiagnosticAction::docker;
    docker.aiExplanation = explanation;
    StorageDiagnostic simulators;
    simulators.id = QStringLiteral("mac.oldSimulators");
    simulators.isPartial = true;
    simulators.assessmentContext = { { QStringLiteral("age"), QStringLiteral("twoPlus") },
        { QStringLiteral("state"), QStringLiteral("stopped") },
        { QStringLiteral("availability"), QStringLiteral("available") } };

    StorageInsight insight;
    insight.findings = { { StorageCategory::caches, QStringLiteral("App caches"),
                             QStringLiteral("/Users/alex/Library/Caches"), 5'000'000, ReclaimSafety::safeToDelete,
                             QStringLiteral("Rebuilt on demand"), QStringLiteral("Clear"), std::nullopt,
                             { { QStringLiteral("com.example"),
                                 QStringLiteral("/Users/alex/Library/Caches/com.example"), 4'000'000 } } },
        { StorageCategory::snapshots, QStringLiteral("Snapshots"), QStringLiteral("/"), 0, ReclaimSafety::systemManaged,
            QStringLiteral("3 snapshots"), std::nullopt, 3, {} } };
    insight.diagnostics = { docker, simulators };
    insight.scannedAt = StorageTimestamp::local(Instant::fromMicroseconds(1'767'225'600'123'456));
    insight.drives = { { QStringLiteral("/"), std::nullopt, 994'662'584'320, 212'876'541'952, true } };
    insight.isDeepScan = true;
    insight.sawFilesystem = false;
    return insight;
}

TEST(StorageInsightJson, WritesKeysInOrderAndReadsBackTheSameValue)
{
    const StorageInsight insight = sampleInsight();
    const Json json = insight.toJson();
    std::vector<std::string> keys;
    for (const auto &[key, value] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
        (std::vector<std::string> { "findings", "scannedAt", "sawFilesystem", "drives", "isDeepScan", "diagnostics" }));
    // Absent values are written as null: a diagnostic's bytes, a drive's label, a finding's action.
    EXPECT_TRUE(json["diagnostics"][1]["bytes"].is_null());
    EXPECT_TRUE(json["drives"][0]["label"].is_null());
    EXPECT_TRUE(json["findings"][1]["action"].is_null());
    EXPECT_EQ(json["findings"][1]["itemCount"], 3);
    EXPECT_FALSE(json["diagnostics"][1].contains("aiExplanation"));
    // Local time without a zone for the scan, UTC with "Z" for the service's expiry.
    EXPECT_FALSE(json["scannedAt"].get<std::string>().ends_with("Z"));
    EXPECT_TRUE(json["diagnostics"][0]["aiExplanation"]["expiresAt"].get<std::string>().ends_with("Z"));

    const std::optional<Json> reparsed = json::parse(json::dump(json));
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(StorageInsight::fromJson(*reparsed), insight);
}

TEST(StorageInsightJson, ReadsMissingAndUnknownValuesAsTheirFallbacks)
{
    const Json stored = Json::parse(R"({
        "findings": [{"category": "holograms", "safety": "eventually", "bytes": 12.9}],
        "diagnostics": [
            "not an object",
            {"id": "mac.oldSimulators", "action": "teleport", "assessmentContext": {"age": 3, "state": "stopped"},
             "aiExplanation": {"key": "k", "risk": "mild", "confidence": "certain", "reviewed": "yes", "fromCache": 1}},
            {"id": "mac.swap", "aiExplanation": "not an object"}
        ]
    })");
    const StorageInsight insight = StorageInsight::fromJson(stored);
    ASSERT_EQ(insight.findings.size(), 1);
    EXPECT_EQ(insight.findings[0].category, StorageCategory::caches);
    EXPECT_EQ(insight.findings[0].safety, ReclaimSafety::reviewFirst);
    EXPECT_EQ(insight.findings[0].bytes, 12);
    EXPECT_TRUE(insight.sawFilesystem);
    EXPECT_FALSE(insight.isDeepScan);
    EXPECT_EQ(insight.scannedAt.at, Instant());

    ASSERT_EQ(insight.diagnostics.size(), 2);
    const StorageDiagnostic &old = insight.diagnostics[0];
    EXPECT_EQ(old.action, StorageDiagnosticAction::none);
    EXPECT_EQ(old.assessmentContext,
        (StorageAssessmentContext { { QStringLiteral("age"), QStringLiteral("unknown") },
            { QStringLiteral("state"), QStringLiteral("stopped") } }));
    ASSERT_TRUE(old.aiExplanation);
    EXPECT_EQ(old.aiExplanation->risk, StorageRisk::unknown);
    EXPECT_EQ(old.aiExplanation->confidence, StorageConfidence::low);
    // Without an expiry it counts from 1970: never current.
    EXPECT_EQ(old.aiExplanation->expiresAt.at, Instant());
    EXPECT_FALSE(old.aiExplanation->reviewed);
    EXPECT_FALSE(old.aiExplanation->fromCache);
    EXPECT_FALSE(insight.diagnostics[1].aiExplanation);
}

TEST(StorageInsightJson, AFieldOfTheWrongTypeMakesTheRecordUnreadable)
{
    const char *const stored[] = {
        R"({"findings": [{"title": 5}]})",
        R"({"findings": ["not an object"]})",
        R"({"findings": {"title": "a list belongs here"}})",
        R"({"drives": [{"totalBytes": "lots"}]})",
        R"({"sawFilesystem": "yes"})",
        R"({"diagnostics": [{"bytes": "many"}]})",
        R"({"diagnostics": [{"assessmentContext": ["age"]}]})",
        R"([])",
    };
    for (const char *text : stored) {
        SCOPED_TRACE(text);
        EXPECT_THROW(StorageInsight::fromJson(Json::parse(text)), JsonReadError);
    }
}

TEST(StorageTimestampForm, ATimeIsWrittenBackInTheFormItWasReadIn)
{
    struct Case {
        const char *stored;
        bool utc;
    };
    const Case cases[] = {
        { "2026-01-05T10:20:30.000Z", true },
        { "2026-01-05T12:20:30.000+02:00", true },
        { "2026-01-05T10:20:30.000", false },
        { "2026-01-05", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        const auto time = StorageTimestamp::parse(QString::fromLatin1(c.stored));
        ASSERT_TRUE(time);
        EXPECT_EQ(time->utc, c.utc);
        EXPECT_EQ(StorageTimestamp::parse(time->toIsoString()), time);
    }
    EXPECT_FALSE(StorageTimestamp::parse(QStringLiteral("yesterday")));
}

TEST(StorageInsightInState, AnInsightThatDoesNotReadDropsOnlyItself)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    AppStateService service(dirs.directories(), clock);
    dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"),
        R"({"showOnlyChanges": true, "livePingTarget": "1.1.1.1", "lastStorageInsight": {"findings": [{"bytes": "x"}]}})");
    const std::optional<PersistedAppState> state = test::waitFor(service.load());
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->lastStorageInsight);
    EXPECT_TRUE(state->showOnlyChanges);
    EXPECT_EQ(state->livePingTarget, QStringLiteral("1.1.1.1"));

    // A readable one is kept as its record and written back whole.
    PersistedAppState withInsight = *state;
    withInsight.lastStorageInsight = sampleInsight();
    test::waitFor(service.save(withInsight));
    const std::optional<PersistedAppState> reloaded = test::waitFor(service.load());
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->lastStorageInsight, sampleInsight());
}

TEST(StorageInsightTotals, SumTheFindingsOfEachSafety)
{
    StorageInsight insight = sampleInsight();
    insight.findings.append({ StorageCategory::games, QStringLiteral("Steam"), QStringLiteral("/s"), 700,
        ReclaimSafety::relocatable, {}, {}, {}, {} });
    insight.findings.append({ StorageCategory::mail, QStringLiteral("Mail"), QStringLiteral("/m"), 9'000'000,
        ReclaimSafety::reviewFirst, {}, {}, {}, {} });
    EXPECT_EQ(insight.safelyReclaimableBytes(), 5'000'000);
    EXPECT_EQ(insight.reviewableBytes(), 9'000'000);
    EXPECT_EQ(insight.relocatableBytes(), 700);
    const QList<StorageFinding> sorted = insight.largestFirst();
    ASSERT_EQ(sorted.size(), 4);
    EXPECT_EQ(sorted.first().path, QStringLiteral("/m"));
    EXPECT_EQ(sorted.last().path, QStringLiteral("/"));
    const StorageInsight replaced = insight.withDiagnostics({});
    EXPECT_TRUE(replaced.diagnostics.isEmpty());
    EXPECT_EQ(replaced.findings, insight.findings);
}

} // namespace
} // namespace lagwarden
