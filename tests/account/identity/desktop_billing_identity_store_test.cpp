#include "services/account/desktop_billing_identity_store.h"

#include <set>

#include <QCborMap>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "services/account/secure_storage.h"
#include "support/fake_clock.h"
#include "support/identity_fakes.h"
#include "support/scripted_host.h"
#include "support/temp_app_directories.h"
#include "support/temporary_files.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

const QString itemKey = QStringLiteral("desktop_billing_identity");

const DesktopBillingIdentity fileIdentity { QStringLiteral("0b7e4d52-91a3-4f08-b6c2-5e1d9a7f3c40"),
    QStringLiteral("Fh2_kq9Zr-Lm4Xw7Tn1Pb8Vc5Jd3Gs6Ya0Ue2Io9Rt4") };
const DesktopBillingIdentity secureIdentity { QStringLiteral("c41f8e27-6d5a-4b93-8f0e-2a7c9d1b5e66"),
    QStringLiteral("Wm3Qa8Zx1Cv5Bn9Lk2Jh7Gf4Ds6Ap0Oi3Uy8Tr5Ee1W") };

using test::isGenerated;
using test::modeOf;
using test::storedForm;

class IdentityStores : public ::testing::Test {
protected:
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    std::shared_ptr<test::MemorySecureStorage> storage = std::make_shared<test::MemorySecureStorage>();
    FileDesktopBillingIdentityStore file { dirs.directories(), clock };
    SecureDesktopBillingIdentityStore store { storage, file };

    QString filePath() const { return dirs.directories().lagwardenFile(QStringLiteral("desktop-billing.json")); }
    void writeFileCopy(const QByteArray &bytes) const
    {
        dirs.writeSupportFile(QStringLiteral("lagwarden/desktop-billing.json"), bytes);
    }
    std::optional<QString> secureItem() const
    {
        const auto it = storage->items.find(itemKey);
        return it == storage->items.end() ? std::nullopt : std::optional<QString>(it->second);
    }
};

TEST(DesktopBillingIdentity, GeneratesDistinctLowerCaseV4IdsAnd32ByteTokens)
{
    std::set<QString> ids;
    std::set<QString> tokens;
    for (int i = 0; i < 200; ++i) {
        const DesktopBillingIdentity identity = FileDesktopBillingIdentityStore::generateIdentity();
        ASSERT_TRUE(isGenerated(identity)) << identity.installationId.toStdString();
        EXPECT_EQ(QByteArray::fromBase64(identity.token.toLatin1(), QByteArray::Base64UrlEncoding).size(), 32);
        ids.insert(identity.installationId);
        tokens.insert(identity.token);
    }
    EXPECT_EQ(ids.size(), 200u);
    EXPECT_EQ(tokens.size(), 200u);
}

TEST(DesktopBillingIdentity, SendsTheBearerTokenThenTheInstallationId)
{
    const RequestHeaders expected {
        { "authorization", "Bearer " + secureIdentity.token.toLatin1() },
        { "x-lagwarden-installation-id", secureIdentity.installationId.toLatin1() },
    };
    EXPECT_EQ(secureIdentity.requestHeaders(), expected);
}

TEST(DesktopBillingIdentity, AcceptsOnlyAValidIdAndTokenPair)
{
    const Json id = "c41f8e27-6d5a-4b93-8f0e-2a7c9d1b5e66";
    const Json token = "Wm3Qa8Zx1Cv5Bn9Lk2Jh7Gf4Ds6Ap0Oi3Uy8Tr5Ee1W";
    struct Case {
        const char *name;
        Json installationId;
        Json token;
        bool accepted;
    };
    const Case cases[] = {
        { "valid", id, token, true },
        { "upper-case id", "C41F8E27-6D5A-4B93-8F0E-2A7C9D1B5E66", token, true },
        { "version 1 id", "c41f8e27-6d5a-1b93-8f0e-2a7c9d1b5e66", token, true },
        { "version 6 id", "c41f8e27-6d5a-6b93-8f0e-2a7c9d1b5e66", token, false },
        { "variant c id", "c41f8e27-6d5a-4b93-cf0e-2a7c9d1b5e66", token, false },
        { "id without hyphens", "c41f8e276d5a4b938f0e2a7c9d1b5e66", token, false },
        { "id with a line break after it", "c41f8e27-6d5a-4b93-8f0e-2a7c9d1b5e66\n", token, false },
        { "42-character token", id, "Wm3Qa8Zx1Cv5Bn9Lk2Jh7Gf4Ds6Ap0Oi3Uy8Tr5Ee1", false },
        { "128-character token", id, std::string(128, 'a'), true },
        { "129-character token", id, std::string(129, 'a'), false },
        { "token with padding", id, "Wm3Qa8Zx1Cv5Bn9Lk2Jh7Gf4Ds6Ap0Oi3Uy8Tr5Ee1W=", false },
        { "token with a line break after it", id, "Wm3Qa8Zx1Cv5Bn9Lk2Jh7Gf4Ds6Ap0Oi3Uy8Tr5Ee1W\n", false },
        { "token with standard base64 characters", id, "Wm3Qa8Zx1Cv5Bn9Lk2Jh7Gf4Ds6Ap0Oi3Uy8Tr5Ee1+", false },
        { "number token", id, 12345, false },
        { "missing token", id, Json(), false },
        { "number id", 7, token, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto identity = FileDesktopBillingIdentityStore::identityFrom(c.installationId, c.token);
        ASSERT_EQ(identity.has_value(), c.accepted);
        if (identity) { // kept exactly as stored
            EXPECT_EQ(identity->installationId.toStdString(), c.installationId.get<std::string>());
        }
    }
}

TEST_F(IdentityStores, FirstStartCreatesOneIdentityInTheSecureStoreAndNoFile)
{
    const DesktopBillingIdentity identity = test::waitFor(store.loadOrCreate());

    EXPECT_TRUE(isGenerated(identity));
    EXPECT_EQ(secureItem(), storedForm(identity));
    EXPECT_FALSE(QFile::exists(filePath()));
    // Reused: the next load reads the secure item again and finds the same identity.
    EXPECT_EQ(test::waitFor(store.loadOrCreate()), identity);
    EXPECT_EQ(storage->reads, 2);
    EXPECT_EQ(storage->writes, 1);
}

TEST_F(IdentityStores, MovesAFileIdentityIntoTheSecureStoreOnce)
{
    writeFileCopy(storedForm(fileIdentity).toUtf8());

    EXPECT_EQ(test::waitFor(store.loadOrCreate()), fileIdentity);
    EXPECT_EQ(secureItem(), storedForm(fileIdentity));
    EXPECT_FALSE(QFile::exists(filePath()));
    EXPECT_EQ(test::waitFor(store.loadOrCreate()), fileIdentity);
    EXPECT_EQ(storage->writes, 1);
}

TEST_F(IdentityStores, TheSecureIdentityWinsOverADifferentFileCopy)
{
    storage->items[itemKey] = storedForm(secureIdentity);
    writeFileCopy(storedForm(fileIdentity).toUtf8());

    EXPECT_EQ(test::waitFor(store.loadOrCreate()), secureIdentity);
    EXPECT_FALSE(QFile::exists(filePath()));
    EXPECT_EQ(storage->writes, 0);
}

TEST_F(IdentityStores, ACorruptSecureItemIsReplaced)
{
    const QString cases[] = {
        QString(),
        QStringLiteral("not json"),
        QStringLiteral("[]"),
        QStringLiteral(R"({"installationId":"c41f8e27-6d5a-4b93-8f0e-2a7c9d1b5e66"})"),
        QStringLiteral(R"({"installationId":"c41f8e27-6d5a-4b93-8f0e-2a7c9d1b5e66","token":"short"})"),
        QStringLiteral(R"({"installationId":"c41f8e27-6d5a-6b93-8f0e-2a7c9d1b5e66",)"
                       R"("token":"Wm3Qa8Zx1Cv5Bn9Lk2Jh7Gf4Ds6Ap0Oi3Uy8Tr5Ee1W"})"),
    };
    for (const QString &stored : cases) {
        SCOPED_TRACE(stored.toStdString());
        storage->items[itemKey] = stored;
        const DesktopBillingIdentity identity = test::waitFor(store.loadOrCreate());
        EXPECT_TRUE(isGenerated(identity));
        EXPECT_EQ(secureItem(), storedForm(identity));
    }
}

// A copy that gives no identity may still be the installation's, cut short or unreadable for now: it is
// moved aside, owner-only as it was, rather than deleted or written over.
TEST_F(IdentityStores, ACorruptFileCopyGivesANewIdentityAndIsSetAside)
{
    const QByteArray corrupt = R"({"installationId":"0b7e4d52-91a3-4f08-b6c2-5e1d9a7f3c40","token":)";
    const auto setAside = [&] {
        return QDir(dirs.directories().lagwardenFolder())
            .entryList({ QStringLiteral("desktop-billing.json.unreadable-*") }, QDir::Files);
    };
    writeFileCopy(corrupt);
    ASSERT_TRUE(QFile::setPermissions(filePath(), QFile::ReadOwner | QFile::WriteOwner));

    const DesktopBillingIdentity identity = test::waitFor(store.loadOrCreate());
    EXPECT_TRUE(isGenerated(identity));
    EXPECT_EQ(secureItem(), storedForm(identity));
    EXPECT_FALSE(QFile::exists(filePath()));
    QStringList aside = setAside();
    ASSERT_EQ(aside.size(), 1);
    const QString asidePath = dirs.directories().lagwardenFile(aside.front());
    EXPECT_EQ(readWholeFile(asidePath).bytes, corrupt);
    EXPECT_EQ(modeOf(asidePath), 0600);

    // The file store alone, as while the secure store is out of reach, does the same before it writes.
    QFile::remove(asidePath);
    writeFileCopy(corrupt);
    clock.advanceSeconds(1);
    const DesktopBillingIdentity fallback = test::waitFor(file.loadOrCreate());
    EXPECT_TRUE(isGenerated(fallback));
    EXPECT_EQ(file.readExisting(), fallback);
    aside = setAside();
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readWholeFile(dirs.directories().lagwardenFile(aside.front())).bytes, corrupt);
}

// An identity takes a few hundred bytes: a larger copy was not written by the program and is not read,
// however well formed; it is set aside whole like any copy that gives none.
TEST_F(IdentityStores, AFileCopyLargerThanAnyIdentityIsSetAsideUnread)
{
    QByteArray padded = storedForm(fileIdentity).toUtf8();
    padded.insert(padded.size() - 1, QByteArray(8 << 20, ' '));
    writeFileCopy(padded);

    EXPECT_EQ(file.readExisting(), std::nullopt);
    const DesktopBillingIdentity identity = test::waitFor(file.loadOrCreate());
    EXPECT_TRUE(isGenerated(identity));
    EXPECT_NE(identity, fileIdentity);
    const QStringList aside = QDir(dirs.directories().lagwardenFolder())
                                  .entryList({ QStringLiteral("desktop-billing.json.unreadable-*") }, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readWholeFile(dirs.directories().lagwardenFile(aside.front())).bytes, padded);
}

TEST_F(IdentityStores, AnUpperCaseStoredIdIsKeptAsItIs)
{
    const DesktopBillingIdentity upper { secureIdentity.installationId.toUpper(), secureIdentity.token };
    storage->items[itemKey] = storedForm(upper);

    const DesktopBillingIdentity identity = test::waitFor(store.loadOrCreate());
    EXPECT_EQ(identity, upper);
    EXPECT_EQ(identity.requestHeaders().at(1).second, upper.installationId.toLatin1());
}

TEST_F(IdentityStores, AFailingSecureStoreFallsBackToAnOwnerOnlyFile)
{
    storage->failReads = true;

    const DesktopBillingIdentity identity = test::waitFor(store.loadOrCreate());
    EXPECT_TRUE(isGenerated(identity));
    EXPECT_EQ(test::waitFor(store.loadOrCreate()), identity); // the file copy is reused
    EXPECT_EQ(readWholeFile(filePath()).bytes, storedForm(identity).toUtf8());
    EXPECT_EQ(modeOf(filePath()), 0600);
    EXPECT_EQ(modeOf(dirs.directories().lagwardenFolder()), 0700);
    EXPECT_TRUE(test::temporaryFilesOf(filePath()).isEmpty());

    // The secure store answers again: the identity made during the outage moves into it.
    storage->failReads = false;
    EXPECT_EQ(test::waitFor(store.loadOrCreate()), identity);
    EXPECT_EQ(secureItem(), storedForm(identity));
    EXPECT_FALSE(QFile::exists(filePath()));
}

TEST_F(IdentityStores, AFailedSecureWriteKeepsTheIdentityInTheFile)
{
    storage->failWrites = true;

    const DesktopBillingIdentity identity = test::waitFor(store.loadOrCreate());
    EXPECT_EQ(file.readExisting(), identity);
    EXPECT_EQ(test::waitFor(store.loadOrCreate()), identity);
    EXPECT_FALSE(secureItem());
}

TEST_F(IdentityStores, AfterAnOutageTheSecureIdentityComesBackAndTheFileGoes)
{
    storage->items[itemKey] = storedForm(secureIdentity);
    storage->failReads = true;
    const DesktopBillingIdentity duringOutage = test::waitFor(store.loadOrCreate());
    EXPECT_NE(duringOutage, secureIdentity);
    ASSERT_TRUE(QFile::exists(filePath()));

    storage->failReads = false;
    EXPECT_EQ(test::waitFor(store.loadOrCreate()), secureIdentity);
    EXPECT_FALSE(QFile::exists(filePath()));
}

TEST_F(IdentityStores, FailsWhenTheFileFallbackFailsToo)
{
    storage->failReads = true;
    // Application support is a file here, so the "lagwarden" folder cannot be made.
    QDir(dirs.directories().applicationSupport()).removeRecursively();
    QFile blocker(dirs.directories().applicationSupport());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EXPECT_THROW(test::waitFor(store.loadOrCreate()), StoreError);
    // A failed load is not kept: the next call tries again.
    QFile::remove(dirs.directories().applicationSupport());
    EXPECT_TRUE(isGenerated(test::waitFor(store.loadOrCreate())));
}

TEST_F(IdentityStores, ConcurrentCallersShareOneLoad)
{
    SecureDesktopBillingIdentityStore otherClient(storage, file);
    storage->hold();
    auto first = store.loadOrCreate();
    auto second = otherClient.loadOrCreate();
    ASSERT_TRUE(test::spinUntil([&] { return storage->reads > 0; }));
    test::spinFor(std::chrono::milliseconds(5)); // and no second read follows
    EXPECT_EQ(storage->reads, 1);
    storage->release();

    const DesktopBillingIdentity a = test::waitFor(std::move(first));
    const DesktopBillingIdentity b = test::waitFor(std::move(second));
    EXPECT_EQ(a, b);
    EXPECT_EQ(storage->reads, 1);
    EXPECT_EQ(storage->writes, 1);
    // Once settled, the next call starts a load of its own.
    EXPECT_EQ(test::waitFor(store.loadOrCreate()), a);
    EXPECT_EQ(storage->reads, 2);
}

TEST_F(IdentityStores, ReadStoredNeverCreatesAndSwallowsFailures)
{
    EXPECT_EQ(test::waitFor(store.readStored()), std::nullopt);
    storage->items[itemKey] = storedForm(secureIdentity);
    EXPECT_EQ(test::waitFor(store.readStored()), secureIdentity);
    storage->failReads = true;
    EXPECT_EQ(test::waitFor(store.readStored()), std::nullopt);
    EXPECT_FALSE(QFile::exists(filePath()));
    EXPECT_EQ(storage->writes, 0);
}

TEST_F(IdentityStores, TheFileStoreAloneCreatesOnceAndReusesIt)
{
    const DesktopBillingIdentity identity = test::waitFor(file.loadOrCreate());
    EXPECT_EQ(test::waitFor(FileDesktopBillingIdentityStore(dirs.directories(), clock).loadOrCreate()), identity);
    EXPECT_EQ(modeOf(filePath()), 0600);

    file.deleteStoredIdentity();
    EXPECT_EQ(file.readExisting(), std::nullopt);
    EXPECT_NE(test::waitFor(file.loadOrCreate()), identity);
}

// A copy as this program has always written it is the identity it holds, read and reused as it stands:
// the file keeps its bytes and nothing is set aside; one it creates is written in that same form,
// owner-only in an owner-only folder.
TEST_F(IdentityStores, AWrittenFileCopyReadsBackUnchangedAndANewOneIsWrittenInItsForm)
{
    const QByteArray written
        = R"({"installationId":"0b7e4d52-91a3-4f08-b6c2-5e1d9a7f3c40","token":"Fh2_kq9Zr-Lm4Xw7Tn1Pb8Vc5Jd3Gs6Ya0Ue2Io9Rt4"})";
    writeFileCopy(written);
    EXPECT_EQ(file.readExisting(), fileIdentity);
    EXPECT_EQ(test::waitFor(file.loadOrCreate()), fileIdentity);
    EXPECT_EQ(readWholeFile(filePath()).bytes, written);
    EXPECT_TRUE(QDir(dirs.directories().lagwardenFolder())
                    .entryList({ QStringLiteral("desktop-billing.json.unreadable-*") }, QDir::Files)
                    .isEmpty());

    file.deleteStoredIdentity();
    ASSERT_TRUE(QDir(dirs.directories().lagwardenFolder()).removeRecursively());
    const DesktopBillingIdentity created = test::waitFor(file.loadOrCreate());
    EXPECT_EQ(readWholeFile(filePath()).bytes, storedForm(created).toUtf8());
    EXPECT_EQ(modeOf(filePath()), 0600);
    EXPECT_EQ(modeOf(dirs.directories().lagwardenFolder()), 0700);
}

// The program's secure store is the host's plugin, reached over its channel.
class ChannelSecureStorage : public ::testing::Test {
protected:
    const QString channel = QString::fromLatin1(MethodChannelSecureStorage::channelName);
    test::ScriptedHost host;
    MethodChannelSecureStorage storage { host.appMessenger() };
};

TEST_F(ChannelSecureStorage, ReadsAndWritesTheItemThroughTheHost)
{
    host.answer(channel, QStringLiteral("read"), QStringLiteral("stored secret"));
    host.answer(channel, QStringLiteral("write"));
    EXPECT_EQ(test::waitFor(storage.read(itemKey)), QStringLiteral("stored secret"));
    test::waitFor(storage.write(itemKey, QStringLiteral("new secret")));
    host.answer(channel, QStringLiteral("read"), QCborValue(nullptr));
    EXPECT_EQ(test::waitFor(storage.read(itemKey)), std::nullopt);

    const QList<MethodCall> calls = host.calls(channel);
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0].method, QStringLiteral("read"));
    EXPECT_EQ(calls[0].arguments, QCborValue(QCborMap { { QStringLiteral("key"), itemKey } }));
    EXPECT_EQ(calls[1].method, QStringLiteral("write"));
    EXPECT_EQ(calls[1].arguments,
        QCborValue(QCborMap {
            { QStringLiteral("key"), itemKey }, { QStringLiteral("value"), QStringLiteral("new secret") } }));
}

// Whatever keeps the host from answering is a failure of the store, which the identity store falls back
// on; its text never holds the secret.
TEST_F(ChannelSecureStorage, EveryFailureOfTheHostIsAStoreFailure)
{
    struct Case {
        const char *name;
        std::function<void(test::ScriptedHost &, const QString &)> script;
    };
    const Case cases[] = {
        { "no plugin", [](test::ScriptedHost &, const QString &) {} },
        { "methods unknown", [](test::ScriptedHost &host, const QString &name) { host.open(name); } },
        { "store refuses",
            [](test::ScriptedHost &host, const QString &name) {
                host.fail(name, QStringLiteral("read"), QStringLiteral("ERR_SECURE_STORAGE"), QStringLiteral("locked"));
                host.fail(
                    name, QStringLiteral("write"), QStringLiteral("ERR_SECURE_STORAGE"), QStringLiteral("locked"));
            } },
        { "answer is no text",
            [](test::ScriptedHost &host, const QString &name) {
                host.answer(name, QStringLiteral("read"), 42);
                host.fail(
                    name, QStringLiteral("write"), QStringLiteral("ERR_SECURE_STORAGE"), QStringLiteral("locked"));
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedHost scripted;
        MethodChannelSecureStorage failing(scripted.appMessenger());
        c.script(scripted, channel);
        EXPECT_THROW(test::waitFor(failing.read(itemKey)), SecureStorageError);
        try {
            test::waitFor(failing.write(itemKey, QStringLiteral("the secret")));
            ADD_FAILURE() << "the write did not fail";
        } catch (const SecureStorageError &error) {
            EXPECT_FALSE(QString::fromUtf8(error.what()).contains(QStringLiteral("the secret"))) << error.what();
        }

        // The identity comes from the file then, as when the platform store is out of reach.
        test::TempAppDirectories dirs;
        const test::FakeClock clock;
        SecureDesktopBillingIdentityStore store(std::make_shared<MethodChannelSecureStorage>(scripted.appMessenger()),
            FileDesktopBillingIdentityStore(dirs.directories(), clock));
        const DesktopBillingIdentity identity = test::waitFor(store.loadOrCreate());
        EXPECT_EQ(readWholeFile(dirs.directories().lagwardenFile(QStringLiteral("desktop-billing.json"))).bytes,
            storedForm(identity).toUtf8());
    }
}

// A keyring that waits for an unlock prompt nobody sees gives no answer at all: the host holds the call.
// The store's limit is short here, so that a held call soon is one without an answer in time, and long
// beside the few turns of the event loop the scripted host takes to answer a call it does not hold: at
// 1 ms a loaded machine let the limit pass before such an answer was read.
class UnansweringSecureStorage : public ::testing::Test {
protected:
    static constexpr std::chrono::milliseconds shortLimit { 500 };
    const QString channel = QString::fromLatin1(MethodChannelSecureStorage::channelName);
    const QString read = QStringLiteral("read");
    const QString write = QStringLiteral("write");
    test::ScriptedHost host;
    test::TempAppDirectories dirs;
    const test::FakeClock clock;
    const int callsBefore = MethodChannelSecureStorage::callsInFlight();

    std::shared_ptr<MethodChannelSecureStorage> boundedStorage()
    {
        return std::make_shared<MethodChannelSecureStorage>(host.appMessenger(), shortLimit);
    }
    QString filePath() const { return dirs.directories().lagwardenFile(QStringLiteral("desktop-billing.json")); }
    // The values the host was asked to write, in order.
    QStringList written() const
    {
        QStringList values;
        for (const MethodCall &call : host.calls(channel))
            if (call.method == write)
                values.append(call.arguments.toMap().value(QStringLiteral("value")).toString());
        return values;
    }
    void answerHeldCalls()
    {
        host.release(channel, read);
        host.release(channel, write);
        ASSERT_TRUE(test::spinUntil([&] { return MethodChannelSecureStorage::callsInFlight() == callsBefore; }));
    }
};

// The call fails as "unavailable for now" and still counts while the host owes its answer; that answer,
// coming after the store itself is gone, is dropped; a later call asks the host again.
TEST_F(UnansweringSecureStorage, ACallWithoutAnAnswerInTimeTimesOutAndItsLateAnswerIsDropped)
{
    host.answer(channel, read, QStringLiteral("stored secret"));
    host.answer(channel, write);
    host.hold(channel, read);
    host.hold(channel, write);
    std::shared_ptr<MethodChannelSecureStorage> storage = boundedStorage();

    EXPECT_THROW(test::waitFor(storage->read(itemKey)), SecureStorageTimeout);
    EXPECT_THROW(test::waitFor(storage->write(itemKey, QStringLiteral("new secret"))), SecureStorageTimeout);
    EXPECT_EQ(host.heldCount(channel, read), 1);
    EXPECT_EQ(host.heldCount(channel, write), 1);
    EXPECT_EQ(MethodChannelSecureStorage::callsInFlight(), callsBefore + 2);

    storage.reset();
    answerHeldCalls();

    MethodChannelSecureStorage again(host.appMessenger(), shortLimit);
    EXPECT_EQ(test::waitFor(again.read(itemKey)), QStringLiteral("stored secret"));
    EXPECT_EQ(host.calls(channel).size(), 3);
}

// A read that timed out says nothing of the item: no identity is made, nothing is written to the secure
// store or the file, and a copy in the file is left as it is. Once the store answers, the stored identity
// is the one every load yields.
TEST_F(UnansweringSecureStorage, AReadWithoutAnAnswerMakesNoIdentityAndTheStoredOneStays)
{
    struct Case {
        const char *name;
        std::optional<DesktopBillingIdentity> fileCopy; // left by an earlier outage
    };
    const Case cases[] = {
        { "no file copy", std::nullopt },
        { "a file copy of another identity", fileIdentity },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.clearCalls();
        QFile::remove(filePath());
        if (c.fileCopy)
            dirs.writeSupportFile(QStringLiteral("lagwarden/desktop-billing.json"), storedForm(*c.fileCopy).toUtf8());
        host.answer(channel, read, storedForm(secureIdentity));
        host.answer(channel, write);
        host.hold(channel, read);
        auto store = std::make_unique<SecureDesktopBillingIdentityStore>(
            boundedStorage(), FileDesktopBillingIdentityStore(dirs.directories(), clock));
        SecureDesktopBillingIdentityStore otherClient(
            boundedStorage(), FileDesktopBillingIdentityStore(dirs.directories(), clock));

        EXPECT_THROW(test::waitFor(store->loadOrCreate()), SecureStorageTimeout);
        EXPECT_THROW(test::waitFor(otherClient.loadOrCreate()), SecureStorageTimeout);
        EXPECT_EQ(test::waitFor(store->readStored()), std::nullopt);
        EXPECT_EQ(written(), QStringList());
        if (c.fileCopy)
            EXPECT_EQ(readWholeFile(filePath()).bytes, storedForm(*c.fileCopy).toUtf8());
        else
            EXPECT_FALSE(QFile::exists(filePath()));

        // The late answers find their loads over: they make and write nothing either.
        store.reset();
        answerHeldCalls();
        EXPECT_EQ(written(), QStringList());

        EXPECT_EQ(test::waitFor(otherClient.loadOrCreate()), secureIdentity);
        EXPECT_EQ(test::waitFor(otherClient.loadOrCreate()), secureIdentity);
        EXPECT_EQ(written(), QStringList());
    }
}

// A write that timed out may still land. The file keeps the identity it carried, so that the next load
// yields that same identity whether the secure item holds it by then or not.
TEST_F(UnansweringSecureStorage, AWriteWithoutAnAnswerKeepsItsIdentityWhetherItLandsOrNot)
{
    for (const bool landed : { true, false }) {
        SCOPED_TRACE(landed ? "the late write landed" : "the late write was lost");
        host.clearCalls();
        QFile::remove(filePath());
        host.answer(channel, read, QCborValue(nullptr));
        host.answer(channel, write);
        host.hold(channel, write);
        SecureDesktopBillingIdentityStore store(
            boundedStorage(), FileDesktopBillingIdentityStore(dirs.directories(), clock));

        const DesktopBillingIdentity identity = test::waitFor(store.loadOrCreate());
        EXPECT_TRUE(isGenerated(identity));
        EXPECT_EQ(written(), QStringList { storedForm(identity) });
        EXPECT_EQ(readWholeFile(filePath()).bytes, storedForm(identity).toUtf8());
        EXPECT_EQ(modeOf(filePath()), 0600);

        if (!landed)
            host.fail(channel, write, QStringLiteral("ERR_SECURE_STORAGE"), QStringLiteral("locked"));
        answerHeldCalls();
        host.answer(channel, read, landed ? QCborValue(storedForm(identity)) : QCborValue(nullptr));
        host.answer(channel, write);

        EXPECT_EQ(test::waitFor(store.loadOrCreate()), identity);
        EXPECT_FALSE(QFile::exists(filePath()));
        const QStringList expected = landed ? QStringList { storedForm(identity) }
                                            : QStringList { storedForm(identity), storedForm(identity) };
        EXPECT_EQ(written(), expected);
    }
}

} // namespace
} // namespace lagwarden
