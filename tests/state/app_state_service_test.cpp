#include "services/app_data/app_state_service.h"

#include <limits>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "support/fake_clock.h"
#include "support/scoped_environment.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(LAGWARDEN_STATE_FIXTURES "/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("missing fixture ") + name);
    return file.readAll();
}

TEST(OperationEventJson, ReadsDurationsOutsideTheWholeNumbersAsUnreadable)
{
    struct Case {
        const char *durationMs; // nullptr: the key is absent
        std::optional<qint64> read; // none: the event does not read
    };
    const Case cases[] = {
        { "1200", 1200 },
        { "12.7", 12 },
        { nullptr, 0 },
        { "\"slow\"", std::nullopt },
        { "9223372036854775807", std::numeric_limits<qint64>::max() },
        { "18446744073709551615", std::nullopt },
        { "1e300", std::nullopt },
        { "-1e300", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.durationMs ? c.durationMs : "absent");
        std::string text = R"({"type":"optimize","result":"success","startedAt":"2026-01-01T00:00:00.000Z")";
        if (c.durationMs)
            text += std::string(R"(,"durationMs":)") + c.durationMs;
        text += "}";
        const std::optional<OperationEvent> event
            = OperationEvent::fromJson(Json::parse(text), Instant::fromMilliseconds(1'767'225'600'000));
        ASSERT_EQ(event.has_value(), c.read.has_value());
        if (event) {
            EXPECT_EQ(event->durationMs, *c.read);
        }
    }
}

class AppStateServiceTest : public ::testing::Test {
protected:
    void place(const char *name) { dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), fixture(name)); }
    std::optional<PersistedAppState> load() { return test::waitFor(service.load()); }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    AppStateService service { dirs.directories(), clock };
};

TEST_F(AppStateServiceTest, DecodesEachFixtureByTheFieldRules)
{
    struct Case {
        const char *fixture;
        std::function<void(const PersistedAppState &)> check;
    };
    const Case cases[] = {
        { "full.json",
            [](const PersistedAppState &s) {
                EXPECT_TRUE(s.firstUseWarningAccepted);
                EXPECT_EQ(s.customSettingIds, (QStringList { QStringLiteral("dns"), QStringLiteral("order") }));
                EXPECT_FALSE(s.gamingModeEnabled);
                EXPECT_EQ(s.selectedProfile, ProfileType::streaming);
                ASSERT_EQ(s.operationTimeline.size(), 1u);
                EXPECT_EQ(s.operationTimeline[0].type, OperationType::restore);
                EXPECT_EQ(s.operationTimeline[0].durationMs, 1200);
                EXPECT_EQ(s.operationTimeline[0].details, QStringLiteral("dns"));
                ASSERT_TRUE(s.lastBenchmark);
                EXPECT_EQ(s.lastBenchmark->profile, ProfileType::custom);
                EXPECT_EQ(s.lastBenchmark->baseline.latencyMs, 20.5);
                EXPECT_EQ(s.lastBenchmark->post.bufferbloatGrade, QStringLiteral("A"));
                EXPECT_TRUE(s.autoOptimizeOnGameDetect);
                EXPECT_TRUE(s.autoSuspendProcesses);
                EXPECT_FALSE(s.closeToTray);
                EXPECT_EQ(s.speedTestMaxConnections, 32);
                EXPECT_EQ(s.livePingTarget, QStringLiteral("1.1.1.1"));
                EXPECT_EQ(s.pendingOptimizationReview, PendingOptimizationReview::aiFix);
                EXPECT_EQ(s.reportBrandName, QStringLiteral("Acme IT"));
                EXPECT_TRUE(s.cpuPowerSnapshot && s.lastRarozUzadScan && s.lastStorageInsight);
                if (s.lastRarozUzadScan) {
                    EXPECT_EQ(s.lastRarozUzadScan->overallConfidence, 90);
                }
                EXPECT_FALSE(s.contributeAnonymousResults);
            } },
        { "odd-values.json",
            [](const PersistedAppState &s) {
                EXPECT_TRUE(s.gamingModeEnabled); // "no" is not the literal false
                EXPECT_FALSE(s.firstUseWarningAccepted); // "yes" is not the literal true
                EXPECT_EQ(s.speedTestMaxConnections, 16); // 20 is not an allowed value
                EXPECT_EQ(s.speedTestDurationSeconds, 8);
                EXPECT_EQ(s.livePingTarget, QStringLiteral("8.8.8.8"));
                EXPECT_FALSE(s.lastRarozUzadScan);
                EXPECT_FALSE(s.cpuPowerSnapshot);
                EXPECT_EQ(s.selectedProfile, ProfileType::gaming);
                EXPECT_FALSE(s.pendingOptimizationReview);
                EXPECT_TRUE(s.closeToTray);
            } },
        { "before-automatic-version.json",
            [](const PersistedAppState &s) {
                EXPECT_FALSE(s.autoSuspendProcesses);
                EXPECT_FALSE(s.autoPowerPlan);
                EXPECT_FALSE(s.autoOptimizeOnGameDetect);
            } },
        { "damaged-entries.json",
            [](const PersistedAppState &s) {
                // A damaged entry costs only itself.
                ASSERT_EQ(s.sessionHistory.size(), 1u);
                EXPECT_EQ(s.sessionHistory[0]["id"], "kept");
                ASSERT_EQ(s.operationTimeline.size(), 1u);
                EXPECT_EQ(s.operationTimeline[0].type, OperationType::optimize);
                EXPECT_EQ(s.operationTimeline[0].result, OperationResult::failure);
                EXPECT_EQ(s.operationTimeline[0].durationMs, 12);
                // So does a check-up that does not read: the rest of the file keeps its values.
                EXPECT_FALSE(s.lastRarozUzadScan);
                EXPECT_TRUE(s.runTestOnLaunch);
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        place(c.fixture);
        const auto state = load();
        ASSERT_TRUE(state);
        c.check(*state);
        // What was decoded survives a save and a second load unchanged.
        test::waitFor(service.save(*state));
        EXPECT_EQ(load(), state);
    }
}

TEST_F(AppStateServiceTest, AFileThatCannotBeUsedFailsTheLoadAndIsKeptAsideBeforeTheNextSave)
{
    for (const char *name : { "wrong-types.json", "not-an-object.json", "truncated.json" }) {
        SCOPED_TRACE(name);
        test::TempAppDirectories freshDirs;
        AppStateService fresh(freshDirs.directories(), clock);
        freshDirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), fixture(name));
        EXPECT_THROW(test::waitFor(fresh.load()), AppStateError);

        PersistedAppState defaults;
        test::waitFor(fresh.save(defaults));
        EXPECT_EQ(test::waitFor(fresh.load()), defaults);
        const QStringList kept = QDir(freshDirs.directories().lagwardenFolder())
                                     .entryList({ QStringLiteral("app-state.json.unreadable-*") }, QDir::Files);
        ASSERT_EQ(kept.size(), 1);
        QFile aside(freshDirs.directories().lagwardenFile(kept[0]));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), fixture(name));
    }
}

// Values gathered before the start-up read the file are defaults, not the user's: such a save is refused and
// the file stays as it was, to be read by the load that follows.
TEST_F(AppStateServiceTest, RefusesToReplaceAFileItHasNotLoaded)
{
    dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), R"({"compactLayout": true})");
    PersistedAppState defaults;
    EXPECT_THROW(test::waitFor(service.save(defaults)), StoreError);
    const auto stored = load();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->compactLayout);
    EXPECT_TRUE(QDir(dirs.directories().lagwardenFolder())
                    .entryList({ QStringLiteral("app-state.json.unreadable-*") }, QDir::Files)
                    .isEmpty());

    // Once loaded, saves replace it.
    test::waitFor(service.save(defaults));
    EXPECT_EQ(load(), defaults);
}

TEST_F(AppStateServiceTest, FirstStartHasNoFileAndTheFirstSaveCreatesFolderAndFile)
{
    EXPECT_EQ(load(), std::nullopt);
    EXPECT_FALSE(QDir(dirs.directories().lagwardenFolder()).exists());
    PersistedAppState state;
    state.runTestOnLaunch = true;
    test::waitFor(service.save(state));
    const JsonFileRead written = readJsonFile(service.stateFilePath());
    ASSERT_EQ(written.status, FileReadStatus::ok);
    EXPECT_EQ(written.value["automaticChangesVersion"], 1);
    EXPECT_EQ(written.value["speedHistory"], Json::array());
    EXPECT_TRUE(written.value["pendingOptimizationReview"].is_null());
    EXPECT_FALSE(written.value.contains("lastBenchmark"));
    EXPECT_EQ(load(), state);
}

// Each stored time keeps its own form through a load and a save: "Z" stays "Z", an offset stays that
// offset, a local time stays local. The form changes nothing of the time itself.
TEST_F(AppStateServiceTest, WritesEachTimeBackInTheFormItWasReadIn)
{
    const test::ScopedTimeZone berlin("Europe/Berlin");
    const Instant moment = *parseIsoInstant(QStringLiteral("2024-05-01T16:04:09.512Z"));
    struct Case {
        const char *form;
        const char *text;
    };
    const Case cases[] = {
        { "UTC", "2024-05-01T16:04:09.512Z" },
        { "offset", "2024-05-01T18:04:09.512+02:00" },
        { "local", "2024-05-01T18:04:09.512" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.form);
        test::TempAppDirectories caseDirs;
        AppStateService states(caseDirs.directories(), clock);
        const std::string time = c.text;
        const Json stored { { "speedHistory", Json::array({ Json { { "timestamp", time }, { "latencyMs", 9.5 } } }) },
            { "operationTimeline",
                Json::array({ Json { { "type", "restore" }, { "result", "success" }, { "startedAt", time } } }) },
            { "lastBenchmark", Json { { "timestamp", time }, { "profile", "streaming" } } } };
        caseDirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), json::dump(stored));

        const std::optional<PersistedAppState> state = test::waitFor(states.load());
        ASSERT_TRUE(state);
        ASSERT_EQ(state->speedHistory.size(), 1u);
        ASSERT_EQ(state->operationTimeline.size(), 1u);
        ASSERT_TRUE(state->lastBenchmark);
        EXPECT_EQ(state->speedHistory[0].timestamp, moment);
        EXPECT_EQ(state->operationTimeline[0].startedAt, moment);
        EXPECT_EQ(state->lastBenchmark->timestamp, moment);

        test::waitFor(states.save(*state));
        const JsonFileRead written = readJsonFile(states.stateFilePath());
        ASSERT_EQ(written.status, FileReadStatus::ok);
        EXPECT_EQ(written.value["speedHistory"][0]["timestamp"], time);
        EXPECT_EQ(written.value["operationTimeline"][0]["startedAt"], time);
        EXPECT_EQ(written.value["lastBenchmark"]["timestamp"], time);
        EXPECT_EQ(test::waitFor(states.load()), state);
    }

    // A record made in this run, or a time missing from the file, is written in local time.
    OperationEvent made;
    made.startedAt = moment;
    EXPECT_EQ(made.toJson()["startedAt"], "2024-05-01T18:04:09.512");
    const auto missing = OperationEvent::fromJson(Json { { "type", "optimize" } }, moment);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->toJson()["startedAt"], "2024-05-01T18:04:09.512");
}

TEST_F(AppStateServiceTest, WritesKeysInTheirFixedOrderWithTwoSpaceIndentation)
{
    test::waitFor(service.save(PersistedAppState {}));
    QFile file(service.stateFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith("{\n  \"firstUseWarningAccepted\": false,\n  \"showOnlyChanges\": false,\n"));
    EXPECT_TRUE(text.trimmed().endsWith("\"contributeAnonymousResults\": true\n}"));
}

TEST_F(AppStateServiceTest, OverlappingSavesEndWithTheLastValues)
{
    std::vector<QCoro::Task<void>> saves;
    for (int i = 0; i < 20; ++i) {
        PersistedAppState state;
        state.speedTestDurationSeconds = allowedSpeedTestDurationSeconds[i % 6];
        state.runTestOnLaunch = i == 19;
        saves.push_back(service.save(state));
    }
    for (auto &save : saves)
        test::waitFor(std::move(save));
    const auto state = load();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->runTestOnLaunch);
    EXPECT_EQ(state->speedTestDurationSeconds, allowedSpeedTestDurationSeconds[19 % 6]);
}

} // namespace
} // namespace lagwarden
