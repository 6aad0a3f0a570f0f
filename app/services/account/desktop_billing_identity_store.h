#pragma once

#include <memory>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/json.h"
#include "models/account/desktop_billing_identity.h"

namespace lagwarden {

class Clock;
class SecureStorage;

// Where the installation identity is kept. Every service client holds one (shared) and asks it before a
// request; clients that send often keep the answer.
class DesktopBillingIdentityStore {
public:
    virtual ~DesktopBillingIdentityStore() = default;
    // A valid identity, created and stored when none exists yet.
    virtual QCoro::Task<DesktopBillingIdentity> loadOrCreate() = 0;
};

// The identity in "desktop-billing.json" in the "lagwarden" folder of application support: the fallback
// of the secure store and the source it migrates from. The file holds a bearer token, so it is created
// owner-only (file 0600, new folders 0700). The file work is small and done in place. A file that is there
// but gives no identity (unreadable, damaged) may still hold the installation's: it is kept aside, never
// written over or deleted.
class FileDesktopBillingIdentityStore final : public DesktopBillingIdentityStore {
public:
    // `clock` stamps a file that is kept aside.
    FileDesktopBillingIdentityStore(AppDirectories directories, const Clock &clock);

    // The file's identity, or a new one written through a temporary file and a rename (a file that gave none
    // is kept aside first). Throws StoreError when the folder or the file cannot be written, or the file
    // cannot be kept aside.
    QCoro::Task<DesktopBillingIdentity> loadOrCreate() override;
    // Makes `identity` the file's, unless the file holds it already (a file that gave none is kept aside
    // first). Throws StoreError like loadOrCreate.
    void keep(const DesktopBillingIdentity &identity) const;
    // The file's identity; nothing for no file, an unreadable one or invalid content.
    std::optional<DesktopBillingIdentity> readExisting() const;
    // Removes the file when present; failures are ignored.
    void deleteStoredIdentity() const;
    // Moves a file that gives no identity to "<file>.unreadable-<stamp>" (it keeps its owner-only mode);
    // failures are ignored, and the file then stays where it is.
    void setAsideUnusableCopy() const;

    static DesktopBillingIdentity generateIdentity();
    // The validation of both stores: two texts, a UUID of versions 1 to 5 (any letter case) and a
    // base64url token of 43 to 128 characters. Accepted values are kept exactly as given.
    static std::optional<DesktopBillingIdentity> identityFrom(const Json &installationId, const Json &token);

    QString identityFilePath() const;

private:
    // The file's path, after creating the "lagwarden" folder when it is missing. Throws StoreError.
    QString _identityFile() const;

    AppDirectories _directories;
    const Clock *_clock;
};

// The identity in the platform secure store under "desktop_billing_identity", with the file store as
// fallback while the secure store fails, and as the source of a one-time move into it. All instances over
// the same SecureStorage share one load in flight, so concurrent callers at start-up get one identity and
// the secure item is read once. The entry point makes one and hands it to every client.
//
// A secure store that gives no answer in time is no outage with an empty store: the item may be there. A
// read that times out fails the load with SecureStorageTimeout, and nothing is made, written or taken
// from the file; the next load asks again. A write that times out may still land later, so the file keeps
// that same identity and the load yields it: whichever copy a later load finds, it is this one.
class SecureDesktopBillingIdentityStore final : public DesktopBillingIdentityStore {
public:
    SecureDesktopBillingIdentityStore(std::shared_ptr<SecureStorage> storage, FileDesktopBillingIdentityStore fallback);

    // Fails when the secure store fails and the file fallback fails too, and with SecureStorageTimeout
    // when the secure store's read gave no answer in time.
    QCoro::Task<DesktopBillingIdentity> loadOrCreate() override;
    // The identity in the secure item, or nothing, on every failure too. Creates nothing, never touches
    // the file.
    QCoro::Task<std::optional<DesktopBillingIdentity>> readStored();

private:
    static std::optional<DesktopBillingIdentity> _parse(const std::optional<QString> &stored);
    static QString _encode(const DesktopBillingIdentity &identity);
    static QCoro::Task<DesktopBillingIdentity> _loadOrCreate(
        std::shared_ptr<SecureStorage> storage, FileDesktopBillingIdentityStore fallback);

    std::shared_ptr<SecureStorage> _storage;
    FileDesktopBillingIdentityStore _fallback;
};

} // namespace lagwarden
