#include "state/app_state_file.h"

#include <algorithm>
#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "state/app_controller.h"
#include "state/fix/optimization_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/read_only_folder.h"
#include "support/recording_telemetry.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

// "app-state.json" as the program wrote it before the state file had an owner of its own: every field set.
QByteArray asWritten()
{
    QFile file(QStringLiteral(LAGWARDEN_STATE_FIXTURES "/as-written.json"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture as-written.json");
    return file.readAll();
}

class AppStateFileTest : public ::testing::Test {
protected:
    QString statePath() const { return dirs.directories().lagwardenFile(QStringLiteral("app-state.json")); }
    QByteArray stored() const
    {
        QFile file(statePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void placeAsWritten() const { dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), asWritten()); }
    std::shared_ptr<AppStateFile> makeFile()
    {
        auto file = std::make_shared<AppStateFile>(std::make_unique<AppStateService>(dirs.directories(), clock));
        file->reportTo(&telemetry);
        return file;
    }
    int saveFailuresReported() const
    {
        return int(std::count_if(telemetry.errors.begin(), telemetry.errors.end(), [](const auto &error) {
            return error.context == Json { { "operation", "save_state" } };
        }));
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    // The feature controllers of the composition; its application controller goes before them.
    test::FeatureControllers features;
};

TEST_F(AppStateFileTest, AStoredFileReadsBackAndSavesByteForByte)
{
    placeAsWritten();
    const std::shared_ptr<AppStateFile> file = makeFile();
    ASSERT_TRUE(test::waitFor(file->load()));
    EXPECT_EQ(file->value().selectedProfile, ProfileType::streaming);
    EXPECT_EQ(file->value().livePingTarget, QStringLiteral("1.1.1.1"));
    EXPECT_EQ(file->value().customSettingIds, (QStringList { QStringLiteral("dns"), QStringLiteral("order") }));
    ASSERT_EQ(file->value().operationTimeline.size(), 1u);

    test::waitFor(file->save());
    EXPECT_EQ(stored(), asWritten());
    test::waitFor(file->saveOrThrow());
    EXPECT_EQ(stored(), asWritten());
    EXPECT_TRUE(telemetry.errors.empty());

    // A change is one field of the same file.
    file->update([](PersistedAppState &state) { state.compactLayout = false; });
    test::waitFor(file->save());
    Json expected = Json::parse(asWritten().toStdString());
    expected["compactLayout"] = false;
    EXPECT_EQ(readJsonFile(statePath()).value, expected);
}

TEST_F(AppStateFileTest, AFailedSaveIsReportedOrThrownAndTheFileStays)
{
    // A file this run has not read is never replaced: both saves fail, each as it says.
    placeAsWritten();
    const std::shared_ptr<AppStateFile> file = makeFile();
    file->update([](PersistedAppState &state) { state.compactLayout = false; });
    test::waitFor(file->save());
    EXPECT_EQ(saveFailuresReported(), 1);
    EXPECT_THROW(test::waitFor(file->saveOrThrow()), StoreError);
    EXPECT_EQ(saveFailuresReported(), 1);
    EXPECT_EQ(stored(), asWritten());

    // No file yet: the defaults are the values, and the first save makes the file.
    test::TempAppDirectories fresh;
    auto first = std::make_shared<AppStateFile>(std::make_unique<AppStateService>(fresh.directories(), clock));
    EXPECT_FALSE(test::waitFor(first->load()));
    EXPECT_EQ(first->value(), PersistedAppState {});
    test::waitFor(first->saveOrThrow());
    EXPECT_TRUE(QFile::exists(first->path()));
}

// A save outlives the controllers that asked for it: its failure, once the telemetry it would go to has
// gone, goes nowhere, and the file is left as it was.
TEST_F(AppStateFileTest, ASaveThatFailsAfterItsTelemetryWentIsReportedNowhere)
{
    auto file = std::make_shared<AppStateFile>(std::make_unique<AppStateService>(dirs.directories(), clock));
    ASSERT_FALSE(test::waitFor(file->load()));
    // The write fails on its own thread, after save() has returned.
    const test::ReadOnlyFolder folder(QFileInfo(statePath()).path());
    if (!folder.readOnly())
        GTEST_SKIP() << "this file system lets root write anywhere";
    auto gone = std::make_unique<test::RecordingTelemetry>();
    file->reportTo(gone.get());
    QCoro::Task<void> saving = file->save();
    gone.reset();
    test::waitFor(std::move(saving));
    EXPECT_FALSE(QFile::exists(file->path()));
}

// The optimizer keeps its records in the one file the application controller shows: what it writes is that
// file in its stored form, and a save that fails is said, never taken for done.
TEST_F(AppStateFileTest, TheOptimizerWritesTheSharedFileInItsStoredForm)
{
    placeAsWritten();
    test::ControllerKit kit(dirs.directories(), clock);
    kit.telemetry = &telemetry;
    const std::unique_ptr<AppController> app = test::composeControllers(kit.services(), features);
    ASSERT_TRUE(test::spinUntil([&] {
        return std::any_of(telemetry.events.begin(), telemetry.events.end(),
            [](const auto &event) { return event.name == QLatin1String("app.initialized"); });
    }));
    OptimizationController &optimization = *features.optimization;
    // The stored "confirmBeforeOptimization": false.
    EXPECT_FALSE(optimization.confirmsBeforeChanges());

    // The elevated relaunch keeps its intent, cannot relaunch here and keeps none again: the file is as it was.
    EXPECT_FALSE(test::waitFor(optimization.relaunchElevated()));
    EXPECT_EQ(app->lastError(),
        QStringLiteral("Could not relaunch as administrator. Right-click Lagwarden and choose Run as administrator."));
    EXPECT_EQ(stored(), asWritten());

    // A refused optimization joins the timeline the application controller shows, in front of the stored one.
    test::waitFor(optimization.optimizeNow({}));
    ASSERT_EQ(app->operationTimeline().size(), 2u);
    EXPECT_EQ(app->operationTimeline().front().result, OperationResult::failure);
    const Json written = readJsonFile(statePath()).value;
    ASSERT_EQ(written["operationTimeline"].size(), 2u);
    EXPECT_EQ(written["operationTimeline"][1], Json::parse(asWritten().toStdString())["operationTimeline"][0]);
    EXPECT_EQ(saveFailuresReported(), 0);

    // Once the file cannot be replaced, the relaunch says its selection was not saved and keeps no intent,
    // and the optimizer's own save reports its failure.
    ASSERT_TRUE(QFile::remove(statePath()));
    ASSERT_TRUE(QDir().mkdir(statePath()));
    EXPECT_FALSE(test::waitFor(optimization.relaunchElevated()));
    EXPECT_EQ(app->lastError(), QStringLiteral("Could not save your selection. Lagwarden was not relaunched."));
    EXPECT_EQ(app->persisted().pendingOptimizationReview, std::nullopt);
    test::waitFor(optimization.optimizeNow({}));
    EXPECT_EQ(saveFailuresReported(), 1);
}

} // namespace
} // namespace lagwarden
