#include "core/atomic_file.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "core/bounded_file_read.h"
#include "core/save_chain.h"
#include "core/temporary_files.h"
#include "support/fake_clock.h"
#include "support/read_only_folder.h"
#include "support/temp_app_directories.h"
#include "support/temporary_files.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writePlain(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST(AtomicFile, ReplacesTheFileAndCreatesMissingFolders)
{
    test::TempAppDirectories dirs;
    const QString path = dirs.directories().lagwardenFile(QStringLiteral("changes.json"));
    writeFileAtomically(path, "first");
    writeFileAtomically(path, "second");
    EXPECT_EQ(contentOf(path), QByteArray("second"));
    EXPECT_TRUE(test::temporaryFilesOf(path).isEmpty());
}

TEST(AtomicFile, ALeftOverTempFileFromACrashLeavesTheOldFileWhole)
{
    // A process that died between writing its temporary file and the rename leaves both files behind (this
    // build's name, and an earlier build's).
    test::TempAppDirectories dirs;
    const QString path = dirs.directories().supportFile(QStringLiteral("incidents.json"));
    writeFileAtomically(path, R"({"version":1,"incidents":[1,2,3]})");
    writePlain(path + QStringLiteral(".tmp-a1B2c3"), R"({"version":1,"incid)");
    writePlain(path + QStringLiteral(".tmp"), R"({"version":1,"in)");

    const JsonFileRead read = readJsonFile(path);
    ASSERT_EQ(read.status, FileReadStatus::ok);
    EXPECT_EQ(read.value["incidents"].size(), 3u);

    // The next save neither reads nor reuses them; a removal of the file takes them with it.
    writeFileAtomically(path, R"({"version":1,"incidents":[]})");
    EXPECT_EQ(contentOf(path), QByteArray(R"({"version":1,"incidents":[]})"));
    EXPECT_EQ(contentOf(path + QStringLiteral(".tmp-a1B2c3")), QByteArray(R"({"version":1,"incid)"));
    writePlain(path + QStringLiteral(".tmp-notmine"), "another file's");
    removeTemporaryFiles(path);
    EXPECT_EQ(test::temporaryFilesOf(path), QStringList { QStringLiteral("incidents.json.tmp-notmine") });
    EXPECT_EQ(contentOf(path), QByteArray(R"({"version":1,"incidents":[]})"));
}

// Two writers of one file (two processes, or two threads) each write their own temporary file: the one that
// ends last puts its whole content in place, and neither fails for the other.
TEST(AtomicFile, TwoWritesOfOneFileAtOnceEachPutAWholeContentInPlace)
{
    test::TempAppDirectories dirs;
    const QString path = dirs.directories().supportFile(QStringLiteral("state.json"));
    writeFileAtomically(path, "old");
    const QByteArray first = QByteArray(100'000, 'a');
    EXPECT_NO_THROW(writeFileAtomically(path, [&](const TextSink &sink) {
        sink(first.first(50'000));
        // The other writer starts and ends while this one is half way.
        writeFileAtomically(path, "the other's");
        EXPECT_EQ(contentOf(path), QByteArray("the other's"));
        sink(first.sliced(50'000));
    }));
    EXPECT_EQ(contentOf(path), first);
    EXPECT_TRUE(test::temporaryFilesOf(path).isEmpty());
}

TEST(AtomicFile, AFailedWriteKeepsTheOldFileAndThrows)
{
    // A file nothing may replace, whatever rights the test runs with: the write fails at its rename.
    test::TempAppDirectories dirs;
    const QString path = dirs.directories().supportFile(QStringLiteral("state.json"));
    writeFileAtomically(path, "old");
    const test::ImmutableFile locked(path);
    ASSERT_TRUE(locked.immutable());
    EXPECT_THROW(writeFileAtomically(path, "new"), StoreError);
    EXPECT_EQ(contentOf(path), QByteArray("old"));
    EXPECT_TRUE(test::temporaryFilesOf(path).isEmpty());
}

TEST(AtomicFile, AContentMadeWhileWrittenReplacesTheFileOnlyWhenWhole)
{
    test::TempAppDirectories dirs;
    const QString path = dirs.directories().supportFile(QStringLiteral("runs.json"));
    writeFileAtomically(path, "old");
    struct Stopped { };
    const auto stopsPartWay = [](const TextSink &sink) {
        sink("new, ");
        sink(QByteArray(200'000, 'x'));
        throw Stopped {};
    };
    EXPECT_THROW(writeFileAtomically(path, stopsPartWay), Stopped);
    EXPECT_EQ(contentOf(path), QByteArray("old"));
    EXPECT_TRUE(test::temporaryFilesOf(path).isEmpty());

    writeFileAtomically(path, [](const TextSink &sink) {
        sink("new, ");
        sink("in pieces");
    });
    EXPECT_EQ(contentOf(path), QByteArray("new, in pieces"));
}

TEST(AtomicFile, ModesApplyToNewFilesAndFolders)
{
    test::TempAppDirectories dirs;
    const QString path = dirs.root() + QStringLiteral("/private/identity.json");
    writeFileAtomically(path, "secret", 0600, 0700);
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(dirs.root() + QStringLiteral("/private")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(FileReads, TellMissingUnreadableAndMalformedApart)
{
    test::TempAppDirectories dirs;
    const QString good = dirs.directories().supportFile(QStringLiteral("good.json"));
    const QString broken = dirs.directories().supportFile(QStringLiteral("broken.json"));
    const QString folder = dirs.directories().supportFile(QStringLiteral("folder.json"));
    writePlain(good, R"({"a":1})");
    writePlain(broken, R"({"a":)");
    QDir().mkpath(folder); // exists, but a folder cannot be read as a file

    EXPECT_EQ(readJsonFile(good).status, FileReadStatus::ok);
    EXPECT_EQ(readJsonFile(broken).status, FileReadStatus::malformed);
    EXPECT_EQ(
        readJsonFile(dirs.directories().supportFile(QStringLiteral("none.json"))).status, FileReadStatus::missing);
    EXPECT_EQ(readJsonFile(folder).status, FileReadStatus::unreadable);

    // Valid, but larger than any stored file of the program: not read, and so kept aside by its store; and
    // small, but nested deeper than any.
    const QString huge = dirs.directories().supportFile(QStringLiteral("huge.json"));
    writePlain(huge, "{\"a\":\"" + QByteArray((16 << 20) + 1, 'x') + "\"}");
    const JsonFileRead hugeRead = readJsonFile(huge);
    EXPECT_EQ(hugeRead.status, FileReadStatus::malformed);
    EXPECT_EQ(hugeRead.error, QStringLiteral("larger than 16777216 bytes"));
    const QString deep = dirs.directories().supportFile(QStringLiteral("deep.json"));
    writePlain(deep, "{\"a\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + ",\"b\":1}");
    EXPECT_EQ(readJsonFile(deep).status, FileReadStatus::malformed);

    // A bound of a file's own kind: a file of the bound is read, one byte more is not.
    writePlain(good, QByteArray(4096, 'x'));
    EXPECT_EQ(readWholeFile(good, 4096).bytes.size(), 4096);
    writePlain(good, QByteArray(4097, 'x'));
    const FileRead past = readWholeFile(good, 4096);
    EXPECT_EQ(past.status, FileReadStatus::malformed);
    EXPECT_TRUE(past.bytes.isEmpty());
    EXPECT_EQ(readWholeFile(good).bytes.size(), 4097);
}

TEST(FileReads, KeepAsideMovesTheFileOutOfTheWay)
{
    test::TempAppDirectories dirs;
    const QString path = dirs.directories().supportFile(QStringLiteral("connection_history.json"));
    writePlain(path, "not json");
    test::FakeClock clock;
    const QString aside = keepAside(path, clock);
    EXPECT_TRUE(aside.startsWith(path + QStringLiteral(".unreadable-")));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(contentOf(aside), QByteArray("not json"));

    writePlain(path, "again");
    const QString second = keepAside(path, clock);
    EXPECT_NE(second, aside); // never over an earlier kept file
    // Stamped by the clock it was given: the same instant twice gets a counter.
    EXPECT_EQ(aside, path + QStringLiteral(".unreadable-20260101T000000.000Z"));
    EXPECT_EQ(second, aside + QStringLiteral("-1"));
    EXPECT_EQ(contentOf(aside), QByteArray("not json"));
    EXPECT_TRUE(keepAside(path, clock).isEmpty()); // nothing left to keep
}

TEST(SaveChain, RunsWritesOneAtATimeInOrder)
{
    test::TempAppDirectories dirs;
    const QString path = dirs.directories().supportFile(QStringLiteral("chain.json"));
    SaveChain chain;
    std::vector<QCoro::Task<void>> writes;
    for (int i = 0; i < 50; ++i)
        writes.push_back(chain.write(path, QByteArray::number(i)));
    for (auto &write : writes)
        test::waitFor(std::move(write));
    EXPECT_EQ(contentOf(path), QByteArray("49"));
}

TEST(SaveChain, AFailedWriteThrowsToItsCallerAndLaterWritesStillRun)
{
    test::TempAppDirectories dirs;
    const QString blocker = dirs.root() + QStringLiteral("/file");
    writePlain(blocker, "x");
    SaveChain chain;
    auto failing = chain.write(blocker + QStringLiteral("/inside.json"), "never"); // parent is a file
    auto later = chain.write(dirs.directories().supportFile(QStringLiteral("ok.json")), "fine");
    EXPECT_THROW(test::waitFor(std::move(failing)), StoreError);
    test::waitFor(std::move(later));
    EXPECT_EQ(contentOf(dirs.directories().supportFile(QStringLiteral("ok.json"))), QByteArray("fine"));
}

// A removal waits for the writes asked for before it, so none of them brings the file back; a write asked for
// after it makes the file again. A removal that cannot remove throws to its caller.
TEST(SaveChain, ARemovalComesAfterTheWritesBeforeIt)
{
    test::TempAppDirectories dirs;
    const QString path = dirs.directories().supportFile(QStringLiteral("chain.json"));
    writePlain(path + QStringLiteral(".tmp"), "left over");
    writePlain(path + QStringLiteral(".tmp-x9Y8z7"), "left over");
    SaveChain chain;
    std::vector<QCoro::Task<void>> writes;
    for (int i = 0; i < 20; ++i)
        writes.push_back(chain.write(path, QByteArray::number(i)));
    QCoro::Task<void> removal = chain.remove(path);
    for (auto &write : writes)
        test::waitFor(std::move(write));
    test::waitFor(std::move(removal));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(test::temporaryFilesOf(path).isEmpty());
    test::waitFor(chain.remove(path)); // nothing there: no error
    test::waitFor(chain.write(path, "again"));
    EXPECT_EQ(contentOf(path), QByteArray("again"));

    const QString folder = dirs.directories().supportFile(QStringLiteral("a-folder"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inside")));
    EXPECT_THROW(test::waitFor(chain.remove(folder)), StoreError);
}

} // namespace
} // namespace lagwarden
