#include "services/app_data/json_file_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/read_only_folder.h"
#include "support/temp_app_directories.h"
#include "support/temporary_files.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

// A value of two fields: the shape every store's codec has, a whole object or nothing, and a field that
// falls back on its own.
struct Tally {
    QString name;
    int count = 0;
    friend bool operator==(const Tally &, const Tally &) = default;
};

struct TallyCodec {
    using Value = Tally;
    static Json encode(const Tally &tally)
    {
        return Json { { "name", tally.name.toStdString() }, { "count", tally.count } };
    }
    static std::optional<Tally> decode(const Json &content, bool &whole)
    {
        const auto name = json::readString(content, "name");
        if (!name)
            return std::nullopt;
        const auto count = json::readInt(content, "count");
        whole = count.has_value();
        return Tally { *name, int(count.value_or(0)) };
    }
};

const test::FakeClock clock;

QStringList asideFiles(const QString &folder)
{
    return QDir(folder).entryList({ QStringLiteral("tally.json.unreadable-*") }, QDir::AllEntries | QDir::System);
}

// What is on disk when the run starts, and what the store makes of it.
struct StartCase {
    const char *name;
    std::optional<QByteArray> content; // none: no file; "/": a folder in the file's place
    FileReadStatus status;
    std::optional<Tally> loaded;
    bool keptAsideOnSave; // the content is moved aside, byte for byte, before the first save
};

void PrintTo(const StartCase &c, std::ostream *out)
{
    *out << c.name;
}

class JsonFileStoreStart : public ::testing::TestWithParam<StartCase> { };

const StartCase startCases[] = {
    { "missing", std::nullopt, FileReadStatus::missing, std::nullopt, false },
    { "whole", R"({"name":"a","count":7})", FileReadStatus::ok, Tally { "a", 7 }, false },
    { "empty", "", FileReadStatus::malformed, std::nullopt, true },
    { "truncated", R"({"name":"a","cou)", FileReadStatus::malformed, std::nullopt, true },
    { "notUtf8", "{\"name\":\"\xff\"}", FileReadStatus::malformed, std::nullopt, true },
    { "wrongShape", R"(["a",7])", FileReadStatus::ok, std::nullopt, true },
    { "fieldOfTheWrongType", R"({"name":"a","count":"7"})", FileReadStatus::ok, Tally { "a", 0 }, true },
    { "realForACount", R"({"name":"a","count":7.0})", FileReadStatus::ok, Tally { "a", 0 }, true },
    { "overTheLimit", QByteArray(R"({"name":"a","count":7,"padding":")") + QByteArray(10'000, '.') + "\"}",
        FileReadStatus::malformed, std::nullopt, true },
    { "cannotBeRead", QByteArray("/"), FileReadStatus::unreadable, std::nullopt, true },
};

INSTANTIATE_TEST_SUITE_P(
    Files, JsonFileStoreStart, ::testing::ValuesIn(startCases), [](const auto &info) { return info.param.name; });

TEST_P(JsonFileStoreStart, LoadsWhatItCanAndKeepsTheRestAsideBeforeTheFirstSave)
{
    const StartCase &c = GetParam();
    const test::TempAppDirectories dirs;
    const QString folder = dirs.directories().applicationSupport();
    const QString path = dirs.directories().supportFile(QStringLiteral("tally.json"));
    if (c.content == QByteArray("/"))
        ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    else if (c.content)
        test::writeFixtureFile(path, *c.content);

    JsonFileStore<TallyCodec> store(path, clock, { 10'000 });
    const auto loaded = store.load();
    EXPECT_EQ(loaded.status, c.status);
    EXPECT_EQ(loaded.value, c.loaded);

    EXPECT_TRUE(test::waitFor(store.save(Tally { "b", 2 })));
    EXPECT_EQ(test::readFileOrEmpty(path), QByteArray(R"({"name":"b","count":2})"));
    const QStringList aside = asideFiles(folder);
    ASSERT_EQ(aside.size(), c.keptAsideOnSave ? 1 : 0) << aside.join(u' ').toStdString();
    if (c.keptAsideOnSave) {
        const QString kept = QDir(folder).filePath(aside[0]);
        if (c.content == QByteArray("/"))
            EXPECT_TRUE(QFileInfo::exists(kept + QStringLiteral("/inside")));
        else
            EXPECT_EQ(test::readFileOrEmpty(kept), *c.content);
    }

    // Once kept aside, the file is this run's: the next save replaces it alone.
    EXPECT_TRUE(test::waitFor(store.save(Tally { "c", 3 })));
    EXPECT_EQ(asideFiles(folder).size(), aside.size());
    EXPECT_EQ(JsonFileStore<TallyCodec>(path, clock).load().value, (Tally { "c", 3 }));
}

TEST(JsonFileStore, AFileThisRunHasNotReadIsKeptAsideOrLeftAsTheStoreSays)
{
    const QByteArray earlier = R"({"name":"a","count":7})";
    struct Case {
        UnreadFile unread;
        bool written;
        int aside;
    };
    for (const Case c : { Case { UnreadFile::keepAside, true, 1 }, Case { UnreadFile::refuseWrite, false, 0 } }) {
        SCOPED_TRACE(c.unread == UnreadFile::keepAside ? "keepAside" : "refuseWrite");
        const test::TempAppDirectories dirs;
        const QString path = dirs.directories().supportFile(QStringLiteral("tally.json"));
        test::writeFixtureFile(path, earlier);
        JsonFileStore<TallyCodec> store(path, clock, { std::nullopt, c.unread });
        EXPECT_EQ(test::waitFor(store.save(Tally { "b", 2 })), c.written);
        EXPECT_EQ(test::readFileOrEmpty(path), c.written ? QByteArray(R"({"name":"b","count":2})") : earlier);
        EXPECT_EQ(asideFiles(dirs.directories().applicationSupport()).size(), c.aside);

        // Written in place, by the same rule.
        const QString other = dirs.directories().supportFile(QStringLiteral("other.json"));
        test::writeFixtureFile(other, earlier);
        JsonFileStore<TallyCodec> inPlace(other, clock, { std::nullopt, c.unread });
        if (c.written) {
            EXPECT_NO_THROW(inPlace.saveNow(Tally { "b", 2 }));
        } else {
            EXPECT_THROW(inPlace.saveNow(Tally { "b", 2 }), StoreError);
        }
        EXPECT_EQ(test::readFileOrEmpty(other), c.written ? QByteArray(R"({"name":"b","count":2})") : earlier);
        EXPECT_EQ(QDir(dirs.directories().applicationSupport())
                      .entryList({ QStringLiteral("other.json.unreadable-*") }, QDir::Files)
                      .size(),
            c.aside);

        // With no file there, there is nothing to lose: the first save writes.
        const QString fresh = dirs.directories().supportFile(QStringLiteral("fresh.json"));
        JsonFileStore<TallyCodec> freshStore(fresh, clock, { std::nullopt, c.unread });
        EXPECT_TRUE(test::waitFor(freshStore.save(Tally { "d", 4 })));
        EXPECT_EQ(freshStore.load().value, (Tally { "d", 4 }));
    }
}

// A store whose file is one line of text, not JSON: empty holds nothing, anything but a word is not a value.
struct WordCodec {
    using Value = QString;
    static constexpr bool plainFile = true;
    static QByteArray encode(const QString &word) { return word.toUtf8(); }
    static std::optional<QString> decode(const QByteArray &bytes, bool &)
    {
        const QString text = QString::fromUtf8(bytes).trimmed();
        if (text.contains(u' '))
            return std::nullopt;
        return text;
    }
};

// The same rules hold for a file that is not JSON: read as bytes, within the limit, kept aside when its
// store cannot use it or this run has not read it, never otherwise; written with the store's modes.
TEST(JsonFileStore, KeepsAPlainFileByTheSameRules)
{
    struct Case {
        const char *name;
        std::optional<QByteArray> content;
        bool load;
        FileReadStatus status;
        std::optional<QString> loaded;
        bool keptAside;
    };
    const Case cases[] = {
        { "missing", std::nullopt, true, FileReadStatus::missing, std::nullopt, false },
        { "a word", "blue\n", true, FileReadStatus::ok, QStringLiteral("blue"), false },
        { "empty", "", true, FileReadStatus::ok, QString(), false },
        { "not a word", "blue and green", true, FileReadStatus::ok, std::nullopt, true },
        { "over the limit", QByteArray(65, 'a'), true, FileReadStatus::malformed, std::nullopt, true },
        { "not read this run", "blue", false, FileReadStatus::ok, std::nullopt, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempAppDirectories dirs;
        const QString folder = dirs.root() + QStringLiteral("/secret");
        const QString path = folder + QStringLiteral("/word.txt");
        if (c.content)
            test::writeFixtureFile(path, *c.content);
        JsonFileStore<WordCodec> store(path, clock,
            JsonFileStoreOptions {
                .maxBytes = 64, .unread = UnreadFile::keepAside, .fileMode = 0600, .folderMode = 0700 });
        if (c.load) {
            const auto loaded = store.load();
            EXPECT_EQ(loaded.status, c.status);
            EXPECT_EQ(loaded.value, c.loaded);
        }
        store.saveNow(QStringLiteral("red"));
        EXPECT_EQ(test::readFileOrEmpty(path), QByteArray("red"));
        const QStringList aside = QDir(folder).entryList({ QStringLiteral("word.txt.unreadable-*") }, QDir::Files);
        ASSERT_EQ(aside.size(), c.keptAside ? 1 : 0);
        if (c.keptAside) {
            EXPECT_EQ(test::readFileOrEmpty(QDir(folder).filePath(aside[0])), *c.content);
        }
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        EXPECT_FALSE(QFileInfo(path).permissions() & others);
        if (!c.content) {
            EXPECT_FALSE(QFileInfo(folder).permissions() & others);
        }
        EXPECT_TRUE(test::waitFor(store.save(QStringLiteral("green"))));
        EXPECT_EQ(JsonFileStore<WordCodec>(path, clock).load().value, QStringLiteral("green"));
    }
}

TEST(JsonFileStore, WritesNothingWhenTheFileCannotBeMovedAside)
{
    const test::TempAppDirectories dirs;
    const QString folder = dirs.root() + QStringLiteral("/locked");
    const QString path = folder + QStringLiteral("/tally.json");
    test::writeFixtureFile(path, "not json");
    const test::ReadOnlyFolder locked(folder);
    if (!locked.readOnly())
        GTEST_SKIP() << "this file system cannot keep root from writing";
    JsonFileStore<TallyCodec> store(path, clock);
    EXPECT_EQ(store.load().status, FileReadStatus::malformed);
    EXPECT_FALSE(test::waitFor(store.save(Tally { "b", 2 })));
    EXPECT_THROW(test::waitFor(store.writeOrThrow("{}")), StoreError);
    EXPECT_THROW(store.saveNow(Tally { "b", 2 }), StoreError);
    EXPECT_EQ(test::readFileOrEmpty(path), QByteArray("not json"));
    EXPECT_TRUE(test::temporaryFilesOf(path).isEmpty());
}

TEST(JsonFileStore, SavesReachTheFileOneAtATimeInTheOrderAsked)
{
    const test::TempAppDirectories dirs;
    const QString path = dirs.directories().supportFile(QStringLiteral("tally.json"));
    JsonFileStore<TallyCodec> store(path, clock);
    ASSERT_EQ(store.load().status, FileReadStatus::missing);
    QList<QByteArray> written;
    store.setWriteObserver([&written](const QByteArray &bytes) { written.append(bytes); });

    // The second is asked for while the first is still being written.
    QCoro::Task<bool> first = store.save(Tally { "a", 1 });
    QCoro::Task<bool> second = store.save(Tally { "b", 2 });
    EXPECT_TRUE(test::waitFor(std::move(second)));
    EXPECT_TRUE(test::waitFor(std::move(first)));
    EXPECT_EQ(written, (QList<QByteArray> { R"({"name":"a","count":1})", R"({"name":"b","count":2})" }));
    EXPECT_EQ(test::readFileOrEmpty(path), QByteArray(R"({"name":"b","count":2})"));
    EXPECT_TRUE(test::temporaryFilesOf(path).isEmpty());
}

TEST(JsonFileStore, AClearDuringASaveLeavesNoFile)
{
    const test::TempAppDirectories dirs;
    const QString path = dirs.directories().supportFile(QStringLiteral("tally.json"));
    test::writeFixtureFile(path, "not json");
    JsonFileStore<TallyCodec> store(path, clock);
    store.load();

    QCoro::Task<bool> save = store.save(Tally { "a", 1 });
    QCoro::Task<bool> clear = store.remove();
    EXPECT_TRUE(test::waitFor(std::move(clear)));
    EXPECT_TRUE(test::waitFor(std::move(save)));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(test::temporaryFilesOf(path).isEmpty());
    // The unreadable file was moved aside by the save, not deleted by the clear.
    ASSERT_EQ(asideFiles(dirs.directories().applicationSupport()).size(), 1);

    // After a clear nothing is left unread: a store that never loaded may write.
    EXPECT_TRUE(test::waitFor(store.save(Tally { "b", 2 })));
    EXPECT_EQ(asideFiles(dirs.directories().applicationSupport()).size(), 1);
    JsonFileStore<TallyCodec> refusing(path, clock, { std::nullopt, UnreadFile::refuseWrite });
    EXPECT_TRUE(test::waitFor(refusing.remove()));
    EXPECT_TRUE(test::waitFor(refusing.save(Tally { "c", 3 })));
}

TEST(JsonFileStore, AFailedWriteLeavesThePreviousFileAndTheNextOneTriesAgain)
{
    const test::TempAppDirectories dirs;
    const QString path = dirs.directories().supportFile(QStringLiteral("tally.json"));
    JsonFileStore<TallyCodec> store(path, clock);
    store.load();
    ASSERT_TRUE(test::waitFor(store.save(Tally { "a", 1 })));
    {
        // A file nothing may replace: the write cannot end.
        const test::ImmutableFile locked(path);
        ASSERT_TRUE(locked.immutable());
        EXPECT_FALSE(test::waitFor(store.save(Tally { "b", 2 })));
    }
    EXPECT_EQ(test::readFileOrEmpty(path), QByteArray(R"({"name":"a","count":1})"));
    EXPECT_TRUE(test::temporaryFilesOf(path).isEmpty());
    EXPECT_TRUE(test::waitFor(store.save(Tally { "c", 3 })));
    EXPECT_EQ(test::readFileOrEmpty(path), QByteArray(R"({"name":"c","count":3})"));
    EXPECT_TRUE(asideFiles(dirs.directories().applicationSupport()).isEmpty());
}

} // namespace
} // namespace lagwarden
