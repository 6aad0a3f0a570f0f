#include "services/support/minidump_summary.h"

#include <random>

#include <gtest/gtest.h>

#include "support/minidump_writer.h"

namespace lagwarden {
namespace {

using test::MinidumpWriter;

QString summary(const MinidumpWriter &writer)
{
    return summarizeMinidump(writer.write());
}

std::vector<MinidumpWriter::Module> modulesNamed(int count)
{
    std::vector<MinidumpWriter::Module> modules;
    for (int i = 0; i < count; ++i)
        modules.push_back({ QStringLiteral("m%1.dll").arg(i), quint64(0x10000) * quint64(i + 1), 0x1000, 0, 0 });
    return modules;
}

TEST(MinidumpSummary, RefusesDataWithoutTheSignature)
{
    QByteArray shortDump = MinidumpWriter {}.write().left(31);
    ASSERT_TRUE(shortDump.startsWith("MDMP"));
    for (const QByteArray &bytes : { shortDump, QByteArray(64, 'x'), QByteArray() }) {
        try {
            summarizeMinidump(bytes);
            ADD_FAILURE() << "accepted " << bytes.size() << " bytes";
        } catch (const MinidumpFormatException &failure) {
            EXPECT_EQ(
                failure.message(), QStringLiteral("This is not a Windows minidump: the MDMP signature is missing."));
        }
    }
}

TEST(MinidumpSummary, AHeaderWithoutStreamsGivesTheTwoSentences)
{
    const QByteArray header = MinidumpWriter {}.write();
    ASSERT_EQ(header.size(), 32);
    EXPECT_EQ(summarizeMinidump(header),
        QStringLiteral("Windows minidump summary\n\n"
                       "No exception record: this dump was written without a crash (a hang dump, or one taken "
                       "manually), so there is no faulting instruction to point at.\n\n"
                       "Loaded modules: not recorded in this dump."));
}

TEST(MinidumpSummary, ReadsACrashDumpWhole)
{
    MinidumpWriter writer;
    writer.timeStamp = 1714579449; // 2024-05-01T16:04:09Z
    writer.processId = 4242;
    writer.system = MinidumpWriter::System { 9, 8, 10, 0, 19045, QStringLiteral("Service Pack 1") };
    writer.threadCount = 37;
    writer.exception = MinidumpWriter::Exception { 7788, 0xc0000005, 0x7ff612340010, { 1, 16 }, std::nullopt };
    writer.modules = std::vector<MinidumpWriter::Module> {
        { QStringLiteral("C:\\Games\\Foo\\foo.exe"), 0x7ff612330000, 0x20000, 0x00010002, 0x00030004 },
        { QStringLiteral("C:/Windows/System32/ntdll.dll"), 0x7ffb00000000, 0x1f0000, 0, 0 },
    };
    EXPECT_EQ(summary(writer),
        QStringLiteral("Windows minidump summary\n"
                       "Captured: 2024-05-01T16:04:09.000Z\n"
                       "Process id: 4242\n"
                       "OS: Windows 10.0 build 19045 (Service Pack 1), x64, 8 logical processors\n"
                       "Threads: 37\n"
                       "\n"
                       "Exception: access violation (EXCEPTION_ACCESS_VIOLATION), code 0xc0000005\n"
                       "Exception address: 0x7ff612340010\n"
                       "Faulting thread id: 7788\n"
                       "Attempted to write to 0x10 — a near-null address, almost always a null pointer "
                       "dereference.\n"
                       "Faulting module: foo.exe (offset 0x10010, version 1.2.3.4)\n"
                       "\n"
                       "Loaded modules (2):\n"
                       "- foo.exe 1.2.3.4\n"
                       "- ntdll.dll (no version)"));
}

TEST(MinidumpSummary, NamesAccessesAndAddressesAsThePartSays)
{
    struct Case {
        quint32 code;
        std::vector<quint64> parameters;
        const char *accessLine; // nullptr: none
    };
    const Case cases[] = {
        { 0xc0000005, { 0, 0x1234 },
            "Attempted to read from 0x1234 — a near-null address, almost always a null "
            "pointer dereference." },
        { 0xc0000006, { 8, 0x10000 }, "Attempted to execute (DEP violation) at 0x10000." },
        { 0xc0000005, { 3, 0xffff },
            "Attempted to access 0xffff — a near-null address, almost always a null pointer "
            "dereference." },
        // At and above 2^63 the address stays unsigned and is far from null.
        { 0xc0000005, { 1, 0x8000000000000000 }, "Attempted to write to 0x8000000000000000." },
        { 0xc0000005, { 1 }, nullptr },
        { 0xc0000094, { 1, 16 }, nullptr },
    };
    for (const Case &c : cases) {
        MinidumpWriter writer;
        writer.exception = MinidumpWriter::Exception { 1, c.code, 0x500, c.parameters, std::nullopt };
        const QString text = summary(writer);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(text.contains(QStringLiteral("Attempted to")), c.accessLine != nullptr);
        if (c.accessLine) {
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.accessLine) + QLatin1Char('\n')));
        }
        EXPECT_TRUE(text.contains(QStringLiteral("Faulting module: none — the address is outside every loaded module "
                                                 "(typical of a jump through a corrupted pointer or JIT-compiled "
                                                 "code).")));
    }
}

TEST(MinidumpSummary, NamesExceptionCodes)
{
    struct Case {
        quint32 code;
        const char *line;
    };
    const Case cases[] = {
        { 0xe06d7363, "Exception: unhandled C++ exception (MSVC throw), code 0xe06d7363" },
        { 0x80000003,
            "Exception: breakpoint, typically a deliberate abort in the program (EXCEPTION_BREAKPOINT), code "
            "0x80000003" },
        { 0xc00000fd, "Exception: stack overflow (EXCEPTION_STACK_OVERFLOW), code 0xc00000fd" },
        { 0x12ab, "Exception: code 0x12ab (not a commonly named code)" },
    };
    for (const Case &c : cases) {
        MinidumpWriter writer;
        writer.exception = MinidumpWriter::Exception { 1, c.code, 0, {}, std::nullopt };
        EXPECT_TRUE(summary(writer).contains(QString::fromUtf8(c.line) + QLatin1Char('\n'))) << c.line;
    }
}

TEST(MinidumpSummary, SystemLineForEachArchitectureAndProcessorCount)
{
    struct Case {
        quint16 architecture;
        quint8 processors;
        const char *line;
    };
    const Case cases[] = {
        { 0, 1, "OS: Windows 6.1 build 7601, x86 (32-bit), 1 logical processor" },
        { 5, 2, "OS: Windows 6.1 build 7601, ARM (32-bit), 2 logical processors" },
        { 12, 8, "OS: Windows 6.1 build 7601, ARM64, 8 logical processors" },
        { 6, 0, "OS: Windows 6.1 build 7601, architecture 6, 0 logical processors" },
    };
    for (const Case &c : cases) {
        MinidumpWriter writer;
        writer.system = MinidumpWriter::System { c.architecture, c.processors, 6, 1, 7601, {} };
        EXPECT_TRUE(summary(writer).contains(QString::fromUtf8(c.line) + QLatin1Char('\n'))) << c.line;
    }
}

TEST(MinidumpSummary, ListsEightyModulesAndCountsTheRest)
{
    MinidumpWriter writer;
    writer.modules = modulesNamed(80);
    QString text = summary(writer);
    EXPECT_TRUE(text.contains(QStringLiteral("Loaded modules (80):\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("- m79.dll (no version)")));
    EXPECT_FALSE(text.contains(QStringLiteral("more not listed")));

    writer.modules = modulesNamed(81);
    text = summary(writer);
    EXPECT_TRUE(text.contains(QStringLiteral("Loaded modules (81):\n")));
    EXPECT_EQ(text.count(QStringLiteral("\n- m")), 80);
    EXPECT_TRUE(text.endsWith(QStringLiteral("- m79.dll (no version)\n- … 1 more not listed")));
}

TEST(MinidumpSummary, UsesTheFirstEntryOfAStreamType)
{
    MinidumpWriter writer;
    writer.modules = modulesNamed(1);
    // A second module list, whose count of two would list two unnamed modules.
    QByteArray second(4 + 2 * 108, '\0');
    second[0] = 2;
    writer.rawStreams = { { 4, second } };
    const QString text = summary(writer);
    EXPECT_TRUE(text.contains(QStringLiteral("Loaded modules (1):\n- m0.dll (no version)")));
}

TEST(MinidumpSummary, FaultingModuleIsTheFirstThatContainsTheAddress)
{
    MinidumpWriter writer;
    writer.modules = std::vector<MinidumpWriter::Module> {
        { QStringLiteral("low.dll"), 0x1000, 0x1000, 0, 0 },
        { QStringLiteral("outer.dll"), 0x4000, 0x4000, 0x00020000, 0x00000001 },
        { QStringLiteral("inner.dll"), 0x5000, 0x1000, 0, 0 },
        // Base plus size beyond 2^64: contains the address without wrapping.
        { QStringLiteral("top.dll"), 0xfffffffffffff000, 0xffffffff, 0, 0 },
    };
    struct Case {
        quint64 address;
        const char *line;
    };
    const Case cases[] = {
        { 0x5800, "Faulting module: outer.dll (offset 0x1800, version 2.0.0.1)" },
        { 0x2000, "Faulting module: none — the address" }, // the end of low.dll lies outside it
        { 0x1000, "Faulting module: low.dll (offset 0x0, version (no version))" },
        { 0xfffffffffffffff0, "Faulting module: top.dll (offset 0xff0, version (no version))" },
    };
    for (const Case &c : cases) {
        writer.exception = MinidumpWriter::Exception { 1, 0xc0000094, c.address, {}, std::nullopt };
        EXPECT_TRUE(summary(writer).contains(QString::fromUtf8(c.line))) << c.line;
    }
}

TEST(MinidumpSummary, StreamsOutsideTheDataLeaveTheirLinesOut)
{
    MinidumpWriter writer;
    writer.system = MinidumpWriter::System {};
    writer.threadCount = 3;
    writer.processId = 7;
    const QByteArray whole = writer.write();
    // The directory points past the end: nothing but the title and the two sentences.
    QByteArray moved = whole;
    moved[12] = char(0xff);
    moved[13] = char(0xff);
    moved[14] = char(0xff);
    moved[15] = char(0xff);
    EXPECT_EQ(summarizeMinidump(moved), summarizeMinidump(MinidumpWriter {}.write()));
    // Cut inside the streams: those that no longer fit are left out, the rest stay.
    const QString cut = summarizeMinidump(whole.left(whole.size() - 1));
    EXPECT_FALSE(cut.contains(QStringLiteral("Process id")));
    EXPECT_TRUE(cut.contains(QStringLiteral("Threads: 3")));
    EXPECT_TRUE(cut.contains(QStringLiteral("OS: Windows")));
    // A process id flag that is not set names no process.
    QByteArray unflagged = whole;
    unflagged[whole.size() - 8] = 0;
    EXPECT_FALSE(summarizeMinidump(unflagged).contains(QStringLiteral("Process id")));
}

TEST(MinidumpSummary, StringsAreBoundedByTheDataAndTheirCap)
{
    MinidumpWriter writer;
    writer.modules = std::vector<MinidumpWriter::Module> { { QString(2048, QLatin1Char('a')), 0, 0, 0, 0 },
        { QString(2049, QLatin1Char('b')), 0, 0, 0, 0 } };
    const QString text = summary(writer);
    // 4096 bytes are read, 4098 are refused and give an empty name.
    EXPECT_TRUE(
        text.contains(QStringLiteral("- ") + QString(2048, QLatin1Char('a')) + QStringLiteral(" (no version)")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n-  (no version)")));
}

TEST(MinidumpSummary, CountsFromTheDumpAreCapped)
{
    // Counts far above what the data holds: the reader stops at the data's end and at its caps.
    MinidumpWriter writer;
    writer.exception = MinidumpWriter::Exception { 1, 0xc0000005, 0, { 1, 2 }, 0xffffffff };
    // Unnamed, so that nothing but their empty names follows them.
    writer.modules = std::vector<MinidumpWriter::Module>(3);
    writer.moduleCount = 0xffffffff;
    writer.streamCount = 0xffffffff;
    const QString text = summary(writer);
    EXPECT_TRUE(text.contains(QStringLiteral("Loaded modules (3):\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Attempted to write to 0x2")));
    // A list as long as the cap allows, followed by more: 2048 are read.
    MinidumpWriter many;
    many.modules = std::vector<MinidumpWriter::Module>(2100);
    EXPECT_TRUE(summary(many).contains(QStringLiteral("Loaded modules (2048):\n")));
}

// A few thousand damaged dumps from a fixed seed: the reader never fails past the header and never reads
// outside the bytes (the sanitizers watch that).
TEST(MinidumpSummary, SurvivesMutatedDumps)
{
    MinidumpWriter writer;
    writer.timeStamp = 1714579449;
    writer.processId = 1;
    writer.system = MinidumpWriter::System { 9, 4, 10, 0, 22631, QStringLiteral("SP") };
    writer.threadCount = 2;
    writer.exception = MinidumpWriter::Exception { 3, 0xc0000005, 0x2010, { 0, 0 }, std::nullopt };
    writer.modules = modulesNamed(5);
    const QByteArray seed = writer.write();
    std::mt19937 random(20241218);
    int summaries = 0;
    for (int round = 0; round < 4000; ++round) {
        QByteArray dump = seed;
        const int edits = 1 + int(random() % 16);
        for (int e = 0; e < edits; ++e) {
            const auto at = qsizetype(random() % quint32(dump.size()));
            switch (random() % 4) {
            case 0:
                dump[at] = char(random());
                break;
            case 1:
                dump[at] = char(0xff);
                break;
            case 2:
                dump.truncate(std::max<qsizetype>(at, 1));
                break;
            default:
                dump[at] = 0;
                break;
            }
        }
        // The signature stays, so that the summary is always made.
        if (dump.size() >= 32)
            dump.replace(0, 4, "MDMP");
        try {
            const QString text = summarizeMinidump(dump);
            EXPECT_TRUE(text.startsWith(QStringLiteral("Windows minidump summary")));
            EXPECT_EQ(text, text.trimmed());
            ++summaries;
        } catch (const MinidumpFormatException &) {
            EXPECT_LT(dump.size(), 32);
        }
    }
    EXPECT_GT(summaries, 1000);
}

} // namespace
} // namespace lagwarden
