#include "services/assistant/ai_attachment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "services/support/minidump_summary.h"
#include "support/minidump_writer.h"

namespace lagwarden {
namespace {

const QString unsupported = QStringLiteral(
    "DE Vodezu can read text files (.txt, .log, .md, .csv, .json, .html) and Windows crash dumps (.dmp, .mdmp). ");

QByteArray dump()
{
    test::MinidumpWriter writer;
    writer.timeStamp = 1700000000;
    writer.system = test::MinidumpWriter::System {};
    writer.modules
        = std::vector<test::MinidumpWriter::Module> { { QStringLiteral("C:\\Game\\game.exe"), 0x140000000, 0x1000 } };
    return writer.write();
}

TEST(AiAttachment, ReadsTextAndDumpsAndRefusesTheRest)
{
    struct Case {
        const char *name;
        QString file;
        QByteArray bytes;
        std::optional<AttachedEvidence> expected; // else refused with:
        QString message;
    };
    const QByteArray malformed = QByteArray("line one\n") + char(0xC3) + char(0x28) + QByteArray(" two");
    const Case cases[] = {
        { "a log", QStringLiteral("wifi.log"), "ping 12 ms\n",
            AttachedEvidence { QStringLiteral("wifi.log"), QStringLiteral("ping 12 ms\n"), false }, {} },
        { "upper-case extension", QStringLiteral("NOTES.TXT"), "é ok",
            AttachedEvidence { QStringLiteral("NOTES.TXT"), QStringLiteral("é ok"), false }, {} },
        { "an empty file", QStringLiteral("empty.md"), "", AttachedEvidence { QStringLiteral("empty.md"), {}, false },
            {} },
        { "malformed UTF-8", QStringLiteral("bad.log"), malformed, std::nullopt,
            QStringLiteral("\"bad.log\" does not look like a text file DE Vodezu can read.") },
        { "an overlong form", QStringLiteral("bad.csv"), QByteArray("\xC0\xAF"), std::nullopt,
            QStringLiteral("\"bad.csv\" does not look like a text file DE Vodezu can read.") },
        { "a sequence the file ends inside", QStringLiteral("cut.json"), QByteArray("{\"a\":\"\xE2\x82"), std::nullopt,
            QStringLiteral("\"cut.json\" does not look like a text file DE Vodezu can read.") },
        { "a PDF", QStringLiteral("bill.pdf"), "%PDF-1.4", std::nullopt,
            unsupported + QStringLiteral("\"bill.pdf\" is not one of those.") },
        { "no extension", QStringLiteral("README"), "text", std::nullopt,
            unsupported + QStringLiteral("\"README\" is not one of those.") },
        { "a dump that is none", QStringLiteral("crash.dmp"), "not a dump at all", std::nullopt,
            QStringLiteral("\"crash.dmp\": This is not a Windows minidump: the MDMP signature is missing.") },
        { "a dump", QStringLiteral("crash.MDMP"), dump(),
            AttachedEvidence { QStringLiteral("crash.MDMP"), summarizeMinidump(dump()), false }, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected) {
            EXPECT_EQ(readAttachment(c.bytes, c.file), *c.expected);
            continue;
        }
        try {
            readAttachment(c.bytes, c.file);
            ADD_FAILURE() << "accepted";
        } catch (const UnsupportedAttachmentException &error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST(AiAttachment, KeepsTheFirst12000CharactersAndReadsNoFurther)
{
    // 20,000 characters: the first 12,000, marked.
    const AttachedEvidence long_ = readAttachment(QByteArray(20'000, 'a'), QStringLiteral("long.log"));
    EXPECT_EQ(long_.text, QString(12'000, QLatin1Char('a')));
    EXPECT_TRUE(long_.truncated);
    // Exactly 12,000: whole.
    EXPECT_FALSE(readAttachment(QByteArray(12'000, 'a'), QStringLiteral("exact.log")).truncated);

    // Malformed bytes after the kept text are never decoded, and a sequence cut there is no error.
    QByteArray tail = QByteArray(12'000, 'b') + "\xE2\x82\xAC" + QByteArray("\xFF\xFE");
    const AttachedEvidence cut = readAttachment(tail, QStringLiteral("tail.log"));
    EXPECT_EQ(cut.text, QString(12'000, QLatin1Char('b')));
    EXPECT_TRUE(cut.truncated);
    // Multi-byte characters count as UTF-16 units: 6,000 "€" are 6,000 units, 12,001 of them are cut.
    QByteArray euros;
    for (int i = 0; i < 12'001; ++i)
        euros += "\xE2\x82\xAC";
    const AttachedEvidence many = readAttachment(euros, QStringLiteral("euros.txt"));
    EXPECT_EQ(many.text.size(), 12'000);
    EXPECT_TRUE(many.truncated);

    EXPECT_EQ(attachedEvidenceFromText(QStringLiteral("n"), QString(12'001, QLatin1Char('x'))).text.size(), 12'000);
    EXPECT_FALSE(attachedEvidenceFromText(QStringLiteral("n"), QString(12'000, QLatin1Char('x'))).truncated);
}

TEST(AiAttachment, ReadsFilesMappedAndSaysWhichCannotBeRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.log"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(12'005, 'z'));
    }
    const AttachedEvidence read = readAttachmentFile(path, QStringLiteral("big.log"));
    EXPECT_EQ(read.text.size(), 12'000);
    EXPECT_TRUE(read.truncated);
    try {
        readAttachmentFile(dir.filePath(QStringLiteral("gone.log")), QStringLiteral("gone.log"));
        ADD_FAILURE() << "read a missing file";
    } catch (const AttachmentReadError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Could not read \"gone.log\"."));
    }
    // A folder opens but cannot be mapped.
    EXPECT_THROW(readAttachmentFile(dir.path(), QStringLiteral("folder.log")), AttachmentReadError);
}

TEST(AiAttachment, EvidenceCombinesTheContextAndTheFile)
{
    const AttachedEvidence file { QStringLiteral("wifi.log"), QStringLiteral("ping 12 ms"), false };
    EXPECT_EQ(combineEvidence(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(combineEvidence(QStringLiteral("   "), std::nullopt), std::nullopt);
    EXPECT_EQ(
        combineEvidence(QStringLiteral(" Opened from Home. "), std::nullopt), QStringLiteral("Opened from Home."));
    EXPECT_EQ(combineEvidence(std::nullopt, file), QStringLiteral("--- User-attached file: wifi.log ---\nping 12 ms"));
    EXPECT_EQ(combineEvidence(QStringLiteral("Opened from Home.\n"), file),
        QStringLiteral("Opened from Home.\n\n--- User-attached file: wifi.log ---\nping 12 ms"));
    EXPECT_TRUE(isBinaryAttachment(QStringLiteral("a.b.DMP")));
    EXPECT_FALSE(isBinaryAttachment(QStringLiteral("dmp")));
    EXPECT_FALSE(isBinaryAttachment(QStringLiteral("crash.dmp.txt")));
}

} // namespace
} // namespace lagwarden
