#include "services/account/desktop_billing_identity_store.h"

#include <exception>
#include <map>

#include <QFile>
#include <QRegularExpression>

#include "core/async.h"
#include "core/atomic_file.h"
#include "services/account/secure_storage.h"
#include "services/app_data/json_file_store.h"

namespace lagwarden {

namespace {

const QString identityFileName = QStringLiteral("desktop-billing.json");
// An identity takes under 300 bytes: a larger file is not read, and is kept aside like one that gives none.
constexpr qint64 maxIdentityFileBytes = 4096;
const QString secureItemKey = QStringLiteral("desktop_billing_identity");

// \A and \z, not ^ and $: "$" would also accept a token followed by a line break.
const QRegularExpression &uuidPattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(\A[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[1-5][0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}\z)"));
    return pattern;
}

const QRegularExpression &tokenPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(\A[A-Za-z0-9_-]{43,128}\z)"));
    return pattern;
}

// The file and the secure item: {"installationId": ..., "token": ...}, both validated.
struct IdentityCodec {
    using Value = DesktopBillingIdentity;
    static QByteArray encode(const DesktopBillingIdentity &identity)
    {
        return json::dump(Json {
            { "installationId", identity.installationId.toStdString() }, { "token", identity.token.toStdString() } });
    }
    static std::optional<DesktopBillingIdentity> decode(const Json &content, bool &)
    {
        if (!content.is_object())
            return std::nullopt;
        const Json missing;
        const auto member = [&](const char *key) -> const Json & {
            const auto it = content.find(key);
            return it == content.end() ? missing : *it;
        };
        return FileDesktopBillingIdentityStore::identityFrom(member("installationId"), member("token"));
    }
};

// Owner-only: the file holds the bearer token.
const JsonFileStoreOptions identityFileOptions {
    .maxBytes = maxIdentityFileBytes, .unread = UnreadFile::keepAside, .fileMode = 0600, .folderMode = 0700
};

// The pending load per secure-store handle, shared by every store over that handle. Main thread only.
using PendingLoad = std::shared_ptr<Completion<DesktopBillingIdentity>>;
std::map<const SecureStorage *, PendingLoad> &inFlight()
{
    static std::map<const SecureStorage *, PendingLoad> table;
    return table;
}

// Runs one load into `pending` and then forgets it, unless a newer load has taken its place. The task
// holds the storage, so the handle (the table's key) stays alive while its entry exists.
QCoro::Task<void> settleLoad(
    QCoro::Task<DesktopBillingIdentity> load, std::shared_ptr<SecureStorage> storage, PendingLoad pending)
{
    try {
        pending->set(co_await std::move(load));
    } catch (...) {
        pending->setException(std::current_exception());
    }
    auto &table = inFlight();
    const auto it = table.find(storage.get());
    if (it != table.end() && it->second == pending)
        table.erase(it);
}

} // namespace

FileDesktopBillingIdentityStore::FileDesktopBillingIdentityStore(AppDirectories directories, const Clock &clock)
    : _directories(std::move(directories))
    , _clock(&clock)
{
}

QString FileDesktopBillingIdentityStore::identityFilePath() const
{
    return _directories.lagwardenFile(identityFileName);
}

QString FileDesktopBillingIdentityStore::_identityFile() const
{
    // Owner-only: the folder holds the bearer token. An existing folder keeps its mode; the file's own
    // mode protects the token.
    ensureFolder(_directories.lagwardenFolder(), 0700);
    return identityFilePath();
}

QCoro::Task<DesktopBillingIdentity> FileDesktopBillingIdentityStore::loadOrCreate()
{
    JsonFileStore<IdentityCodec> file(_identityFile(), *_clock, identityFileOptions);
    if (auto existing = file.load().value)
        co_return *existing;
    // A file that gave none is kept aside first.
    const DesktopBillingIdentity identity = generateIdentity();
    file.saveNow(identity);
    co_return identity;
}

void FileDesktopBillingIdentityStore::keep(const DesktopBillingIdentity &identity) const
{
    JsonFileStore<IdentityCodec> file(_identityFile(), *_clock, identityFileOptions);
    if (file.load().value == identity)
        return;
    file.saveNow(identity);
}

std::optional<DesktopBillingIdentity> FileDesktopBillingIdentityStore::readExisting() const
{
    return JsonFileStore<IdentityCodec>(identityFilePath(), *_clock, identityFileOptions).load().value;
}

void FileDesktopBillingIdentityStore::deleteStoredIdentity() const
{
    QFile::remove(identityFilePath());
}

void FileDesktopBillingIdentityStore::setAsideUnusableCopy() const
{
    try {
        JsonFileStore<IdentityCodec>(identityFilePath(), *_clock, identityFileOptions).keepAsideNow();
    } catch (const StoreError &) {
        // Left in place: the next load reads it again.
    }
}

DesktopBillingIdentity FileDesktopBillingIdentityStore::generateIdentity()
{
    const QByteArray tokenBytes = secureRandomBytes(32);
    return DesktopBillingIdentity {
        generateUuidV4(),
        QString::fromLatin1(tokenBytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)),
    };
}

std::optional<DesktopBillingIdentity> FileDesktopBillingIdentityStore::identityFrom(
    const Json &installationId, const Json &token)
{
    if (!installationId.is_string() || !token.is_string())
        return std::nullopt;
    DesktopBillingIdentity identity { json::toQString(installationId.get_ref<const std::string &>()),
        json::toQString(token.get_ref<const std::string &>()) };
    if (!uuidPattern().match(identity.installationId).hasMatch() || !tokenPattern().match(identity.token).hasMatch())
        return std::nullopt;
    return identity;
}

SecureDesktopBillingIdentityStore::SecureDesktopBillingIdentityStore(
    std::shared_ptr<SecureStorage> storage, FileDesktopBillingIdentityStore fallback)
    : _storage(std::move(storage))
    , _fallback(std::move(fallback))
{
}

QCoro::Task<DesktopBillingIdentity> SecureDesktopBillingIdentityStore::loadOrCreate()
{
    auto &table = inFlight();
    PendingLoad pending;
    if (const auto it = table.find(_storage.get()); it != table.end()) {
        pending = it->second;
    } else {
        pending = std::make_shared<Completion<DesktopBillingIdentity>>();
        // Recorded before the load starts: a load that completes at once must find its entry to remove.
        table.emplace(_storage.get(), pending);
        detach(settleLoad(_loadOrCreate(_storage, _fallback), _storage, pending), QStringLiteral("identity load"));
    }
    co_return co_await pending->wait();
}

QCoro::Task<DesktopBillingIdentity> SecureDesktopBillingIdentityStore::_loadOrCreate(
    std::shared_ptr<SecureStorage> storage, FileDesktopBillingIdentityStore fallback)
{
    // The identity sent to the secure store while its write has no answer.
    std::optional<DesktopBillingIdentity> writing;
    std::exception_ptr timedOut;
    try {
        const std::optional<QString> stored = co_await storage->read(secureItemKey);
        if (const auto identity = _parse(stored)) {
            // The secure item wins; a file copy made during an outage is dropped.
            fallback.deleteStoredIdentity();
            co_return *identity;
        }
        const std::optional<DesktopBillingIdentity> fromFile = fallback.readExisting();
        const DesktopBillingIdentity identity
            = fromFile ? *fromFile : FileDesktopBillingIdentityStore::generateIdentity();
        writing = identity;
        co_await storage->write(secureItemKey, _encode(identity));
        // Only once the secure item holds it: the move from the file happens exactly once. A copy that
        // gave no identity is not ours to delete.
        if (fromFile)
            fallback.deleteStoredIdentity();
        else
            fallback.setAsideUnusableCopy();
        co_return identity;
    } catch (const SecureStorageTimeout &) {
        timedOut = std::current_exception();
    } catch (...) {
        // The secure store failed; a coroutine cannot co_await inside a handler, so the fallback follows.
    }
    if (timedOut) {
        // A read without an answer says nothing of the item: making an identity now could give the
        // installation a second one.
        if (!writing)
            std::rethrow_exception(timedOut);
        // The write may land later. The file keeps the same identity, so a later load that finds no secure
        // item moves this one rather than making another.
        fallback.keep(*writing);
        co_return *writing;
    }
    co_return co_await fallback.loadOrCreate();
}

QCoro::Task<std::optional<DesktopBillingIdentity>> SecureDesktopBillingIdentityStore::readStored()
{
    try {
        const std::optional<QString> stored = co_await _storage->read(secureItemKey);
        co_return _parse(stored);
    } catch (...) {
        co_return std::nullopt;
    }
}

std::optional<DesktopBillingIdentity> SecureDesktopBillingIdentityStore::_parse(const std::optional<QString> &stored)
{
    if (!stored || stored->isEmpty())
        return std::nullopt;
    // The secure item holds the file's form.
    const std::optional<Json> content = json::parse(stored->toUtf8());
    bool whole = true;
    return content ? IdentityCodec::decode(*content, whole) : std::nullopt;
}

QString SecureDesktopBillingIdentityStore::_encode(const DesktopBillingIdentity &identity)
{
    return QString::fromUtf8(IdentityCodec::encode(identity));
}

} // namespace lagwarden
