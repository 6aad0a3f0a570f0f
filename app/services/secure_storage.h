#pragma once

#include <memory>
#include <optional>
#include <stdexcept>

#include <QString>

#include <qcoro/qcorotask.h>

namespace lagwarden {

// The platform's secure store could not be reached, read or written. The text comes from the store and
// never holds the secret.
class SecureStorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Text secrets kept by the platform (the Keychain on macOS, the Secret Service on Linux), one item per key.
// Tests replace it; the program uses KeychainSecureStorage::shared().
class SecureStorage {
public:
    virtual ~SecureStorage() = default;
    // The item's text, or nothing when there is no such item. Throws SecureStorageError.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Creates or replaces the item. Throws SecureStorageError.
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
};

// The platform secure store through qtkeychain, with its plain-file fallback switched off: a secret is
// never written in the clear behind the caller's back.
class KeychainSecureStorage final : public SecureStorage {
public:
    explicit KeychainSecureStorage(QString service);
    // The one handle of the process, under the service name "com.lagwarden.app".
    static std::shared_ptr<SecureStorage> shared();

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;

private:
    QString _service;
};

} // namespace lagwarden
