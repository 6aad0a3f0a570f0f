#pragma once

#include <map>
#include <optional>
#include <ostream>

#include <sys/stat.h>

#include <QFile>
#include <QRegularExpression>
#include <QString>

#include "core/async.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/account/secure_storage.h"

namespace lagwarden {

// Test failures name the installation id; the token stays out of logs even here.
inline void PrintTo(const DesktopBillingIdentity &identity, std::ostream *out)
{
    *out << "identity " << identity.installationId.toStdString();
}

} // namespace lagwarden

namespace lagwarden::test {

// The stored form of an identity, as both stores keep it.
inline QString storedForm(const DesktopBillingIdentity &identity)
{
    return QStringLiteral(R"({"installationId":"%1","token":"%2"})").arg(identity.installationId, identity.token);
}

// A file's permission bits, or -1 when it cannot be read.
inline int modeOf(const QString &path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

// Whether the identity has the form of a generated one: a lower-case version 4 id and a 43-character token.
inline bool isGenerated(const DesktopBillingIdentity &identity)
{
    static const QRegularExpression uuid(
        QStringLiteral(R"(\A[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\z)"));
    static const QRegularExpression token(QStringLiteral(R"(\A[A-Za-z0-9_-]{43}\z)"));
    return uuid.match(identity.installationId).hasMatch() && token.match(identity.token).hasMatch();
}

// A secure store in memory that can fail and can hold its answers back. Stands in for the platform
// store, which must never be touched by a test.
class MemorySecureStorage final : public SecureStorage {
public:
    std::map<QString, QString> items;
    bool failReads = false;
    bool failWrites = false;
    int reads = 0;
    int writes = 0;

    // While held, reads and writes wait until release(); lets a test start calls that overlap.
    void hold()
    {
        _gate = Completion<void>();
        _held = true;
    }
    void release()
    {
        _held = false;
        _gate.set();
    }

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        ++reads;
        co_await _pass();
        if (failReads)
            throw SecureStorageError("secure store read failed: locked");
        const auto it = items.find(key);
        if (it == items.end())
            co_return std::nullopt;
        co_return std::optional<QString>(it->second);
    }

    QCoro::Task<void> write(QString key, QString value) override
    {
        ++writes;
        co_await _pass();
        if (failWrites)
            throw SecureStorageError("secure store write failed: locked");
        items[key] = value;
    }

private:
    QCoro::Task<void> _pass()
    {
        if (_held) {
            const Completion<void> gate = _gate;
            co_await gate.wait();
        }
    }

    Completion<void> _gate;
    bool _held = false;
};

// An identity store that answers one fixed identity, or fails; counts its loads.
class FixedIdentityStore final : public DesktopBillingIdentityStore {
public:
    explicit FixedIdentityStore(DesktopBillingIdentity identity = standardIdentity())
        : identity(std::move(identity))
    {
    }

    static DesktopBillingIdentity standardIdentity()
    {
        return { QStringLiteral("3f2c9a1e-8b4d-4c6a-9e21-7d5b0c8f4a13"),
            QStringLiteral("q7Vb3kR9xT2mW8nY4pL6cZ1sD5fG0hJ3aE7uI9oK2rM") };
    }

    QCoro::Task<DesktopBillingIdentity> loadOrCreate() override
    {
        ++loads;
        if (fail)
            throw SecureStorageError("identity unavailable");
        // A copy: QCoro 0.8 moves from a member named in co_return.
        co_return DesktopBillingIdentity(identity);
    }

    DesktopBillingIdentity identity;
    bool fail = false;
    int loads = 0;
};

} // namespace lagwarden::test
