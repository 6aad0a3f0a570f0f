#include "state/fix/adaptive_traffic_controller.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "services/fix/windows_helper_client.h"
#include "services/fix/windows_traffic_policy_service.h"
#include "support/fake_clock.h"
#include "support/read_only_folder.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

const QString reportFile = QStringLiteral("lagwarden/adaptive-last-session.json");
const QString preferencesFile = QStringLiteral("lagwarden/adaptive-traffic.json");
const QString journalFile = QStringLiteral("lagwarden/traffic-policy-journal.json");
const char *const reportUnreadable = "The saved session comparison could not be read.";
const char *const settingsUnreadable
    = "Saved adaptive settings or recovery records could not be read. No traffic settings were changed.";

ConnectionTestResult resultAt(int minute)
{
    ConnectionTestResult result;
    result.timestamp = Instant::fromMilliseconds(1'767'225'600'000).addSeconds(60 * minute);
    result.platform = QStringLiteral("macos");
    result.downloadMbps = 100.0 + minute;
    return result;
}

QByteArray measurementText(int minute, const char *method = "load:10:16:true")
{
    return QByteArray(R"({"method":")") + method + R"(","result":)" + json::dump(resultAt(minute).toJson()) + "}";
}

// The controller over real files in a temporary application folder.
class AdaptiveTrafficTest : public ::testing::Test {
protected:
    void make()
    {
        controller = std::make_unique<AdaptiveTrafficController>(
            dirs.directories(), clock, std::make_unique<WindowsTrafficPolicyService>(helper, dirs.directories()));
    }
    void load()
    {
        make();
        test::waitFor(controller->load());
    }
    void record(int minute, const char *method = "load:10:16:true", bool beginNewBaseline = true)
    {
        controller->record(resultAt(minute), QString::fromLatin1(method), true, beginNewBaseline);
    }
    void flush() { test::waitFor(controller->flushPreferences()); }
    Json report() const { return json::parse(dirs.readSupportFile(reportFile)).value_or(Json()); }
    // The minutes of the file's baseline, in file order.
    std::vector<int> baselineMinutes() const
    {
        std::vector<int> minutes;
        for (const Json &entry : report().value("baseline", Json::array()))
            minutes.push_back(int(ConnectionTestResult::fromJson(entry.at("result")).downloadMbps - 100.0));
        return minutes;
    }
    bool reportExists() const { return QFile::exists(dirs.root() + QStringLiteral("/support/") + reportFile); }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    WindowsHelperClient helper;
    std::unique_ptr<AdaptiveTrafficController> controller;
};

TEST_F(AdaptiveTrafficTest, KeepsTheTwelveNewestDistinctResultsSortedByTime)
{
    load();
    // 13 results, out of order: the oldest one goes, also when it came last.
    for (int minute : { 5, 3, 9, 1, 12, 7, 2, 10, 4, 8, 11, 6 })
        record(minute);
    record(0);
    flush();
    EXPECT_EQ(baselineMinutes(), (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }));
    const Json document = report();
    EXPECT_EQ(document.at("version"), 1);
    EXPECT_TRUE(document.at("appliedAt").is_null());
    EXPECT_EQ(document.at("profile"), "balanced");
    EXPECT_TRUE(document.at("gameName").is_null());
    EXPECT_EQ(document.at("during"), Json::array());
    EXPECT_EQ(document.at("baseline").at(0).at("method"), "load:10:16:true");
    // Compact, keys in their order.
    const QByteArray bytes = dirs.readSupportFile(reportFile);
    EXPECT_TRUE(bytes.startsWith(R"({"version":1,"appliedAt":null,"profile":"balanced","gameName":null,"baseline":[)"));
}

TEST_F(AdaptiveTrafficTest, ARepeatedResultIsRecordedOnceUntilItsKeyIsForgotten)
{
    load();
    QSignalSpy changed(controller.get(), &AdaptiveTrafficController::changed);
    record(0);
    flush();
    const QByteArray first = dirs.readSupportFile(reportFile);
    record(0, "load:10:16:true", false);
    flush();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(dirs.readSupportFile(reportFile), first);
    // The same result under another method is another measurement.
    record(0, "monitor", false);
    EXPECT_EQ(controller->baseline().size(), 2);

    // 199 further keys: 200 are remembered, the first among them.
    for (int minute = 1; minute <= 198; ++minute)
        record(minute, "monitor", false);
    record(0, "load:10:16:true", false);
    EXPECT_EQ(changed.count(), 200);
    // The 201st key pushes the first one out: that result would be taken again.
    record(199, "monitor", false);
    record(0, "load:10:16:true", false);
    EXPECT_EQ(changed.count(), 202);
    flush();
}

TEST_F(AdaptiveTrafficTest, LoadsTheSavedComparisonAndAddsToIt)
{
    dirs.writeSupportFile(reportFile,
        R"({"version":1,"appliedAt":null,"profile":"balanced","gameName":null,"baseline":[)" + measurementText(1) + ","
            + measurementText(2) + R"(],"during":[]})");
    load();
    EXPECT_EQ(controller->baseline().size(), 2);
    EXPECT_EQ(controller->error(), std::nullopt);
    record(2); // already there
    record(3);
    flush();
    EXPECT_EQ(baselineMinutes(), (std::vector<int> { 1, 2, 3 }));
}

TEST_F(AdaptiveTrafficTest, AnUnreadableComparisonIsReportedAndKeptAside)
{
    struct Case {
        const char *name;
        QByteArray text;
        std::optional<QString> error;
        bool appliedAtKept;
        std::optional<QString> gameName;
    };
    const Case cases[] = {
        { "version 2", R"({"version":2,"profile":"balanced","baseline":[)" + measurementText(1) + "]}", std::nullopt,
            false, std::nullopt },
        { "no profile",
            R"({"version":1,"appliedAt":"2026-01-01T09:00:00","gameName":"Quake","baseline":[)" + measurementText(1)
                + "]}",
            QString::fromLatin1(reportUnreadable), true, QStringLiteral("Quake") },
        { "unknown profile", R"({"version":1,"appliedAt":"2026-01-01T09:00:00","profile":"turbo"})",
            QString::fromLatin1(reportUnreadable), true, std::nullopt },
        { "a result without its time", R"({"version":1,"profile":"gaming","baseline":[{"method":"m","result":{}}]})",
            QString::fromLatin1(reportUnreadable), false, std::nullopt },
        { "not JSON", "{", QString::fromLatin1(reportUnreadable), false, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dirs.writeSupportFile(reportFile, c.text);
        load();
        EXPECT_EQ(controller->error(), c.error);
        EXPECT_TRUE(controller->baseline().isEmpty());
        EXPECT_EQ(controller->appliedAt().has_value(), c.appliedAtKept);
        EXPECT_EQ(controller->gameName(), c.gameName);
        // Nothing on disk changed by the load.
        EXPECT_EQ(dirs.readSupportFile(reportFile), c.text);
        controller.reset();
        QDir(dirs.root() + QStringLiteral("/support/lagwarden")).removeRecursively();
    }
}

TEST_F(AdaptiveTrafficTest, AnOlderSessionGivesWayToAFreshBaselineAtTheNextTest)
{
    dirs.writeSupportFile(reportFile,
        R"({"version":1,"appliedAt":"2026-01-01T09:00:00","profile":"gaming","gameName":"Quake","baseline":[)"
            + measurementText(1) + R"(],"during":[)" + measurementText(2, "monitor") + "]}");
    load();
    ASSERT_TRUE(controller->appliedAt());
    // A background check records nothing while the old session's comparison stands.
    record(3, "monitor", false);
    EXPECT_EQ(controller->baseline().size(), 1);
    // A connection test begins a new baseline.
    record(4);
    flush();
    const Json document = report();
    EXPECT_TRUE(document.at("appliedAt").is_null());
    EXPECT_TRUE(document.at("gameName").is_null());
    EXPECT_EQ(document.at("profile"), "gaming");
    EXPECT_EQ(baselineMinutes(), std::vector<int> { 4 });
    EXPECT_EQ(document.at("during"), Json::array());
    // The file that was replaced was read: nothing was kept aside.
    EXPECT_EQ(QDir(dirs.root() + QStringLiteral("/support/lagwarden")).entryList(QDir::Files).size(), 1);
}

TEST_F(AdaptiveTrafficTest, AFileThatWasNotTakenInIsKeptAsideBeforeTheFirstWrite)
{
    const QByteArray newer = R"({"version":2,"profile":"balanced"})";
    dirs.writeSupportFile(reportFile, newer);
    load();
    record(1);
    flush();
    EXPECT_EQ(baselineMinutes(), std::vector<int> { 1 });
    const QStringList aside = QDir(dirs.root() + QStringLiteral("/support/lagwarden"))
                                  .entryList({ QStringLiteral("adaptive-last-session.json.unreadable-*") });
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(test::readFileOrEmpty(dirs.root() + QStringLiteral("/support/lagwarden/") + aside[0]), newer);
}

// A report that has to go aside first and cannot be moved is not written over: the file keeps what it held
// and the failure is said.
TEST_F(AdaptiveTrafficTest, AReportThatCannotBeKeptAsideIsNotWrittenOver)
{
    const QByteArray newer = R"({"version":2,"profile":"balanced"})";
    dirs.writeSupportFile(reportFile, newer);
    load();
    const test::ReadOnlyFolder locked(dirs.root() + QStringLiteral("/support/lagwarden"));
    if (!locked.readOnly())
        GTEST_SKIP() << "this file system cannot keep root from writing";
    record(1);
    flush();
    EXPECT_EQ(controller->error(), QStringLiteral("The session comparison could not be saved locally."));
    EXPECT_EQ(dirs.readSupportFile(reportFile), newer);
}

TEST_F(AdaptiveTrafficTest, AJournalOfAppliedPoliciesStopsRecording)
{
    const QByteArray policy
        = R"({"name":"lagwarden-adaptive-0123456789ABCDEF0123456789abcdef","executable":"Game.exe","dscp":46})";
    struct Case {
        const char *name;
        std::optional<QByteArray> journal;
        bool pending;
        bool error;
    };
    const Case cases[] = {
        { "absent", std::nullopt, false, false },
        { "empty", QByteArray(R"({"version":1,"policies":[]})"), false, false },
        { "one policy", R"({"version":1,"policies":[)" + policy + "]}", true, false },
        { "a rate only",
            QByteArray(
                R"({"version":1,"policies":[{"name":"lagwarden-adaptive-0123456789abcdef0123456789abcdef","executable":"a.exe","uploadBitsPerSecond":64000}]})"),
            true, false },
        { "version 2", QByteArray(R"({"version":2,"policies":[]})"), false, true },
        { "no list", QByteArray(R"({"version":1})"), false, true },
        { "a bad name", QByteArray(R"({"version":1,"policies":[{"name":"other","executable":"a.exe","dscp":1}]})"),
            false, true },
        { "a path",
            QByteArray(
                R"({"version":1,"policies":[{"name":"lagwarden-adaptive-0123456789abcdef0123456789abcdef","executable":"C:\\a.exe","dscp":1}]})"),
            false, true },
        { "neither value",
            QByteArray(
                R"({"version":1,"policies":[{"name":"lagwarden-adaptive-0123456789abcdef0123456789abcdef","executable":"a.exe"}]})"),
            false, true },
        { "dscp 64",
            QByteArray(
                R"({"version":1,"policies":[{"name":"lagwarden-adaptive-0123456789abcdef0123456789abcdef","executable":"a.exe","dscp":64}]})"),
            false, true },
        { "rate too low",
            QByteArray(
                R"({"version":1,"policies":[{"name":"lagwarden-adaptive-0123456789abcdef0123456789abcdef","executable":"a.exe","uploadBitsPerSecond":63999}]})"),
            false, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.journal)
            dirs.writeSupportFile(journalFile, *c.journal);
        load();
        EXPECT_EQ(controller->recoveryPending(), c.pending);
        EXPECT_EQ(controller->error(),
            c.error ? std::optional<QString>(QString::fromLatin1(settingsUnreadable)) : std::nullopt);
        record(1);
        flush();
        EXPECT_EQ(controller->baseline().size(), c.pending ? 0 : 1);
        EXPECT_EQ(reportExists(), !c.pending);
        if (c.journal) {
            EXPECT_EQ(dirs.readSupportFile(journalFile), *c.journal);
        }
        controller.reset();
        QDir(dirs.root() + QStringLiteral("/support/lagwarden")).removeRecursively();
    }
}

TEST_F(AdaptiveTrafficTest, ReadsThePreferencesFieldByField)
{
    dirs.writeSupportFile(preferencesFile, R"({"version":1,"automatic":true,"markPriority":false,
        "recognizeGames":"no","limitBackgroundUploads":1,"uploadLimitMbps":40,"selected":"calls",
        "rules":[{"executable":" Game.EXE ","profile":"gaming","enabled":true},
                 {"executable":"b.exe","profile":"calls","enabled":"yes"}]})");
    load();
    EXPECT_TRUE(controller->automatic());
    EXPECT_FALSE(controller->markPriority());
    EXPECT_TRUE(controller->recognizeGames());
    EXPECT_FALSE(controller->limitBackgroundUploads());
    EXPECT_EQ(controller->uploadLimitMbps(), 40);
    EXPECT_EQ(controller->selected(), UsageProfile::calls);
    const QList<ApplicationTrafficRule> rules { { QStringLiteral("game.exe"), UsageProfile::gaming, true },
        { QStringLiteral("b.exe"), UsageProfile::calls, false } };
    EXPECT_EQ(controller->rules(), rules);
    EXPECT_EQ(controller->error(), std::nullopt);
}

TEST_F(AdaptiveTrafficTest, UnreadablePreferencesKeepWhatWasReadBeforeTheFault)
{
    struct Case {
        const char *name;
        QByteArray text;
        int limit;
        bool error;
        int rules;
    };
    QByteArray forty;
    for (int i = 0; i < 40; ++i)
        forty += QByteArray(i ? "," : "") + R"({"executable":"app)" + QByteArray::number(i)
            + R"(.exe","profile":"gaming"})";
    const Case cases[] = {
        { "limit 0", R"({"version":1,"uploadLimitMbps":0,"selected":"gaming","rules":[]})", 5, false, 0 },
        { "limit 1001", R"({"version":1,"uploadLimitMbps":1001,"selected":"gaming","rules":[]})", 5, false, 0 },
        { "limit 2.5", R"({"version":1,"uploadLimitMbps":2.5,"selected":"gaming","rules":[]})", 5, false, 0 },
        { "limit 1000", R"({"version":1,"uploadLimitMbps":1000,"selected":"gaming","rules":[]})", 1000, false, 0 },
        { "no rules", R"({"version":1,"uploadLimitMbps":7,"selected":"gaming"})", 7, true, 0 },
        { "40 rules", R"({"version":1,"selected":"gaming","rules":[)" + forty + "]}", 5, false, 32 },
        { "a bad rule",
            R"({"version":1,"uploadLimitMbps":9,"selected":"gaming","rules":[{"executable":"*.exe","profile":"gaming"}]})",
            9, true, 0 },
        { "version 2", R"({"version":2,"uploadLimitMbps":9})", 5, true, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dirs.writeSupportFile(preferencesFile, c.text);
        load();
        EXPECT_EQ(controller->uploadLimitMbps(), c.limit);
        EXPECT_EQ(controller->rules().size(), c.rules);
        EXPECT_EQ(controller->error(),
            c.error ? std::optional<QString>(QString::fromLatin1(settingsUnreadable)) : std::nullopt);
        EXPECT_EQ(dirs.readSupportFile(preferencesFile), c.text);
        controller.reset();
    }
}

TEST_F(AdaptiveTrafficTest, ACheckBeforeTheLoadJoinsTheSavedRecord)
{
    dirs.writeSupportFile(reportFile,
        R"({"version":1,"appliedAt":null,"profile":"balanced","gameName":null,"baseline":[)" + measurementText(1)
            + R"(],"during":[]})");
    make();
    // A background check before any test: it waits for the saved record instead of replacing it.
    record(2, "monitor", false);
    test::waitFor(controller->load());
    flush();
    EXPECT_EQ(baselineMinutes(), (std::vector<int> { 1, 2 }));
}

TEST(ValidateApplication, AcceptsPlainExecutableNamesOnly)
{
    const std::pair<const char *, const char *> cases[] = {
        { "game.exe", "game.exe" },
        { "  My Game-2_x.EXE ", "my game-2_x.exe" },
        { "a..b.exe", nullptr },
        { "C:\\games\\a.exe", nullptr },
        { "*.exe", nullptr },
        { "game", nullptr },
        { ".game.exe", nullptr },
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text);
        if (expected) {
            EXPECT_EQ(validateApplication(QString::fromLatin1(text)), QString::fromLatin1(expected));
        } else {
            try {
                validateApplication(QString::fromLatin1(text));
                ADD_FAILURE() << "accepted";
            } catch (const ApplicationNameError &error) {
                EXPECT_STREQ(
                    error.what(), "Enter an executable name such as game.exe; paths and wildcards are not supported.");
            }
        }
    }
    EXPECT_TRUE(
        validateApplication(QStringLiteral("a") + QString(95, QLatin1Char('b')) + QStringLiteral(".exe")).size() > 0);
    EXPECT_THROW(validateApplication(QStringLiteral("a") + QString(96, QLatin1Char('b')) + QStringLiteral(".exe")),
        ApplicationNameError);
}

} // namespace
} // namespace lagwarden
