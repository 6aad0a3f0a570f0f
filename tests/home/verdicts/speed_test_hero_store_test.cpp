#include "services/home/speed_test_hero_store.h"

#include <ostream>
#include <stdexcept>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/temp_app_directories.h"
#include "support/temporary_files.h"
#include "support/wait_for.h"

namespace lagwarden {

void PrintTo(const SpeedTestHeroExperiment &experiment, std::ostream *out)
{
    *out << experiment.toString().toStdString();
}

namespace {

using Arm = SpeedTestHeroArm;

const test::FakeClock clock;

QStringList asideFiles(const test::TempAppDirectories &dirs)
{
    return QDir(dirs.directories().applicationSupport())
        .entryList({ SpeedTestHeroStore::fileName + QStringLiteral(".unreadable-*") }, QDir::Files);
}

TEST(SpeedTestHeroExperiment, ReportsTheArmInEffectAndWhetherTheUserOverrodeIt)
{
    const SpeedTestHeroExperiment assigned { Arm::phaseList, std::nullopt };
    const SpeedTestHeroExperiment overridden = assigned.copyWith(Arm::gauge);

    EXPECT_EQ(json::dump(overridden.telemetryProperties()),
        R"({"hero_arm":"gauge","hero_assignment":"phase_list","hero_overridden":true})");
    EXPECT_EQ(json::dump(assigned.telemetryProperties()),
        R"({"hero_arm":"phase_list","hero_assignment":"phase_list","hero_overridden":false})");
    // Picking the assigned arm is still a choice.
    EXPECT_EQ(json::dump(assigned.copyWith(Arm::phaseList).telemetryProperties()),
        R"({"hero_arm":"phase_list","hero_assignment":"phase_list","hero_overridden":true})");

    EXPECT_EQ(overridden, (SpeedTestHeroExperiment { Arm::phaseList, Arm::gauge }));
    EXPECT_NE(overridden, assigned);
    EXPECT_EQ(overridden.copyWith(std::nullopt), assigned);
    EXPECT_EQ(assigned.toString(), QStringLiteral("SpeedTestHeroExperiment(assignment: phase_list, chosen: null)"));
    EXPECT_EQ(overridden.toString(), QStringLiteral("SpeedTestHeroExperiment(assignment: phase_list, chosen: gauge)"));
}

TEST(SpeedTestHeroExperiment, AssignmentIsACoinWithoutChoice)
{
    int gauges = 0;
    const int draws = 400;
    for (int i = 0; i < draws; ++i) {
        const SpeedTestHeroExperiment drawn = SpeedTestHeroExperiment::assign();
        EXPECT_FALSE(drawn.chosen.has_value());
        gauges += drawn.assignment == Arm::gauge ? 1 : 0;
    }
    // A fair coin lands outside 140..260 of 400 with a probability below 1e-9.
    EXPECT_GT(gauges, 140);
    EXPECT_LT(gauges, 260);
}

TEST(SpeedTestHeroStore, FirstStartDrawsAndStoresTheNextStartReadsTheSame)
{
    test::TempAppDirectories dirs;
    SpeedTestHeroStore store(dirs.directories(), clock);
    EXPECT_FALSE(test::waitFor(store.load()).has_value());

    const SpeedTestHeroExperiment drawn = test::waitFor(store.loadOrAssign());
    EXPECT_FALSE(drawn.chosen.has_value());
    EXPECT_EQ(dirs.readSupportFile(SpeedTestHeroStore::fileName),
        QByteArray(R"({"assignment":")") + nameOf(drawn.assignment).toUtf8() + R"(","chosen":null})");

    SpeedTestHeroStore nextStart(dirs.directories(), clock);
    EXPECT_EQ(test::waitFor(nextStart.loadOrAssign()), drawn);

    test::waitFor(nextStart.save(drawn.copyWith(Arm::gauge)));
    EXPECT_EQ(test::waitFor(SpeedTestHeroStore(dirs.directories(), clock).load()), drawn.copyWith(Arm::gauge));
    EXPECT_TRUE(test::temporaryFilesOf(dirs.directories().supportFile(SpeedTestHeroStore::fileName)).isEmpty());
}

TEST(SpeedTestHeroStore, ReadsEachStoredShape)
{
    struct Case {
        const char *stored;
        std::optional<SpeedTestHeroExperiment> expected;
    };
    const Case cases[] = {
        { R"({"assignment":"gauge"})", SpeedTestHeroExperiment { Arm::gauge, std::nullopt } },
        { R"({"assignment":"phase_list","chosen":"gauge"})", SpeedTestHeroExperiment { Arm::phaseList, Arm::gauge } },
        { R"({"chosen":"gauge","assignment":"gauge"})", SpeedTestHeroExperiment { Arm::gauge, Arm::gauge } },
        { R"({"assignment":"gauge","chosen":null})", SpeedTestHeroExperiment { Arm::gauge, std::nullopt } },
        { R"({"assignment":"gauge","chosen":"dial"})", SpeedTestHeroExperiment { Arm::gauge, std::nullopt } },
        { R"({"assignment":"gauge","chosen":3})", std::nullopt },
        { R"({"assignment":"dial","chosen":"gauge"})", std::nullopt },
        { R"({"assignment":"Gauge"})", std::nullopt },
        { R"({"assignment":1})", std::nullopt },
        { R"({"chosen":"gauge"})", std::nullopt },
        { R"(["gauge"])", std::nullopt },
        { R"("gauge")", std::nullopt },
        { R"({"assignment":"gauge")", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        test::TempAppDirectories dirs;
        dirs.writeSupportFile(SpeedTestHeroStore::fileName, c.stored);
        SpeedTestHeroStore store(dirs.directories(), clock);
        EXPECT_EQ(test::waitFor(store.load()), c.expected);

        // A file that reads as nothing gives way to a fresh draw and is kept aside; one that reads is left
        // as it is.
        const SpeedTestHeroExperiment started = test::waitFor(store.loadOrAssign());
        const QByteArray after = dirs.readSupportFile(SpeedTestHeroStore::fileName);
        if (c.expected) {
            EXPECT_EQ(started, *c.expected);
            EXPECT_EQ(after, QByteArray(c.stored));
            EXPECT_TRUE(asideFiles(dirs).isEmpty());
        } else {
            EXPECT_FALSE(started.chosen.has_value());
            EXPECT_EQ(after, json::dump(started.toJson()));
            const QStringList aside = asideFiles(dirs);
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(dirs.readSupportFile(aside.front()), QByteArray(c.stored));
        }
    }
}

// The controller starts with a default experiment until the stored one is read; a save of that default
// must not replace the installation's stored draw.
TEST(SpeedTestHeroStore, DropsASaveUntilItHasReadTheStoredExperiment)
{
    test::TempAppDirectories dirs;
    const QByteArray stored = R"({"assignment":"gauge","chosen":null})";
    dirs.writeSupportFile(SpeedTestHeroStore::fileName, stored);
    SpeedTestHeroStore store(dirs.directories(), clock);
    test::waitFor(store.save(SpeedTestHeroExperiment { Arm::phaseList, Arm::phaseList }));
    EXPECT_EQ(dirs.readSupportFile(SpeedTestHeroStore::fileName), stored);

    const SpeedTestHeroExperiment read = test::waitFor(store.loadOrAssign());
    EXPECT_EQ(read, (SpeedTestHeroExperiment { Arm::gauge, std::nullopt }));
    test::waitFor(store.save(read.copyWith(Arm::phaseList)));
    EXPECT_EQ(test::waitFor(store.load()), read.copyWith(Arm::phaseList));
    EXPECT_TRUE(asideFiles(dirs).isEmpty());
}

TEST(SpeedTestHeroStore, WithoutASupportFolderEveryStartDrawsAndNothingIsAsked)
{
    int asked = 0;
    SpeedTestHeroStore store(
        [&asked]() -> QString {
            ++asked;
            throw std::runtime_error("no application-support folder");
        },
        clock);
    EXPECT_FALSE(test::waitFor(store.load()).has_value());
    const SpeedTestHeroExperiment drawn = test::waitFor(store.loadOrAssign());
    EXPECT_FALSE(drawn.chosen.has_value());
    test::waitFor(store.save(drawn.copyWith(Arm::gauge)));
    EXPECT_FALSE(test::waitFor(store.load()).has_value());
    EXPECT_EQ(asked, 1);

    SpeedTestHeroStore unnamed([] { return QString(); }, clock);
    EXPECT_FALSE(test::waitFor(unnamed.loadOrAssign()).chosen.has_value());
    EXPECT_FALSE(QFile::exists(SpeedTestHeroStore::fileName));
}

TEST(SpeedTestHeroStore, AFailedWriteIsDropped)
{
    test::TempAppDirectories dirs;
    // A file where the folder belongs: nothing can be written under it.
    const QString blocked = dirs.root() + QStringLiteral("/blocked");
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    SpeedTestHeroStore store([blocked] { return blocked; }, clock);
    const SpeedTestHeroExperiment drawn = test::waitFor(store.loadOrAssign());
    test::waitFor(store.save(drawn.copyWith(Arm::gauge)));
    EXPECT_FALSE(test::waitFor(store.load()).has_value());

    // A missing folder is made on the first save.
    const QString fresh = dirs.root() + QStringLiteral("/fresh/support");
    SpeedTestHeroStore made([fresh] { return fresh; }, clock);
    const SpeedTestHeroExperiment stored = test::waitFor(made.loadOrAssign());
    EXPECT_EQ(test::waitFor(made.load()), stored);
}

} // namespace
} // namespace lagwarden
