#pragma once

#include <map>
#include <optional>
#include <ostream>

#include <QString>

#include "core/async.h"
#include "services/desktop_billing_identity_store.h"
#include "services/secure_storage.h"

namespace lagwarden {

// Test failures name the installation id; the token stays out of logs even here.
inline void PrintTo(const DesktopBillingIdentity &identity, std::ostream *out)
{
    *out << "identity " << identity.installationId.toStdString();
}

} // namespace lagwarden

namespace lagwarden::test {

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
