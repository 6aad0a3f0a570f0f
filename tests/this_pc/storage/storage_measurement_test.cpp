#include <cerrno>

#include <gtest/gtest.h>

#include "services/this_pc/macos_storage_rules.h"
#include "support/wait_for.h"
#include "this_pc/storage/diagnostics_fixture.h"

namespace lagwarden {
namespace {

using test::FakeCommandResponse;

TEST(FolderMeasurementFromDu, ReadsTheTotalAndTheDirectChildren)
{
    const QString path = QStringLiteral("/Users/alex/Library/Logs");
    struct Case {
        const char *name;
        DesktopCommandResult result;
        FolderMeasurement expected;
    };
    const Case cases[] = {
        { "total and children, largest first; deeper lines, dot entries and other text ignored",
            { 0,
                QStringLiteral("8\t/Users/alex/Library/Logs/DiagnosticReports\n"
                               "40\t/Users/alex/Library/Logs/CoreSimulator   \n"
                               "4\t/Users/alex/Library/Logs/CoreSimulator/deeper\n"
                               "2\t/Users/alex/Library/Logs/.\n"
                               "12 /Users/alex/Library/Logs/spaces-not-a-tab\n"
                               "52\t/Users/alex/Library/Logs\n"),
                {} },
            { 52 * 1024,
                { { QStringLiteral("CoreSimulator"), path + QStringLiteral("/CoreSimulator"), 40 * 1024 },
                    { QStringLiteral("DiagnosticReports"), path + QStringLiteral("/DiagnosticReports"), 8 * 1024 } },
                true, false, false } },
        { "an unreadable child: not complete",
            { 1, QStringLiteral("52\t/Users/alex/Library/Logs\n"),
                QStringLiteral("du: /Users/alex/Library/Logs/Private: Permission denied\n") },
            { 52 * 1024, {}, false, false, false } },
        { "no such folder: missing, not partial",
            { 1, {}, QStringLiteral("du: /Users/alex/Library/Logs: No such file or directory\n") },
            { std::nullopt, {}, false, true, false } },
        { "no total line", { 0, QStringLiteral("8\t/Users/alex/Library/Logs/A\n"), {} },
            { std::nullopt, { { QStringLiteral("A"), path + QStringLiteral("/A"), 8 * 1024 } }, false, false, false } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FolderMeasurement::fromDu(path, c.result), c.expected);
    }
}

class StorageMeasurement : public test::DiagnosticsFixture { };

TEST_F(StorageMeasurement, SizesOneLevelOnItsOwnFileSystem)
{
    const QString path = home + QStringLiteral("/.gradle");
    du(path, QStringLiteral("2048\t") + path + QStringLiteral("\n"));
    MacosStorageDiagnosticsService diagnostics = service();
    const FolderMeasurement measured = test::waitFor(diagnostics.measure(path));
    EXPECT_EQ(measured.bytes, 2048 * 1024);
    EXPECT_TRUE(measured.complete);
    const QList<test::FakeCommandCall> calls = commands->callsOf(QStringLiteral("du"));
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].arguments,
        (QStringList { QStringLiteral("-x"), QStringLiteral("-k"), QStringLiteral("-d"), QStringLiteral("1"), path }));
    EXPECT_EQ(calls[0].timeout, std::chrono::seconds(30));

    commands->script(QStringLiteral("du"), calls[0].arguments, FakeCommandResponse::timesOut());
    EXPECT_EQ(test::waitFor(diagnostics.measure(path)), FolderMeasurement());
}

TEST_F(StorageMeasurement, ARulePathIsSizedOnlyOnTheDataVolume)
{
    const QString docker = home + QStringLiteral("/Library/Containers/com.docker.docker/Data/vms");
    du(docker, QStringLiteral("4096\t") + docker + QStringLiteral("\n"));
    MacosStorageDiagnosticsService diagnostics = service();

    // Same device as the data volume: du sizes it.
    EXPECT_EQ(test::waitFor(diagnostics.measureOnDataVolume(docker)).bytes, 4096 * 1024);

    // A link to another disk: complete, on another volume, no size, and du is not asked.
    (*devices)[docker] = { 7, 0 };
    const int before = int(commands->callsOf(QStringLiteral("du")).size());
    FolderMeasurement elsewhere;
    elsewhere.complete = true;
    elsewhere.otherVolume = true;
    EXPECT_EQ(test::waitFor(diagnostics.measureOnDataVolume(docker)), elsewhere);
    EXPECT_EQ(commands->callsOf(QStringLiteral("du")).size(), before);

    // Not there: missing; unreadable for another reason: the failure value.
    (*devices)[docker] = { std::nullopt, ENOENT };
    FolderMeasurement missing;
    missing.missing = true;
    EXPECT_EQ(test::waitFor(diagnostics.measureOnDataVolume(docker)), missing);
    (*devices)[docker] = { std::nullopt, EACCES };
    EXPECT_EQ(test::waitFor(diagnostics.measureOnDataVolume(docker)), FolderMeasurement());
}

TEST_F(StorageMeasurement, ARuleYieldsFromOneMebibyteAsDuCountsIt)
{
    // du counts kibibyte blocks: 1023 of them are below a mebibyte, 1024 are one.
    const QString ollama = home + QStringLiteral("/.ollama/models");
    const QString messages = home + QStringLiteral("/Library/Messages");
    const QString adobe = home + QStringLiteral("/Library/Application Support/Adobe/Common/Media Cache");
    const QString adobeFiles = home + QStringLiteral("/Library/Application Support/Adobe/Common/Media Cache Files");
    du(ollama, QStringLiteral("1023\t") + ollama + QStringLiteral("\n"));
    du(messages, QStringLiteral("1024\t") + messages + QStringLiteral("\n"));
    du(adobe, QStringLiteral("300000\t") + adobe + QStringLiteral("\n"));
    du(adobeFiles, QStringLiteral("5000\t") + adobeFiles + QStringLiteral("\n"), 1,
        QStringLiteral("du: ") + adobeFiles + QStringLiteral("/locked: Permission denied\n"));
    MacosStorageDiagnosticsService diagnostics = service();
    const MacosStorageEvidence evidence = test::waitFor(diagnostics.inspect());

    EXPECT_FALSE(find(evidence.diagnostics, QStringLiteral("mac.ollamaModels")));
    const StorageDiagnostic *chat = find(evidence.diagnostics, QStringLiteral("mac.messages"));
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->bytes, 1'048'576);
    EXPECT_EQ(chat->items, (QList<StorageItem> { { QStringLiteral("Messages"), messages, 1'048'576 } }));
    EXPECT_FALSE(chat->isPartial);
    EXPECT_EQ(chat->action, StorageDiagnosticAction::storage);
    // Several paths: no total, the items carry the sizes; one folder not fully read makes it partial.
    const StorageDiagnostic *media = find(evidence.diagnostics, QStringLiteral("mac.adobeMediaCache"));
    ASSERT_TRUE(media);
    EXPECT_FALSE(media->bytes);
    ASSERT_EQ(media->items.size(), 2);
    EXPECT_EQ(media->items[0].bytes, 300000 * 1024);
    EXPECT_TRUE(media->isPartial);
    // A folder that is not there is missing, never partial: the rules of absent folders yield nothing.
    EXPECT_FALSE(find(evidence.diagnostics, QStringLiteral("mac.swap")));
    const StorageDiagnostic *coverage = find(evidence.diagnostics, QStringLiteral("mac.coverage"));
    ASSERT_TRUE(coverage);
    EXPECT_TRUE(coverage->explanation.contains(adobeFiles));
    EXPECT_FALSE(coverage->explanation.contains(ollama));
}

TEST(MacosStorageRules, TheTableHasItsSeventeenRulesInOrder)
{
    const QList<MacosStorageRule> rules
        = macosStorageRules(QStringLiteral("/Users/alex"), test::DiagnosticsFixture::english());
    QStringList ids;
    for (const MacosStorageRule &rule : rules)
        ids.append(rule.id);
    EXPECT_EQ(ids,
        (QStringList { "mac.googleUpdater", "mac.browserData", "mac.officeDocuments", "mac.outlookProfiles",
            "mac.docker", "mac.deviceBackups", "mac.adobeMediaCache", "mac.androidDevices", "mac.ollamaModels",
            "mac.huggingFace", "mac.parallels", "mac.messages", "mac.mail", "mac.temporary", "mac.swap", "mac.metadata",
            "mac.editorStable" }));
    ASSERT_EQ(rules[2].paths.size(), 6);
    EXPECT_EQ(rules[2].paths[1],
        QStringLiteral("/Users/alex/Library/Containers/com.microsoft.Word/Data/Library/Application Support/"
                       "Microsoft/AppData/Microsoft/Office/16.0/OfficeFileCache"));
    // The stable editor's rule shares its explanation with the diagnostic of the preview editor.
    EXPECT_EQ(rules[16].body, test::DiagnosticsFixture::english().storageDiagEditorStateBody());
}

} // namespace
} // namespace lagwarden
